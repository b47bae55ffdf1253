// The View menu's commands beyond the display modes and Reset: fitting,
// the standard views, Z up, the parallel projection, measuring and the
// model's information.
#include "formats/Formats.h"
#include "model/ModelInfo.h"
#include "model/RayPick.h"
#include "model/ViewFraming.h"
#include "render/FrameRenderer.h"
#include "ui/MainUnit.h"
#include "ui_MainUnit.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMessageBox>

#include <algorithm>
#include <cmath>

// ---- Fitting and the standard views ----

// Keeps the direction of view and frames the whole model, centred on its
// box, as krv-render --fit frames it.
// The box of every shown model's finite positions.
TModelBox TMain::ShownBox() const {
    TModelBox all;
    for (std::size_t i = 0; i < Models.Count(); ++i)
        if (Models.Shown(i))
            all = BoxUnion(all, Models[i].Box);
    return all;
}

// A sphere round every shown model: centred on their box, as large as the
// farthest of their positions from its centre.
TBoundingSphere TMain::ShownSphere() const {
    if (Models.Count() == 1)
        return Model().SphereAround(Model().Box);
    const TModelBox box = ShownBox();
    TBoundingSphere round = BoundingSphereOf(std::span<const TFace>(), box);
    for (std::size_t i = 0; i < Models.Count(); ++i)
        if (Models.Shown(i))
            round.Radius = std::max(round.Radius, Models[i].SphereAround(box).Radius);
    return round;
}

void TMain::FitView() {
    FitTo(ShownSphere());
}

// The view's turn kept, the sphere centred and all of it in view.
void TMain::FitTo(const TBoundingSphere& sphere) {
    TScene scene = Scene();
    FitScene(scene, sphere);
    Distance = scene.Distance;
    CenterX = scene.CenterX;
    CenterY = scene.CenterY;
}

void TMain::StandardView(TStandardView view) {
    const TViewTurn turn = StandardTurn(view);
    RotX = turn.RotX;
    RotY = turn.RotY;
    FitView();
}

void TMain::mViewFitClick() {
    FitView();
}
void TMain::mViewFrontClick() {
    StandardView(TStandardView::Front);
}
void TMain::mViewBackClick() {
    StandardView(TStandardView::Back);
}
void TMain::mViewRightClick() {
    StandardView(TStandardView::Right);
}
void TMain::mViewLeftClick() {
    StandardView(TStandardView::Left);
}
void TMain::mViewTopClick() {
    StandardView(TStandardView::Top);
}
void TMain::mViewBottomClick() {
    StandardView(TStandardView::Bottom);
}
void TMain::mViewIsometricClick() {
    StandardView(TStandardView::Isometric);
}

// The model stands up the other way: framed afresh, as Reset frames it,
// and fitted whole.
void TMain::mViewZUpToggle(bool On) {
    ZUp = On;
    ResetView();
    if (!Model().Faces.empty() || !Model().Cloud.Empty())
        FitView();
}

void TMain::mViewLightBothSidesToggle(bool On) {
    BothSides = On;
}

// Whether at least half of the model's box, as the view shows it, lies in
// the viewport (its corners' projections' rectangle against the viewport's).
bool TMain::MostlyInView() const {
    const TModelBox box = ShownBox();
    if (box.Empty)
        return true;
    const TScene scene = Scene();
    const double h = ViewHalfHeight(scene), aspect = double(scene.Width) / scene.Height;
    double low[2] = {INFINITY, INFINITY}, high[2] = {-INFINITY, -INFINITY};
    for (int corner = 0; corner < 8; ++corner) {
        const double p[3] = {corner & 1 ? box.Max[0] : box.Min[0],
                             corner & 2 ? box.Max[1] : box.Min[1],
                             corner & 4 ? box.Max[2] : box.Min[2]};
        const std::array<double, 3> eye = EyePoint(scene, p);
        const double depth = scene.Orthographic ? 1 : -eye[2];
        if (!(depth > 0))
            return false; // behind the eye
        const double x = eye[0] / depth / (h * aspect), y = eye[1] / depth / h;
        low[0] = std::min(low[0], x), high[0] = std::max(high[0], x);
        low[1] = std::min(low[1], y), high[1] = std::max(high[1], y);
    }
    const double area = (high[0] - low[0]) * (high[1] - low[1]);
    const double inside = std::max(0.0, std::min(high[0], 1.0) - std::max(low[0], -1.0)) *
                          std::max(0.0, std::min(high[1], 1.0) - std::max(low[1], -1.0));
    return std::isfinite(area) && (area <= 0 ? inside >= 0 : inside >= 0.5 * area);
}

