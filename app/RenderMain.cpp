// krv-render MODEL OUT.png [--size WxH | --size N] [--mode MODE]
//            [--texture PICTURE] [--yaw DEG] [--pitch DEG] [--distance D | --fit]
//            [--view front|back|right|left|top|bottom|iso] [--z-up] [--ortho]
//            [--section x|y|z=VALUE [--section-out FILE.svg|.dxf]] [--axes] [--grid]
//            [--transparent]
//
// Draws a model (KRV, or any format the viewer opens) as the viewer's
// viewport shows it right after loading it
// (framed, Solid Lit, 518 x 339 unless told otherwise) and then turned by
// yaw and pitch as a drag would turn it, or brought to another distance as
// the wheel would, and writes the frame as a picture. --fit frames the whole
// model from a three-quarter view instead, as thumbnails want it; --view
// frames it so from one of the viewer's standard views. --z-up stands a
// model made with z up on its feet, --ortho draws it in parallel
// projection, as the viewer's View menu does. The
// model's own colours and pictures are drawn as the viewer draws them, but
// where --texture lays a picture over the whole model. --size N
// fits the viewport's shape into N x N, as thumbnailers ask. Draws through
// EGL without any window system where Mesa offers it, on the display
// otherwise. Every failure is one line on standard error, exit code 1.
#include "app/HeadlessContext.h"
#include "files/OutputFile.h"
#include "files/Readable.h"
#include "files/RegularFile.h"
#include "formats/Formats.h"
#include "formats/SectionFiles.h"
#include "loading/ModelImport.h"
#include "model/ModelInfo.h"
#include "model/CornerIndex.h"
#include "model/HeapPages.h"
#include "render/FrameMemory.h"
#include "render/FrameRenderer.h"
#include "render/LookTextures.h"
#include "render/ModelBuffers.h"
#include "render/SplitRenderer.h"
#include "render/Texture.h"
#include "render/ViewRules.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <QRegularExpression>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {

// A failure with the message the user gets.
struct TUsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct TOptions {
    QString Model, Output, Picture;
    QStringList Others; // models drawn beside Model, in one picture
    QSize Size{518, 339};
    TDisplayMode Mode = dmSolidLit;
    std::optional<float> Yaw, Pitch;
    std::optional<float> Distance; // the framed one when not given
    bool Fit = false;
    std::optional<TStandardView> View; // framed as --fit frames
    bool ZUp = false, Orthographic = false;
    bool Help = false, Version = false;
    int Seconds = 60; // the time it may take in all
    bool SecondsGiven = false, SizeGiven = false;
    std::uint64_t MegaBytes = 0; // the read's memory; 0: as the file's size asks
    std::optional<TSectionPlane> Section;
    QString SectionOut; // where the section's outline goes
    bool Axes = false, Grid = false, Transparent = false;
};

const char* const usage =
    "usage: krv-render MODEL OUT.png [--size WxH | --size N]\n"
    "       krv-render MODEL... -o OUT.png [options as above]\n"
    "                  [--mode solid-lit|solid-unlit|wireframe|wireframe-overlay]\n"
    "                  [--texture PICTURE] [--yaw DEG] [--pitch DEG] [--distance D | --fit]\n"
    "                  [--view front|back|right|left|top|bottom|iso] [--z-up] [--ortho]\n"
    "                  [--section x|y|z=VALUE [--section-out FILE.svg|FILE.dxf]]\n"
    "                  [--axes] [--grid] [--transparent]\n"
    "  Draws the model as the viewer shows it once loaded, turned by --yaw (about\n"
    "  the vertical axis) and --pitch, or from --distance, into a picture file whose\n"
    "  extension names its format (PNG otherwise). With -o, every model named is\n"
    "  drawn, all of them framed, as the viewer shows models added beside another.\n"
    "  --size N     the viewport's shape (518 x 339) fitted into N x N\n"
    "  --fit        the whole model from a three-quarter view (yaw -35, pitch 25)\n"
    "  --view V     the whole model from a standard view, as the viewer's Views\n"
    "  --z-up       the model's +z up (for models made with z up)\n"
    "  --ortho      parallel projection, at the size the perspective shows the middle\n"
    "  --section x=VALUE  cut away the part beyond x = VALUE (or y=, z=), the cut\n"
    "               filled, its outline measured on standard output\n"
    "  --section-out FILE  the section's outline written as SVG or DXF, true scale\n"
    "  --axes       an axis triad in the corner; --grid a ground grid under the model\n"
    "  --transparent  the background left transparent (PNG)\n"
    "  --timeout S  give up after S seconds (default 60; thumbnails use 20); the\n"
    "               model's read may use as many seconds of processor time\n"
    "  --memory MB  memory the model's read may use (default: 1536, and 6 more for\n"
    "               every MB of the model's files; 1024 with --size N, for thumbnails)\n"
    "  -h, --help   show this\n"
    "  --version    print the version";

