// The View menu's commands beyond the display modes and Reset: fitting,
// the standard views, Z up, the parallel projection, measuring and the
// model's information.
#include "formats/Formats.h"
#include "model/ModelInfo.h"
#include "model/RayPick.h"
#include "model/ViewFraming.h"
#include "render/FrameRenderer.h"
#include "ui/MainUnit.h"
#include "ui/MeasureTool.h"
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
    View = scene;
}

void TMain::StandardView(TStandardView view) {
    const TViewTurn turn = StandardTurn(view);
    View.RotX = turn.RotX;
    View.RotY = turn.RotY;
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
    View.ZUp = On;
    ResetView();
    if (!Model().Faces.empty() || !Model().Cloud.Empty())
        FitView();
}

void TMain::mViewLightBothSidesToggle(bool On) {
    View.BothSides = On;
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
    View.Orthographic = On;
}

// A point cloud's points a pixel bigger or smaller, from 1 to 16.
void TMain::mViewPointBiggerClick() {
    View.PointSize = float(std::min(int(View.PointSize) + 1, 16));
    ui->StatusBar1->showMessage(QStringLiteral("Point size %1").arg(int(View.PointSize)));
    ui->glc->update();
}

void TMain::mViewPointSmallerClick() {
    View.PointSize = float(std::max(int(View.PointSize) - 1, 1));
    ui->StatusBar1->showMessage(QStringLiteral("Point size %1").arg(int(View.PointSize)));
    ui->glc->update();
}

// ---- Measuring ----

// Measure is the viewport's tool while it is checked.
void TMain::mViewMeasureToggle(bool On) {
    Tool.reset();
    if (On) {
        Tool = std::make_unique<TMeasureTool>();
        const TScene frame = Scene();
        TToolContext context = ToolContext(frame);
        Tool->Start(context);
    }
    ui->StatusBar1->showMessage(On ? Tool->Prompt() : QString());
}

// Escape: the active tool forgets what it picked.
void TMain::mViewMeasureClearClick() {
    if (Tool && Tool->Clear())
        ui->StatusBar1->showMessage(Tool->Prompt());
}

// ---- Information ----

void TMain::mViewInformationClick() {
    if (Model().File.isEmpty()) {
        ShowMessage(QStringLiteral("No model is open"));
        return;
    }
    // A cloud of points (and lines) alone, or faces with any beside them.
    const bool cloud = Model().Faces.empty() && !Model().Cloud.Empty();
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
    const TPointCloud& beside = Model().Cloud;
    if (cloud) {
        const TPointCloud& points = Model().Cloud;
        lines << QStringLiteral("Points: %1").arg(count(points.Size()));
        if (points.Lines() != 0)
            lines << QStringLiteral("Lines: %1").arg(count(points.Lines()));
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
        // What the file tells beside its mesh (a CAD file's B-rep).
        for (const std::string& line : Model().About)
            lines << QString::fromStdString(line);
        // Points and lines the file has beside its faces.
        if (beside.Size() != 0)
            lines << QStringLiteral("Points beside: %1").arg(count(beside.Size()));
        if (beside.Lines() != 0)
            lines << QStringLiteral("Lines beside: %1").arg(count(beside.Lines()));
    }
    lines << QStringLiteral("Read in %1 s").arg(QString::number(Model().ReadSeconds, 'f', 3));
    // What the status bar said of it when it was read.
    for (const std::vector<std::string>* said : {&Model().LoadWarnings, &Model().LookProblems})
        for (const std::string& warning : *said)
            lines << QStringLiteral("Warning: ") + QString::fromStdString(warning);

    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(),
                    QStringLiteral("Model Information"), QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("InformationBox"));
    box.setInformativeText(lines.join(QLatin1Char('\n')));
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.exec();
}