// The parallel projection shows the model at the size the perspective
// shows it at its box's centre, so the view keeps its place.
void TMain::mViewOrthographicToggle(bool On) {
    Orthographic = On;
}

// A point cloud's points a pixel bigger or smaller, from 1 to 16.
void TMain::mViewPointBiggerClick() {
    PointSize = std::min(PointSize + 1, 16);
    ui->StatusBar1->showMessage(QStringLiteral("Point size %1").arg(PointSize));
    ui->glc->update();
}

void TMain::mViewPointSmallerClick() {
    PointSize = std::max(PointSize - 1, 1);
    ui->StatusBar1->showMessage(QStringLiteral("Point size %1").arg(PointSize));
    ui->glc->update();
}

// ---- Measuring ----

namespace {

QString pointText(const std::array<double, 3>& p) {
    // Survey coordinates (in the hundred thousands) to the millimetre.
    const auto number = [](double v) {
        return QString::number(v, 'g', std::abs(v) >= 1e4 ? 10 : 7);
    };
    return QStringLiteral("(%1, %2, %3)").arg(number(p[0]), number(p[1]), number(p[2]));
}

} // namespace

void TMain::mViewMeasureToggle(bool On) {
    Measuring = On;
    ClearPicks();
    // The boxes that make a pick fast, while the user moves to the model.
    if (On && !Model().PickBoxes)
        Model().PickBoxes.emplace(Model().Faces);
    ui->StatusBar1->showMessage(On ? QStringLiteral("Measure: click a point of the model")
                                   : QString());
}

void TMain::mViewMeasureClearClick() {
    if (Picks.empty())
        return;
    ClearPicks();
    if (Measuring)
        ui->StatusBar1->showMessage(QStringLiteral("Measure: click a point of the model"));
}

void TMain::ClearPicks() {
    if (!Picks.empty())
        ++Content; // the marks go with the next frame
    Picks.clear();
    PickedIn.clear();
    PickedAt.clear();
}