// The farthest a turn or a distance may go: beyond these a float holds no
// meaningful view.
constexpr double LargestAngle = 360000, LargestDistance = 1e30;

std::string shown(const QString& text) {
    return Readable(QFile::encodeName(text).toStdString());
}

// "WHAT FILE: REASON" as the one line of a failure, "krv-render: " included.
std::string failureLine(const char* what, const QString& file, const std::string& reason) {
    return MessageLine(what, QFile::encodeName(file).toStdString(), reason, LineLimit - 12);
}

float number(const QString& text, const QString& option, double largest) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value) || std::abs(value) > largest)
        throw TUsageError(QString("%1 takes a number from -%2 to %2, not \"%3\"")
                              .arg(option)
                              .arg(largest, 0, 'g')
                              .arg(QString::fromStdString(shown(text)))
                              .toStdString());
    return float(value);
}

int seconds(const QString& text) {
    static const QRegularExpression whole(QStringLiteral("^\\d{1,6}$"));
    if (!whole.match(text).hasMatch() || text.toInt() == 0)
        throw TUsageError(QString("--timeout takes a whole number of seconds from 1 to 999999, "
                                  "not \"%1\"")
                              .arg(QString::fromStdString(shown(text)))
                              .toStdString());
    return text.toInt();
}

std::uint64_t megaBytes(const QString& text) {
    static const QRegularExpression whole(QStringLiteral("^\\d{1,7}$"));
    if (!whole.match(text).hasMatch() || text.toInt() == 0)
        throw TUsageError(QString("--memory takes a whole number of megabytes from 1 to 9999999, "
                                  "not \"%1\"")
                              .arg(QString::fromStdString(shown(text)))
                              .toStdString());
    return std::uint64_t(text.toLongLong());
}

