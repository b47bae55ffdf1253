#pragma once

// A model the window shows, with everything that belongs to it beside the
// view: its faces and look, how they reach OpenGL (the index over its
// corners, buffers, textures), what is known of it (information, pick
// boxes) and the file it was read from (its stamp, for reloads). The
// window's view, display state and commands stay in TMain.

#include "formats/MeshFormat.h"
#include "model/CornerIndex.h"
#include "model/FaceArray.h"
#include "model/ModelInfo.h"
#include "model/PointCloud.h"
#include "model/RayPick.h"
#include "model/Section.h"
#include "model/ViewFraming.h"
#include "render/LookTextures.h"
#include "render/ModelBuffers.h"
#include "render/ViewRules.h"

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A file as it was when looked at: whether it is there, its size, when it
// was last written and which file it is.
struct TFileStamp {
    bool Exists = false;
    qint64 Bytes = 0;
    qint64 Modified = 0; // nanoseconds
    quint64 Inode = 0;
    bool operator==(const TFileStamp&) const = default;
    static TFileStamp Of(const QString& path);
};

class TShownModel {
public:
    TShownModel() = default;
    TShownModel(const TShownModel&) = delete;
    TShownModel& operator=(const TShownModel&) = delete;

    // A sphere centred on `box` round its faces and its points.
    TBoundingSphere SphereAround(const TModelBox& box) const {
        TBoundingSphere sphere = BoundingSphereOf(Faces, box);
        if (!Cloud.Empty())
            sphere.Radius = std::max(sphere.Radius, BoundingSphereOf(Cloud, box).Radius);
        return sphere;
    }
    // The model as a frame draws it, the user's `texture` laid over it.
    TModelToDraw ToDraw(std::uint32_t texture = 0) const {
        TModelToDraw model;
        model.Model.Faces = std::span<const TFace>(Faces);
        model.Model.Cloud = &Cloud;
        model.Model.Look = Look.Scene();
        model.Model.Index = Index ? &*Index : nullptr;
        model.Model.Buffers = Buffers.Empty() ? nullptr : &Buffers;
        model.Model.Texture = texture;
        // A section fills its cut where its information says it is closed.
        model.Model.Closed = Info && Info->Closed;
        model.Model.CapColour = CapColourOf(Look.Scene() ? Look.Scene()->Model : nullptr);
        model.Box = Box;
        model.Krv = Format == TMeshFormat::Krv;
        return model;
    }
    // What it holds in OpenGL, freed in the current context (`current`),
    // or let go of where that context is gone.
    void FreeObjects(bool current) {
        if (current) {
            Buffers.Free();
            Look.Free();
        } else {
            Buffers.Forget();
            Look.Forget();
        }
    }
    // Stops the index build first: it reads the faces.
    ~TShownModel() { StopIndexBuild(); }

    void StopIndexBuild() {
        IndexBuild.request_stop();
        if (IndexBuild.joinable())
            IndexBuild.join();
    }

    TFaceArray Faces;
    // The points of a point cloud, drawn as points (a cloud has no faces).
    TPointCloud Cloud;
    TModelBox Box;                   // of Faces' finite positions, for the depth planes
    std::optional<TViewFrame> Frame; // Faces' framing, made as they are loaded
    // The model's own look, drawn where no picture of the user's is laid
    // over it, and what of it could not be had, for the status bar.
    TLookTextures Look;
    std::vector<std::string> LookProblems;

    // How the model reaches OpenGL: the index over its corners once built,
    // and on hardware renderers buffer objects holding both.
    std::optional<TCornerIndex> Index;
    TModelBuffers Buffers;
    bool IndexWanted = false; // built after the new model's first frame
    std::jthread IndexBuild;  // stopped and joined before the faces it reads go

    // The file the model was read from, as it was named, what it was and
    // how long reading it took; empty before a model is loaded.
    QString File;
    TMeshFormat Format = TMeshFormat::Krv;
    qint64 FileBytes = 0;
    double ReadSeconds = 0;
    QString Unit;                        // of its lengths, where its file names one: "mm"
    // What Model Information tells of it beside its mesh: a CAD file's B-rep.
    std::vector<std::string> About;
    std::optional<TModelInfo> Info;      // worked out when first asked for
    std::optional<TPickBoxes> PickBoxes; // of Faces, made when Measure is turned on
    std::optional<TSectionRuns> SectionRuns; // of Faces, made when a section first cuts it

    // The file's stamp when the model was read, and when a change was last
    // seen.
    TFileStamp LoadedStamp, SeenStamp;
    bool Visible = true;                   // drawn, framed and picked; unchecked in the Models panel: hidden
    std::uint64_t Load = 0;                // which of the window's loads made it
    // What its reader said of it (a file cut short), for the status bar and
    // its information.
    std::vector<std::string> LoadWarnings;
};

// The models the window shows, one of them selected: the one Model
// Information, Reload, Save Picture and Open Texture act on, and the one a
// load reads into. There is always one, empty before a file is loaded.
class TModelList {
public:
    TModelList() { Models_.push_back(std::make_unique<TShownModel>()); }
    TShownModel& Selected() { return *Models_[Selected_]; }
    const TShownModel& Selected() const { return *Models_[Selected_]; }
    std::size_t SelectedIndex() const { return Selected_; }
    std::size_t Count() const { return Models_.size(); }
    // Whether model i is drawn, framed and picked: as its box in the
    // Models panel says, a lone model's too.
    bool Shown(std::size_t i) const { return Models_[i]->Visible; }
    TShownModel& operator[](std::size_t i) { return *Models_[i]; }
    const TShownModel& operator[](std::size_t i) const { return *Models_[i]; }

    // A new empty model after the others, selected.
    TShownModel& Add() {
        Models_.push_back(std::make_unique<TShownModel>());
        Selected_ = Models_.size() - 1;
        return *Models_.back();
    }
    void Select(std::size_t i) { Selected_ = i < Models_.size() ? i : Selected_; }
    // Takes model i out of the list (the last one leaves an empty model in
    // its place); the selected one stays selected, and where it was model
    // i, the one after it is, or the one before.
    std::unique_ptr<TShownModel> Remove(std::size_t i) {
        std::unique_ptr<TShownModel> removed = std::move(Models_[i]);
        Models_.erase(Models_.begin() + std::ptrdiff_t(i));
        if (Models_.empty())
            Models_.push_back(std::make_unique<TShownModel>());
        if (i < Selected_)
            --Selected_;
        Selected_ = std::min(Selected_, Models_.size() - 1);
        return removed;
    }
    // Selects the model made by load `load`, where it is still there.
    void SelectLoad(std::uint64_t load) {
        for (std::size_t i = 0; i < Models_.size(); ++i)
            if (Models_[i]->Load == load)
                Selected_ = i;
    }
    // The model made by load `load`, or null where it is gone.
    TShownModel* OfLoad(std::uint64_t load) {
        for (const auto& model : Models_)
            if (model->Load == load)
                return model.get();
        return nullptr;
    }

private:
    std::vector<std::unique_ptr<TShownModel>> Models_;
    std::size_t Selected_ = 0;
};