// The point of the drawn triangles under pixel (X, Y) of the viewport,
// from the frame's near plane on, or the corner of its triangle within
// SnapPixels of the pointer: the first, the second, then the first of a
// new pair.
void TMain::Pick(int X, int Y) {
    const TScene scene = Scene();
    if (scene.Width <= 0 || scene.Height <= 0)
        return;
    const TRay ray = PixelRay(scene, X + 0.5, Y + 0.5);
    // The nearest point of any shown model.
    std::optional<TRayHit> hit;
    TShownModel* met = nullptr;
    for (std::size_t i = 0; i < Models.Count(); ++i) {
        TShownModel& model = Models[i];
        if (model.Faces.Length() == 0 || !Models.Shown(i))
            continue;
        if (!model.PickBoxes)
            model.PickBoxes.emplace(model.Faces);
        const std::optional<TRayHit> one = model.PickBoxes->Pick(ray.Origin, ray.Direction);
        if (one && (!hit || one->Distance < hit->Distance)) {
            hit = one;
            met = &model;
        }
    }
    // The point of a cloud nearest the pointer within CloudPickPixels (the
    // nearer the eye of two as near), where it is nearer the eye than the
    // face met.
    const TViewProjection view(scene);
    const auto depthOf = [&view](const std::array<double, 3>& p) { return -view.Eye(p.data())[2]; };
    std::optional<std::array<double, 3>> dot;
    TShownModel* dotIn = nullptr;
    double dotAway = CloudPickPixels * CloudPickPixels, dotDepth = 0;
    for (std::size_t i = 0; i < Models.Count(); ++i) {
        TShownModel& model = Models[i];
        if (model.Cloud.Empty() || !Models.Shown(i))
            continue;
        for (const TPoint3& q : model.Cloud.Positions) {
            const double p[3] = {q.x, q.y, q.z};
            const std::optional<std::array<double, 2>> at = view.Pixel(p);
            if (!at || !std::isfinite((*at)[0]) || !std::isfinite((*at)[1]))
                continue;
            const double dx = (*at)[0] - (X + 0.5), dy = (*at)[1] - (Y + 0.5);
            const double away = dx * dx + dy * dy;
            if (away > dotAway)
                continue;
            const std::array<double, 3> point = {p[0], p[1], p[2]};
            const double depth = depthOf(point);
            if (!dot || away < dotAway || depth < dotDepth) {
                dotAway = away;
                dot = point;
                dotDepth = depth;
                dotIn = &model;
            }
        }
    }
    const bool onDot = dot && (met == nullptr ||
                               dotDepth < depthOf({hit->Point[0], hit->Point[1], hit->Point[2]}));
    if (met == nullptr && !onDot) {
        if (Model().Faces.Length() != 0 || !Model().Cloud.Empty() || Models.Count() > 1)
            ui->StatusBar1->showMessage(QStringLiteral("No point of the model there"));
        return;
    }
    std::array<double, 3> point =
        onDot ? *dot : std::array<double, 3>{hit->Point[0], hit->Point[1], hit->Point[2]};
    if (onDot)
        met = dotIn;
    // Within 8 pixels of a corner of the face met, the corner itself
    // (Shift held: the point under the pointer).
    else if (!(QGuiApplication::keyboardModifiers() & Qt::ShiftModifier)) {
        double nearest = SnapPixels * SnapPixels;
        for (const TFaceVertex& corner : met->Faces[int(hit->Face)].Vertices) {
            const double p[3] = {corner.Position.x, corner.Position.y, corner.Position.z};
            const std::optional<std::array<double, 2>> at = PixelOf(scene, p);
            if (!at)
                continue;
            const double dx = (*at)[0] - (X + 0.5), dy = (*at)[1] - (Y + 0.5);
            if (dx * dx + dy * dy <= nearest) {
                nearest = dx * dx + dy * dy;
                point = {p[0], p[1], p[2]};
            }
        }
    }
    if (Picks.size() == 2) {
        Picks.clear();
        PickedIn.clear();
        PickedAt.clear();
    }
    Picks.push_back(point);
    PickedIn.push_back(met->File);
    const std::array<double, 3>& origin = met->Cloud.Origin;
    PickedAt.push_back({point[0] + origin[0], point[1] + origin[1], point[2] + origin[2]});
    ++Content;
    if (Picks.size() == 1) {
        ui->StatusBar1->showMessage(
            QStringLiteral("Point 1 at %1; click a second point").arg(pointText(PickedAt[0])));
        return;
    }
    const double dx = Picks[1][0] - Picks[0][0], dy = Picks[1][1] - Picks[0][1],
                 dz = Picks[1][2] - Picks[0][2];
    // Points of two models are named by their models' files.
    const auto named = [&](int i) {
        return PickedIn[0] == PickedIn[1]
                   ? pointText(PickedAt[std::size_t(i)])
                   : QStringLiteral("%1 in %2")
                         .arg(pointText(PickedAt[std::size_t(i)]),
                              QFileInfo(PickedIn[std::size_t(i)]).fileName());
    };
    ui->StatusBar1->showMessage(
        QStringLiteral("Distance %1%2 between %3 and %4")
            .arg(QString::number(std::sqrt(dx * dx + dy * dy + dz * dz), 'g', 7),
                 met->Unit.isEmpty() ? QString() : QStringLiteral(" ") + met->Unit, named(0),
                 named(1)));
}

// ---- Information ----