QSize size(const QString& text) {
    constexpr int largest = 16384;
    static const QRegularExpression both(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$"));
    static const QRegularExpression one(QStringLiteral("^\\d{1,5}$"));
    QSize result;
    if (const auto m = both.match(text); m.hasMatch()) {
        result = QSize(m.captured(1).toInt(), m.captured(2).toInt());
    } else if (one.match(text).hasMatch()) {
        // The viewport's shape, 518 x 339, fitted into N x N.
        const int n = text.toInt();
        result = QSize(n, std::max(1, int(std::lround(n * 339.0 / 518.0))));
    }
    if (result.isEmpty() || result.width() > largest || result.height() > largest)
        throw TUsageError(QString("--size takes WxH or N, each from 1 to %1, not \"%2\"")
                              .arg(largest)
                              .arg(QString::fromStdString(shown(text)))
                              .toStdString());
    return result;
}

TDisplayMode mode(const QString& text) {
    const std::pair<const char*, TDisplayMode> modes[] = {
        {"solid-lit", dmSolidLit},
        {"solid-unlit", dmSolidUnlit},
        {"wireframe", dmWireframe},
        {"wireframe-overlay", dmWireframeOverlay}};
    for (const auto& [name, value] : modes)
        if (text == QLatin1String(name))
            return value;
    throw TUsageError(
        QString("unknown --mode \"%1\"").arg(QString::fromStdString(shown(text))).toStdString());
}

TStandardView view(const QString& text) {
    const std::pair<const char*, TStandardView> views[] = {
        {"front", TStandardView::Front},  {"back", TStandardView::Back},
        {"right", TStandardView::Right},  {"left", TStandardView::Left},
        {"top", TStandardView::Top},      {"bottom", TStandardView::Bottom},
        {"iso", TStandardView::Isometric}};
    for (const auto& [name, v] : views)
        if (text == QLatin1String(name))
            return v;
    throw TUsageError(
        QString("unknown --view \"%1\"").arg(QString::fromStdString(shown(text))).toStdString());
}

// "x=VALUE", "y=VALUE" or "z=VALUE": the plane across that axis at VALUE,
// the part beyond it cut away.
TSectionPlane sectionPlane(const QString& text) {
    const qsizetype equals = text.indexOf(QLatin1Char('='));
    const QString axis = text.left(equals).trimmed().toLower();
    if (equals < 0 || axis.size() != 1 || axis[0] < QLatin1Char('x') || axis[0] > QLatin1Char('z'))
        throw TUsageError(QString("--section takes x=VALUE, y=VALUE or z=VALUE, not \"%1\"")
                              .arg(QString::fromStdString(shown(text)))
                              .toStdString());
    TSectionPlane plane;
    plane.Normal = {0, 0, 0};
    plane.Normal[std::size_t(axis[0].unicode() - 'x')] = 1;
    plane.Offset = number(text.mid(equals + 1), QStringLiteral("--section"), LargestDistance);
    return plane;
}

TOptions parse(const QStringList& args) {
    TOptions options;
    QStringList files;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            options.Help = true;
            return options;
        }
        if (arg == QLatin1String("--version")) {
            options.Version = true;
            return options;
        }
        if (arg == QLatin1String("--fit")) {
            options.Fit = true;
            continue;
        }
        if (arg == QLatin1String("--z-up") || arg == QLatin1String("--ortho")) {
            (arg == QLatin1String("--z-up") ? options.ZUp : options.Orthographic) = true;
            continue;
        }
        if (arg == QLatin1String("--axes") || arg == QLatin1String("--grid") ||
            arg == QLatin1String("--transparent")) {
            (arg == QLatin1String("--axes")   ? options.Axes
             : arg == QLatin1String("--grid") ? options.Grid
                                              : options.Transparent) = true;
            continue;
        }
        if (arg == QLatin1String("-o")) {
            if (i + 1 >= args.size())
                throw TUsageError("-o needs a value");
            if (!options.Output.isEmpty())
                throw TUsageError("give one output file");
            options.Output = args[++i];
            continue;
        }
        if (!arg.startsWith(QLatin1String("--")) || arg == QLatin1String("--")) {
            files << arg;
            continue;
        }
        if (i + 1 >= args.size())
            throw TUsageError(
                QString("%1 needs a value").arg(QString::fromStdString(shown(arg))).toStdString());
        const QString& value = args[++i];
        if (arg == QLatin1String("--size"))
            options.Size = size(value), options.SizeGiven = true;
        else if (arg == QLatin1String("--mode"))
            options.Mode = mode(value);
        else if (arg == QLatin1String("--texture"))
            options.Picture = value;
        else if (arg == QLatin1String("--yaw"))
            options.Yaw = number(value, arg, LargestAngle);
        else if (arg == QLatin1String("--pitch"))
            options.Pitch = number(value, arg, LargestAngle);
        else if (arg == QLatin1String("--distance"))
            options.Distance = number(value, arg, LargestDistance);
        else if (arg == QLatin1String("--view"))
            options.View = view(value);
        else if (arg == QLatin1String("--timeout"))
            options.Seconds = seconds(value), options.SecondsGiven = true;
        else if (arg == QLatin1String("--memory"))
            options.MegaBytes = megaBytes(value);
        else if (arg == QLatin1String("--section"))
            options.Section = sectionPlane(value);
        else if (arg == QLatin1String("--section-out"))
            options.SectionOut = value;
        else
            throw TUsageError(
                QString("unknown option %1").arg(QString::fromStdString(shown(arg))).toStdString());
    }
    if (options.Output.isEmpty() ? files.size() != 2 : files.isEmpty())
        throw TUsageError(options.Output.isEmpty() ? "give one model and one output file"
                                                   : "give at least one model");
    if (options.Fit && options.Distance)
        throw TUsageError("--fit chooses the distance itself; give one of --fit and --distance");
    if (options.View && (options.Distance || options.Yaw || options.Pitch))
        throw TUsageError("--view chooses the turn and the distance itself; give no --yaw, "
                          "--pitch or --distance with it");
    if (!options.SectionOut.isEmpty() && !options.Section)
        throw TUsageError("--section-out writes the section --section makes; give both");
    options.Model = files[0];
    // A picture never goes over another model: two models are several
    // models without their -o, not MODEL OUT (the model itself as OUT is
    // refused as the input when it is written).
    if (options.Output.isEmpty()) {
        if (const TFormatInfo* format =
                FormatOfExtension(QFile::encodeName(files[1]).toStdString());
            format != nullptr && format->Reader != TCodec::None &&
            QFileInfo(files[1]).canonicalFilePath() != QFileInfo(files[0]).canonicalFilePath())
            throw TUsageError(QString("%1 is a model file, not a picture; give several models "
                                      "with -o OUT.png")
                                  .arg(QString::fromStdString(shown(files[1])))
                                  .toStdString());
        options.Output = files[1];
    } else
        options.Others = files.mid(1);
    return options;
}

