#include "ui/SectionTool.h"

#include "render/FrameRenderer.h"
#include "render/ViewRules.h"
#include "ui/ShownModel.h"

#include <cmath>

void TSectionTool::Across(int axis, const TModelBox& box) {
    Plane_ = AxisPlane(axis, box);
}

void TSectionTool::FacingView(const TScene& frame, const TModelBox& box) {
    // The eye's direction into the scene, in the model's coordinates: the
    // ray through the viewport's middle.
    const TRay ray = PixelRay(frame, frame.Width / 2.0, frame.Height / 2.0);
    const double length = std::hypot(ray.Direction[0], ray.Direction[1], ray.Direction[2]);
    if (!(length > 0))
        return Across(2, box);
    // Its normal toward the eye: the near part goes.
    for (std::size_t k = 0; k < 3; ++k)
        Plane_.Normal[k] = -ray.Direction[k] / length;
    const double centre[3] = {(double(box.Min[0]) + box.Max[0]) / 2,
                              (double(box.Min[1]) + box.Max[1]) / 2,
                              (double(box.Min[2]) + box.Max[2]) / 2};
    Plane_.Offset = box.Empty ? 0
                              : Plane_.Normal[0] * centre[0] + Plane_.Normal[1] * centre[1] +
                                    Plane_.Normal[2] * centre[2];
}

void TSectionTool::Flip() {
    for (double& n : Plane_.Normal)
        n = -n;
    Plane_.Offset = -Plane_.Offset;
}

void TSectionTool::MoveBy(double steps, const TModelBox& box) {
    Plane_.Offset += steps * SectionStep(box, Plane_);
}

// Across an axis, as the axis's value (the normal may point back along it).
double TSectionTool::ShownOffset() const {
    const int axis = PlaneAxis(Plane_);
    return axis >= 0 ? Plane_.Offset * Plane_.Normal[std::size_t(axis)] : Plane_.Offset;
}

void TSectionTool::MoveTo(double offset) {
    const int axis = PlaneAxis(Plane_);
    Plane_.Offset = axis >= 0 ? offset * Plane_.Normal[std::size_t(axis)] : offset;
}

void TSectionTool::Cut(TModelList& models) {
    auto outline = std::make_shared<TSection>();
    outline->Plane = Plane_;
    // Each model's loops marked with its place among the frame's models.
    std::uint32_t part = 0;
    for (std::size_t i = 0; i < models.Count(); ++i) {
        if (!models.Shown(i))
            continue;
        TShownModel& model = models[i];
        const std::span<const TFace> faces(model.Faces);
        if (!faces.empty()) {
            if (!model.SectionRuns)
                model.SectionRuns.emplace(faces);
            AddSection(*outline, SectionOf(faces, Plane_, 0, &*model.SectionRuns), part);
        }
        ++part;
    }
    Outline_ = std::move(outline);
}

QString TSectionTool::Status(const QString& unit) const {
    if (!Outline_)
        return {};
    return QString::fromStdString(SectionSummary(*Outline_, unit.toStdString()));
}

void TSectionTool::AddToFrame(TScene& scene) const {
    scene.Section.On = true;
    scene.Section.Plane = Plane_;
    scene.Section.Outline = Outline_;
    scene.Section.Slab = SectionSlab(scene.Box);
}

bool TSectionTool::Press(const TScene& frame, int x, int y) {
    if (!Outline_ || frame.Width <= 0 || frame.Height <= 0)
        return false;
    const TViewProjection view(frame);
    const double px = x + 0.5, py = y + 0.5;
    // The outline's point nearest the pointer, within GrabPixels.
    const std::array<double, 3>* grabbed = nullptr;
    double nearest = GrabPixels * GrabPixels;
    for (const TSectionLoop& loop : Outline_->Loops)
        for (const std::array<double, 3>& p : loop.Points) {
            const std::optional<std::array<double, 2>> at = view.Pixel(p.data());
            if (!at)
                continue;
            const double dx = (*at)[0] - px, dy = (*at)[1] - py;
            if (dx * dx + dy * dy <= nearest) {
                nearest = dx * dx + dy * dy;
                grabbed = &p;
            }
        }
    if (grabbed == nullptr)
        return false;
    // How a unit along the normal shows on screen there.
    const std::array<double, 3>& p = *grabbed;
    const double unit = std::max(SectionStep(frame.Box, Plane_), 1e-12);
    const double q[3] = {p[0] + unit * Plane_.Normal[0], p[1] + unit * Plane_.Normal[1],
                         p[2] + unit * Plane_.Normal[2]};
    const std::optional<std::array<double, 2>> from = view.Pixel(p.data()), to = view.Pixel(q);
    if (!from || !to)
        return false;
    const double ax = ((*to)[0] - (*from)[0]) / unit, ay = ((*to)[1] - (*from)[1]) / unit;
    // Seen edge on, the normal shows as next to nothing: no drag.
    if (!(std::hypot(ax, ay) * unit > 0.05))
        return false;
    Drag_ = THeld{Plane_.Offset, px, py, ax, ay};
    return true;
}

void TSectionTool::Drag(int x, int y) {
    if (!Drag_)
        return;
    // The pointer's move along the normal's direction on screen.
    const double dx = x + 0.5 - Drag_->X, dy = y + 0.5 - Drag_->Y;
    const double along = (dx * Drag_->AlongX + dy * Drag_->AlongY) /
                         (Drag_->AlongX * Drag_->AlongX + Drag_->AlongY * Drag_->AlongY);
    Plane_.Offset = Drag_->StartOffset + along;
}
