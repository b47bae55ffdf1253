#pragma once

#include "formats/MeshFormat.h"
#include "formats/ReadLimits.h"
#include "model/CornerIndex.h"
#include "model/FaceArray.h"
#include "model/ModelLook.h"
#include "model/PointCloud.h"
#include "model/ViewFraming.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Reads a mesh file that is not KRV, in the background: STL, PLY and OBJ
// with our own readers on a thread of this process; every other format
// through krv-convert, whose child process reads it with the Open Asset
// Import Library under limits that follow the file's size, so that no file
// and no fault of the library can take this process down or hold it up.
// The faces come back through a file in memory that the child fills and
// this process maps in place: no file on disk, no second copy.
//
// Every read is held to the limits krv-convert's child has (processor time
// and memory, which follow the file's size unless given), and every long
// step of it stops soon after Cancel.
//
// A failure's reason is one line, as krv-convert gives it ("line 12: face
// refers to vertex 9 of 8", "it took longer than the time limit ...").
class TModelImport {
public:
    struct TResult {
        TFaceArray Faces;
        // Where TOptions::Clouds asks for them, the points of a file that
        // holds points and no faces (and then no faces).
        TPointCloud Cloud;
        TModelLook Look;                   // where TOptions::Look asks for it
        TFrameAndBox Framed;               // of the faces, made on the reading thread
        std::optional<TCornerIndex> Index; // as TOptions::IndexBatch asks
        std::string Error;                 // empty: read
        // What the user should know of a file that reads but may not be
        // whole ("it ends without endsolid"), a line each.
        std::vector<std::string> Warnings;
        std::string Unit; // of the model's lengths, where the file names one: "mm"
        // What Model Information tells of it besides the mesh (a CAD
        // file's solids, exact volume and parts), a line each.
        std::vector<std::string> About;
    };

    struct TOptions {
        // The batch size of an index over the faces to build once they are
        // read, given their count; 0 for none.
        std::function<std::size_t(std::size_t faces)> IndexBatch;
        // The model's look is read as well (colours, materials, pictures).
        bool Look = false;
        // A file of points without faces is read as a point cloud.
        bool Clouds = false;
        // The read's limits, in this process or krv-convert's child; figures
        // of 0 follow the file's size (formats/ReadLimits.h).
        TReadLimits Limits;
        // The program has --timeout and --memory: a limit's message names them.
        bool LimitOptions = false;
    };

    // Starts reading `path`, of `format` (not Krv). `converter` is the
    // krv-convert program, for formats other than STL, PLY and OBJ.
    TModelImport(std::filesystem::path path, TMeshFormat format, std::filesystem::path converter,
                 TOptions options);
    TModelImport(std::filesystem::path path, TMeshFormat format, std::filesystem::path converter)
        : TModelImport(std::move(path), format, std::move(converter), TOptions{}) {}
    // Cancels the import if it is still running.
    ~TModelImport();
    TModelImport(const TModelImport&) = delete;
    TModelImport& operator=(const TModelImport&) = delete;

    // The share of the file read so far, from 0 to 1.
    double Share() const;
    bool Done() const;
    // Blocks until the import is done.
    void Wait() const;
    // Stops at once: the reading child is killed, the reading thread told
    // to stop; what either holds is freed as it ends, in the background.
    void Cancel();
    // The outcome, once Done.
    TResult Take();

private:
    struct TState;
    std::shared_ptr<TState> State_;
};

// The krv-convert program beside the running program: in the same folder
// (installed), or in the build tree's app/ folder (for the tests and
// benchmarks, built in folders beside it).
std::filesystem::path ConverterBesideProgram();

// Reads the model at `path` on this thread as the viewer reads it: a KRV
// file with its own reader, any other format as TModelImport reads it,
// with its look into `look` where that is not null, under `options`'s
// limits. Where `cloud` is not null, a file of points without faces is
// read into it as a point cloud (and no faces are returned). Where
// `warnings` is not null, it is told what the user should know of a file
// that reads but may not be whole, a line each; where `unit` is not null,
// the unit the file names for its lengths ("mm"; empty where none). Throws
// std::runtime_error (or TFileError) with the reason in one line.
TFaceArray ReadModel(const std::filesystem::path& path, TModelLook* look = nullptr,
                     const TModelImport::TOptions& options = {}, TPointCloud* cloud = nullptr,
                     std::vector<std::string>* warnings = nullptr, std::string* unit = nullptr);