// A failure, with the message the user gets after "krv-render: ".
struct TFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The model as the viewer reads it, with its look, with the reason where it
// cannot. A thumbnail's read (--size) is held to what no file a file
// manager shows may cost more than: a gigabyte, and its --timeout.
TFaceArray loadModel(const TOptions& given, const QString& name, TModelLook& look,
                     TPointCloud& cloud, std::string& unit) {
    TModelImport::TOptions options;
    options.LimitOptions = true;
    options.Limits.MegaBytes = given.MegaBytes != 0 ? given.MegaBytes
                               : given.SizeGiven    ? ThumbnailMegaBytes
                                                    : 0;
    if (given.SecondsGiven || given.SizeGiven)
        options.Limits.Seconds = unsigned(given.Seconds);
    std::vector<std::string> warnings;
    TFaceArray faces;
    try {
        faces = ReadModel(QFile::encodeName(name).toStdString(), &look, options, &cloud, &warnings,
                          &unit);
    } catch (const std::exception& e) {
        throw TFailure(failureLine("cannot read ", name, e.what()));
    }
    // What the viewer says on its status line: a file that may not be whole.
    for (const std::string& warning : warnings)
        std::fprintf(stderr, "krv-render: %s\n", failureLine("warning: ", name, warning).c_str());
    return faces;
}

TPixels loadPicture(const QString& name) {
    try {
        return PicturePixels(LoadPicture(name, LargestTexture()));
    } catch (const TPictureError& e) {
        throw TFailure(failureLine("cannot read picture ", name, e.what()));
    }
}

// The picture in the format the name's extension asks for (PNG where it
// names none Qt writes), encoded in memory and then written whole or not
// at all, only where a regular file may go.
void writePicture(const QImage& frame, const QString& name) {
    QByteArray format = "png";
    if (const QByteArray suffix = QFileInfo(name).suffix().toLower().toLatin1();
        QImageWriter::supportedImageFormats().contains(suffix))
        format = suffix;
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format);
        if (!writer.write(frame))
            throw TFailure(failureLine("cannot write ", name, writer.errorString().toStdString()));
    }
    try {
        TOutputFile out(QFile::encodeName(name).toStdString());
        out.Write(bytes.constData(), std::size_t(bytes.size()));
        out.Commit();
        for (const std::string& warning : TakeOutputWarnings())
            std::fprintf(stderr, "krv-render: %s\n",
                         failureLine("warning: ", name, warning).c_str());
    } catch (const TOutputError& e) {
        throw TFailure(failureLine("cannot write ", name, e.what()));
    }
}