void TMain::mViewInformationClick() {
    if (Model().File.isEmpty()) {
        ShowMessage(QStringLiteral("No model is open"));
        return;
    }
    const bool cloud = !Model().Cloud.Empty();
    if (!cloud && !Model().Info) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        try {
            Model().Info = InfoOf(Model().Faces);
        } catch (...) {
            QApplication::restoreOverrideCursor();
            throw;
        }
        QApplication::restoreOverrideCursor();
    }
    const QLocale locale = QLocale::c();
    const auto count = [&](std::uint64_t n) {
        QLocale grouped = locale;
        grouped.setNumberOptions({});
        return grouped.toString(qulonglong(n));
    };
    // Survey coordinates (far from their origin) to the millimetre.
    const int digits = !Model().Cloud.Empty() && Placed(Model().Cloud) ? 10 : 7;
    const auto number = [digits](double v) { return QString::number(v, 'g', digits); };
    QStringList lines;
    lines << QStringLiteral("File: %1").arg(QFileInfo(Model().File).absoluteFilePath());
    lines << QStringLiteral("Format: %1, %2 bytes")
                 .arg(QString::fromUtf8(FormatInfo(Model().Format).Name.data(),
                                        qsizetype(FormatInfo(Model().Format).Name.size())),
                      count(std::uint64_t(std::max<qint64>(Model().FileBytes, 0))));
    // The bounds and size of a box of finite positions.
    const auto addBounds = [&](bool has, const double* min, const double* max) {
        if (!has) {
            lines << QStringLiteral("Bounds: none (no finite vertex)");
            return;
        }
        const char* axes[] = {"x", "y", "z"};
        QStringList bounds, size;
        for (int k = 0; k < 3; ++k) {
            bounds << QStringLiteral("%1 %2 to %3")
                          .arg(QLatin1String(axes[k]), number(min[k]), number(max[k]));
            size << number(max[k] - min[k]);
        }
        lines << QStringLiteral("Bounds: ") + bounds.join(QStringLiteral(", "));
        lines << QStringLiteral("Size: ") + size.join(QStringLiteral(" x "));
    };
    if (cloud) {
        const TPointCloud& points = Model().Cloud;
        lines << QStringLiteral("Points: %1").arg(count(points.Size()));
        lines << QStringLiteral("Colours: %1, normals: %2")
                     .arg(points.Colours.size() != 0 ? QStringLiteral("yes") : QStringLiteral("no"),
                          points.Normals.size() != 0 ? QStringLiteral("yes")
                                                     : QStringLiteral("no"));
        // As the file has them: a survey's coordinates about no origin.
        const TModelBox& box = Model().Box;
        const std::array<double, 3>& origin = points.Origin;
        const double min[3] = {origin[0] + box.Min[0], origin[1] + box.Min[1],
                               origin[2] + box.Min[2]},
                     max[3] = {origin[0] + box.Max[0], origin[1] + box.Max[1],
                               origin[2] + box.Max[2]};
        addBounds(!box.Empty, min, max);
        for (const std::string& line : points.About)
            lines << QString::fromStdString(line);
    } else {
        lines << QStringLiteral("Triangles: %1").arg(count(Model().Info->Triangles));
        lines << QStringLiteral("Distinct vertices: %1").arg(count(Model().Info->Vertices));
        addBounds(Model().Info->HasBox, Model().Info->Min, Model().Info->Max);
        lines << QStringLiteral("Surface area: %1").arg(number(Model().Info->Area));
        if (!Model().Info->Closed)
            lines << QStringLiteral("Volume: not closed");
        else if (Model().Info->Inward == 0)
            lines << QStringLiteral("Volume: %1").arg(number(Model().Info->Volume));
        else
            lines << QStringLiteral("Volume: %1 (closed; %2 %3 inward)")
                         .arg(number(Model().Info->Volume), count(Model().Info->Inward),
                              Model().Info->Inward == 1 ? QStringLiteral("face faces")
                                                        : QStringLiteral("faces face"));
    }
    lines << QStringLiteral("Read in %1 s").arg(QString::number(Model().ReadSeconds, 'f', 3));

    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(),
                    QStringLiteral("Model Information"), QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("InformationBox"));
    box.setInformativeText(lines.join(QLatin1Char('\n')));
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.exec();
}
