#include "ui/MeasureTool.h"

#include "render/FrameRenderer.h"
#include "ui/ShownModel.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QStatusBar>

#include <cmath>
#include <optional>

namespace {

QString pointText(const std::array<double, 3>& p) {
    // Survey coordinates (in the hundred thousands) to the millimetre.
    const auto number = [](double v) {
        return QString::number(v, 'g', std::abs(v) >= 1e4 ? 10 : 7);
    };
    return QStringLiteral("(%1, %2, %3)").arg(number(p[0]), number(p[1]), number(p[2]));
}

// A point met under the pointer, and the model it belongs to.
struct TMet {
    std::array<double, 3> Point{};
    TShownModel* Model = nullptr;
    std::size_t Face = 0; // of a face met
    double Depth = 0;     // before the eye
    bool OnCap = false;   // on the cut a section fills, not on a face
};

// Whether a point is left by the frame's section (or there is none).
bool kept(const TScene& frame, const double p[3]) {
    return !frame.Section.On || PlaneSide(frame.Section.Plane, p) <= 0;
}

// Whether a point of the section's plane lies inside the closed loops of
// a closed model, the one whose cut the frame fills (an odd count of their
// edges crossed on the way out from it): on its cap. That model, or -1.
std::ptrdiff_t onCap(const TScene& frame, const double p[3]) {
    const TSection& section = *frame.Section.Outline;
    const TPlaneAxes axes = PlaneAxes(section.Plane);
    const auto flat = [&](const std::array<double, 3>& q) {
        const double d[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
        return std::array<double, 2>{d[0] * axes.U[0] + d[1] * axes.U[1] + d[2] * axes.U[2],
                                     d[0] * axes.V[0] + d[1] * axes.V[1] + d[2] * axes.V[2]};
    };
    std::vector<bool> inside(frame.Models.size(), false);
    for (const TSectionLoop& loop : section.Loops) {
        if (!loop.Closed || loop.Part >= frame.Models.size() || !frame.Models[loop.Part].Closed)
            continue;
        std::array<double, 2> a = flat(loop.Points.back());
        for (const std::array<double, 3>& q : loop.Points) {
            const std::array<double, 2> b = flat(q);
            if ((a[1] > 0) != (b[1] > 0) && a[0] + (b[0] - a[0]) * (0 - a[1]) / (b[1] - a[1]) > 0)
                inside[loop.Part] = !inside[loop.Part];
            a = b;
        }
    }
    for (std::size_t m = 0; m < inside.size(); ++m)
        if (inside[m])
            return std::ptrdiff_t(m);
    return -1;
}

// The nearest point of a shown model's faces that the ray meets, of what
// the frame's section leaves: the ray begun where it enters the kept side
// and ended where it leaves it, where it then meets the cut of a closed
// model, the point on its cap.
std::optional<TMet> faceMet(TModelList& models, const TScene& frame, TRay ray,
                            const TViewProjection& view) {
    // From `enter` to `leave` along the ray, in lengths of its direction;
    // `plane`: where it meets the section's plane, from the new start.
    double enter = 0, leave = INFINITY, plane = INFINITY;
    if (frame.Section.On) {
        const TSectionPlane& cut = frame.Section.Plane;
        const double side = PlaneSide(cut, ray.Origin);
        const double along = cut.Normal[0] * ray.Direction[0] + cut.Normal[1] * ray.Direction[1] +
                             cut.Normal[2] * ray.Direction[2];
        if (side > 0) {
            if (!(along < 0))
                return std::nullopt; // it stays on the side cut away
            enter = -side / along;
            plane = 0;
        } else if (along > 0) {
            leave = plane = -side / along;
        }
        for (int k = 0; k < 3; ++k)
            ray.Origin[k] += enter * ray.Direction[k];
    }
    std::optional<TRayHit> hit;
    TShownModel* met = nullptr;
    for (std::size_t i = 0; i < models.Count(); ++i) {
        TShownModel& model = models[i];
        if (model.Faces.Length() == 0 || !models.Shown(i))
            continue;
        if (!model.PickBoxes)
            model.PickBoxes.emplace(model.Faces);
        const std::optional<TRayHit> one = model.PickBoxes->Pick(ray.Origin, ray.Direction);
        if (one && (!hit || one->Distance < hit->Distance)) {
            hit = one;
            met = &model;
        }
    }
    if (hit && hit->Distance > leave)
        hit.reset();
    // Where the ray reaches the plane before any face: the cap, where it
    // is inside a closed model's cut.
    if (frame.Section.On && frame.Section.Outline) {
        const double at = plane;
        if (std::isfinite(at) && (!hit || at < hit->Distance)) {
            const double p[3] = {ray.Origin[0] + at * ray.Direction[0],
                                 ray.Origin[1] + at * ray.Direction[1],
                                 ray.Origin[2] + at * ray.Direction[2]};
            if (const std::ptrdiff_t capped = onCap(frame, p); capped >= 0) {
                TMet found;
                found.Point = {p[0], p[1], p[2]};
                // The frame's models are the shown ones, in order.
                found.Model = &models.Selected();
                for (std::size_t i = 0, shown = 0; i < models.Count(); ++i)
                    if (models.Shown(i) && shown++ == std::size_t(capped)) {
                        found.Model = &models[i];
                        break;
                    }
                found.OnCap = true;
                found.Depth = -view.Eye(found.Point.data())[2];
                return found;
            }
        }
    }
    if (!hit)
        return std::nullopt;
    TMet found;
    found.Point = {hit->Point[0], hit->Point[1], hit->Point[2]};
    found.Model = met;
    found.Face = std::size_t(hit->Face);
    found.Depth = -view.Eye(found.Point.data())[2];
    return found;
}

// The point of a shown cloud nearest pixel (x, y) within `pixels`, the
// nearer the eye of two as near.
std::optional<TMet> cloudPointMet(TModelList& models, const TScene& frame,
                                  const TViewProjection& view, double x, double y, double pixels) {
    std::optional<TMet> dot;
    double dotAway = pixels * pixels;
    for (std::size_t i = 0; i < models.Count(); ++i) {
        TShownModel& model = models[i];
        if (model.Cloud.Empty() || !models.Shown(i))
            continue;
        for (const TPoint3& q : model.Cloud.Positions) {
            const double p[3] = {q.x, q.y, q.z};
            if (!kept(frame, p))
                continue;
            const std::optional<std::array<double, 2>> at = view.Pixel(p);
            if (!at || !std::isfinite((*at)[0]) || !std::isfinite((*at)[1]))
                continue;
            const double dx = (*at)[0] - x, dy = (*at)[1] - y;
            const double away = dx * dx + dy * dy;
            if (away > dotAway)
                continue;
            const double depth = -view.Eye(p)[2];
            if (!dot || away < dotAway || depth < dot->Depth) {
                dotAway = away;
                dot = TMet{{p[0], p[1], p[2]}, &model, 0, depth};
            }
        }
    }
    return dot;
}

// The corner of the face met within `pixels` of pixel (x, y), the nearest;
// the point met where none is.
std::array<double, 3> snappedToCorner(const TMet& met, const TScene& frame, double x, double y,
                                      double pixels) {
    std::array<double, 3> point = met.Point;
    double nearest = pixels * pixels;
    // A section's outline: its points, the corners of its cut.
    if (frame.Section.On && frame.Section.Outline)
        for (const TSectionLoop& loop : frame.Section.Outline->Loops)
            for (const std::array<double, 3>& p : loop.Points) {
                const std::optional<std::array<double, 2>> at = PixelOf(frame, p.data());
                if (!at)
                    continue;
                const double dx = (*at)[0] - x, dy = (*at)[1] - y;
                if (dx * dx + dy * dy <= nearest) {
                    nearest = dx * dx + dy * dy;
                    point = p;
                }
            }
    if (met.OnCap)
        return point;
    for (const TFaceVertex& corner : met.Model->Faces[int(met.Face)].Vertices) {
        const double p[3] = {corner.Position.x, corner.Position.y, corner.Position.z};
        if (!kept(frame, p))
            continue;
        const std::optional<std::array<double, 2>> at = PixelOf(frame, p);
        if (!at)
            continue;
        const double dx = (*at)[0] - x, dy = (*at)[1] - y;
        if (dx * dx + dy * dy <= nearest) {
            nearest = dx * dx + dy * dy;
            point = {p[0], p[1], p[2]};
        }
    }
    return point;
}

} // namespace

QString TMeasureTool::Prompt() const {
    return QStringLiteral("Measure: click a point of the model");
}

// The boxes that make a pick fast, while the user moves to the model.
void TMeasureTool::Start(TToolContext& context) {
    TShownModel& model = context.Models.Selected();
    if (!model.PickBoxes)
        model.PickBoxes.emplace(model.Faces);
}

// The point of the drawn triangles under pixel (x, y), from the frame's
// near plane on, or the corner of its triangle within SnapPixels of the
// pointer, or a cloud's point nearer the eye: the first, the second, then
// the first of a new pair.
void TMeasureTool::Click(TToolContext& context, int x, int y) {
    const TScene& frame = context.Frame;
    if (frame.Width <= 0 || frame.Height <= 0)
        return;
    const double px = x + 0.5, py = y + 0.5;
    const TViewProjection view(frame);
    const std::optional<TMet> face = faceMet(context.Models, frame, PixelRay(frame, px, py), view);
    const std::optional<TMet> dot =
        cloudPointMet(context.Models, frame, view, px, py, CloudPickPixels);
    const bool onDot = dot && (!face || dot->Depth < face->Depth);
    if (!face && !onDot) {
        const TShownModel& selected = context.Models.Selected();
        if (selected.Faces.Length() != 0 || !selected.Cloud.Empty() || context.Models.Count() > 1)
            context.Status.showMessage(QStringLiteral("No point of the model there"));
        return;
    }
    const TMet& met = onDot ? *dot : *face;
    // Shift held: the point under the pointer, not the corner near it.
    const bool exact = QGuiApplication::keyboardModifiers() & Qt::ShiftModifier;
    const std::array<double, 3> point =
        onDot || exact ? met.Point : snappedToCorner(met, frame, px, py, SnapPixels);
    if (Picks_.size() == 2)
        Clear();
    Picks_.push_back(point);
    PickedIn_.push_back(met.Model->File);
    const std::array<double, 3>& origin = met.Model->Cloud.Origin;
    PickedAt_.push_back({point[0] + origin[0], point[1] + origin[1], point[2] + origin[2]});
    if (Picks_.size() == 1) {
        context.Status.showMessage(
            QStringLiteral("Point 1 at %1; click a second point").arg(pointText(PickedAt_[0])));
        return;
    }
    const double dx = Picks_[1][0] - Picks_[0][0], dy = Picks_[1][1] - Picks_[0][1],
                 dz = Picks_[1][2] - Picks_[0][2];
    // Points of two models are named by their models' files.
    const auto named = [&](std::size_t i) {
        return PickedIn_[0] == PickedIn_[1] ? pointText(PickedAt_[i])
                                            : QStringLiteral("%1 in %2").arg(
                                                  pointText(PickedAt_[i]),
                                                  QFileInfo(PickedIn_[qsizetype(i)]).fileName());
    };
    const QString& unit = met.Model->Unit;
    context.Status.showMessage(
        QStringLiteral("Distance %1%2 between %3 and %4")
            .arg(QString::number(std::sqrt(dx * dx + dy * dy + dz * dz), 'g', 7),
                 unit.isEmpty() ? QString() : QStringLiteral(" ") + unit, named(0), named(1)));
}

void TMeasureTool::AddToFrame(TScene& scene) const {
    scene.Marks.insert(scene.Marks.end(), Picks_.begin(), Picks_.end());
}

bool TMeasureTool::Clear() {
    const bool held = !Picks_.empty();
    Picks_.clear();
    PickedIn_.clear();
    PickedAt_.clear();
    return held;
}