// A model named on the command line, read.
struct TNamedModel {
    QString Name;
    TFaceArray Faces;
    TPointCloud Cloud; // a point cloud's points, where it is one
    TModelLook Look;
    TModelBox Box;
    bool Krv = false;
    bool StandsOnZ = false; // its format's +z is up (3MF, LAS)
    std::string Unit;       // of its lengths, where its file names one
};

// What a model holds in OpenGL for the picture: its look's textures, and
// the index and buffers it is drawn with.
struct TModelObjects {
    TLookTextures Textures;
    std::optional<TCornerIndex> Index;
    TModelBuffers Buffers;
};

// The models' looks made textures (a picture of a look that cannot be had
// is said, and its faces drawn in their colour), each model indexed and,
// on a hardware renderer, in buffers, as the viewer draws once its index
// is built; without memory for the index, as arrays. The user's picture,
// `texture`, lies over the first model, in place of its look.
std::vector<TModelToDraw> makeReady(std::vector<TNamedModel>& models, std::uint32_t texture,
                                    std::vector<std::unique_ptr<TModelObjects>>& objects) {
    std::vector<TModelToDraw> ready;
    for (std::size_t i = 0; i < models.size(); ++i) {
        TNamedModel& model = models[i];
        TModelObjects& made = *objects.emplace_back(std::make_unique<TModelObjects>());
        if (i != 0 || texture == 0)
            for (const std::string& problem : made.Textures.Load(std::move(model.Look)))
                std::fprintf(stderr, "krv-render: warning: %s\n",
                             MessageLine("", QFile::encodeName(model.Name).toStdString(), problem,
                                         LineLimit - 21)
                                 .c_str());
        const std::span<const TFace> faces(model.Faces.data(), std::size_t(model.Faces.Length()));
        made.Index = BuildCornerIndex(faces, {}, 0, DrawBatchFaces, made.Textures.Look().Colours);
        const bool buffers =
            made.Index && !IsSoftwareRenderer() && made.Buffers.Upload(faces, *made.Index);
        TModelToDraw& into = ready.emplace_back();
        into.Model.Faces = faces;
        into.Model.Cloud = &model.Cloud;
        into.Model.Look = made.Textures.Scene();
        into.Model.Index = made.Index ? &*made.Index : nullptr;
        into.Model.Buffers = buffers ? &made.Buffers : nullptr;
        into.Model.Texture = i == 0 ? texture : 0;
        into.Box = model.Box;
        into.Krv = model.Krv;
    }
    return ready;
}

// The section --section asks for: every model cut, the closed ones
// capped; its measures on standard output, its outline written where
// --section-out asks.
void cutScene(const TOptions& options, TScene& scene, const std::vector<TNamedModel>& models) {
    auto outline = std::make_shared<TSection>();
    outline->Plane = *options.Section;
    for (std::size_t i = 0; i < models.size(); ++i) {
        const std::span<const TFace> faces(models[i].Faces.data(),
                                           std::size_t(models[i].Faces.Length()));
        AddSection(*outline, SectionOf(faces, *options.Section), std::uint32_t(i));
        TSceneModel& model = scene.Models[i];
        model.Closed = !faces.empty() && InfoOf(faces).Closed;
        model.CapColour = CapColourOf(&models[i].Look);
    }
    scene.Section.On = true;
    scene.Section.Plane = *options.Section;
    scene.Section.Slab = SectionSlab(scene.Box);
    scene.Section.Outline = outline;
    const std::string& unit = models.front().Unit;
    std::printf("%s\n", SectionSummary(*outline, unit).c_str());
    if (!options.SectionOut.isEmpty())
        try {
            WriteSectionFile(*outline, unit, QFile::encodeName(options.SectionOut).toStdString());
        } catch (const TOutputError& e) {
            throw TFailure(failureLine("cannot write ", options.SectionOut, e.what()));
        }
}

// The picture of the models, the first as the viewer opens it and the
// others as it adds them beside it (all framed together), then turned,
// brought nearer or framed as the options say.
QImage render(const TOptions& options, TOffscreenTarget& target,
              std::vector<TNamedModel>& models, const TPixels* picture) {
    std::uint32_t texture = 0;
    if (picture != nullptr)
        UploadTexture(TexturePixels(*picture), texture);
    std::vector<std::unique_ptr<TModelObjects>> objects;
    const std::vector<TModelToDraw> ready = makeReady(models, texture, objects);

    // Seen as the viewer opens the first and adds the others: lit on both
    // sides where any is not KRV, a survey stood on z, fitted where the
    // first is not KRV or there are several.
    const TNamedModel& first = models.front();
    const bool krv = std::all_of(models.begin(), models.end(),
                                 [](const TNamedModel& model) { return model.Krv; });
    const TOpening opening = OpeningOf(krv, first.StandsOnZ || first.Cloud.ZUp);
    TSceneView view;
    view.ZUp = options.ZUp || opening.ZUp;
    view.Orthographic = options.Orthographic;
    view.BothSides = opening.BothSides;
    view.PointSize = float(StartPointSize);
    TScene scene = BuildScene(view, options.Size.width(), options.Size.height(), ready);
    // A sphere round them all.
    const auto sphere = [&] {
        std::vector<std::span<const TFace>> faces;
        for (const TModelToDraw& model : ready)
            faces.push_back(model.Model.Faces);
        TBoundingSphere round = BoundingSphereOf(faces, scene.Box);
        for (const TNamedModel& model : models)
            if (!model.Cloud.Empty())
                round.Radius =
                    std::max(round.Radius, BoundingSphereOf(model.Cloud, scene.Box).Radius);
        return round;
    };
    const bool fit = (opening.Fit || models.size() > 1) && !scene.Box.Empty;
    FrameOpened(scene, FrameView(ready.front().Model.Faces), scene.Box, fit,
                fit ? sphere() : TBoundingSphere{});
    // Then turned; --fit and --view frame the whole model at that turn, as
    // FittedScene does.
    scene.Distance = options.Distance.value_or(scene.Distance);
    scene.RotX = options.Pitch.value_or(options.Fit ? ThreeQuarterPitch : 0);
    scene.RotY = options.Yaw.value_or(options.Fit ? ThreeQuarterYaw : 0);
    if (options.View) {
        const TViewTurn turn = StandardTurn(*options.View);
        scene.RotX = turn.RotX;
        scene.RotY = turn.RotY;
    }
    if (options.Fit || options.View)
        FitScene(scene, sphere());
    scene.DisplayMode = options.Mode;
    scene.Axes = options.Axes;
    scene.Grid = options.Grid;
    scene.Transparent = options.Transparent;
    if (options.Section)
        cutScene(options, scene, models);

    const QImage image =
        target.Draw(options.Size, [&] { DrawScene(scene); }, options.Transparent);
    DeleteTexture(texture);
    for (const auto& made : objects) {
        made->Textures.Free();
        made->Buffers.Free();
    }
    return image;
}

// A model too large to draw in time (a thumbnailer's sandbox waits only so
// long) ends the program after the time limit with a line that says so; the
// output is written whole or not at all, so nothing is left behind.
void giveUpAfter(const TOptions& options) {
    const std::string line =
        failureLine("cannot draw ", options.Model,
                    "it took longer than the time limit (" + std::to_string(options.Seconds) +
                        " s; --timeout sets another)");
    std::thread([seconds = options.Seconds, line] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        std::fprintf(stderr, "krv-render: %s\n", line.c_str());
        std::_Exit(1);
    }).detach();
}

bool haveDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

int printFailure(const std::string& message) {
    std::fprintf(stderr, "krv-render: %s\n", message.c_str());
    return 1;
}

// Draws and writes the picture with the target made current.
int draw(const TOptions& options, TOffscreenTarget& target) {
    try {
        std::vector<TNamedModel> models;
        QStringList names{options.Model};
        names += options.Others;
        for (const QString& name : names) {
            TNamedModel& model = models.emplace_back();
            model.Name = name;
            model.Faces = loadModel(options, name, model.Look, model.Cloud, model.Unit);
            // Faces, points or lines, or faces with points and lines beside.
            model.Box = BoxUnion(BoxOf({model.Faces.data(), std::size_t(model.Faces.Length())}),
                                 model.Cloud.Empty() ? TModelBox() : BoxOf(model.Cloud));
            const TMeshFormat format = FormatOfFile(QFile::encodeName(name).toStdString());
            model.Krv = format == TMeshFormat::Krv;
            model.StandsOnZ = StandsOnZ(format);
        }
        std::optional<TPixels> picture;
        if (!options.Picture.isEmpty())
            picture = loadPicture(options.Picture);
        const QImage frame = render(options, target, models, picture ? &*picture : nullptr);
        writePicture(frame, options.Output);
    } catch (const TFailure& e) {
        return printFailure(e.what());
    } catch (const std::bad_alloc&) {
        return printFailure("not enough memory for a picture of " +
                            std::to_string(options.Size.width()) + " x " +
                            std::to_string(options.Size.height()));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    UseLargeHeapPages(argv);
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    TOptions options;
    try {
        options = parse(args);
    } catch (const TUsageError& e) {
        return printFailure(std::string(e.what()) + "\n" + usage);
    }
    if (options.Help)
        return std::puts(usage), 0;
    if (options.Version)
        return std::puts("krv-render " KRV_VERSION), 0;
    // Before any work: a place where a file may go, and not the model's.
    try {
        CheckOutputPath(QFile::encodeName(options.Output).toStdString());
        CheckNotInput(QFile::encodeName(options.Model).toStdString(),
                      QFile::encodeName(options.Output).toStdString());
    } catch (const TOutputError& e) {
        return printFailure(failureLine("cannot write ", options.Output, e.what()));
    }
    if (!options.SectionOut.isEmpty())
        try {
            CheckOutputPath(QFile::encodeName(options.SectionOut).toStdString());
            for (const QString& model : QStringList{options.Model} + options.Others)
                CheckNotInput(QFile::encodeName(model).toStdString(),
                              QFile::encodeName(options.SectionOut).toStdString());
        } catch (const TOutputError& e) {
            return printFailure(failureLine("cannot write ", options.SectionOut, e.what()));
        }
    // A file size limit fails the write with a message instead of killing us.
    std::signal(SIGXFSZ, SIG_IGN);
    giveUpAfter(options);
    KeepFreedMemoryForFrames();
    // Qt's own notes (a missing runtime folder in a sandbox, say) are not
    // the user's business: standard error holds our messages only.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});

    // A context without any window system first, so it runs where nothing
    // is displayed (file managers' thumbnailer sandboxes, servers). It needs
    // no GUI application either, so no fonts are looked for.
    if (std::unique_ptr<TOffscreenTarget> target = MakeHeadlessTarget()) {
        QCoreApplication app(argc, argv);
        return draw(options, *target);
    }
    if (!haveDisplay())
        return printFailure("cannot draw: no OpenGL context, neither through EGL nor on a display");
    QGuiApplication app(argc, argv);
    std::unique_ptr<TOffscreenTarget> target = MakeDisplayTarget();
    if (!target)
        return printFailure("cannot draw: the display gives no OpenGL context");
    const int result = draw(options, *target);
    target.reset(); // while the display is still there
    return result;
}
