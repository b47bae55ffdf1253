// krv-render MODEL.krv OUT.png [--size WxH | --size N] [--mode MODE]
//            [--texture PICTURE] [--yaw DEG] [--pitch DEG] [--distance D]
//
// Draws a model as the viewer's viewport shows it right after loading it
// (framed, Solid Lit, 518 x 339 unless told otherwise) and then turned by
// yaw and pitch as a drag would turn it, or brought to another distance as
// the wheel would, and writes the frame as a picture. --size N fits the viewport's shape into N x N, as
// thumbnailers ask. Draws through EGL without any window system where Mesa
// offers it, on the display otherwise. Errors go to standard error with exit
// code 1.
#include "CornerIndex.h"
#include "FrameMemory.h"
#include "FrameRenderer.h"
#include "HeadlessContext.h"
#include "KrvFile.h"
#include "ModelBuffers.h"
#include "Texture.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <QRegularExpression>
#include <QSaveFile>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace {

// A failure with the message the user gets.
struct TUsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct TOptions {
    QString Model, Output, Picture;
    QSize Size{518, 339};
    TDisplayMode Mode = dmSolidLit;
    float Yaw = 0, Pitch = 0;
    std::optional<float> Distance; // the framed one when not given
};

const char* const usage =
    "usage: krv-render MODEL.krv OUT.png [--size WxH | --size N]\n"
    "                  [--mode solid-lit|solid-unlit|wireframe|wireframe-overlay]\n"
    "                  [--texture PICTURE] [--yaw DEG] [--pitch DEG] [--distance D]";

float number(const QString& text, const QString& option) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        throw TUsageError(QString("%1 takes a number, not \"%2\"").arg(option, text).toStdString());
    return float(value);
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
                              .arg(text)
                              .toStdString());
    return result;
}

TDisplayMode mode(const QString& text) {
    const std::pair<const char*, TDisplayMode> modes[] = {{"solid-lit", dmSolidLit},
                                                          {"solid-unlit", dmSolidUnlit},
                                                          {"wireframe", dmWireframe},
                                                          {"wireframe-overlay", dmWireframeOverlay}};
    for (const auto& [name, value] : modes)
        if (text == QLatin1String(name))
            return value;
    throw TUsageError(QString("unknown --mode \"%1\"").arg(text).toStdString());
}

TOptions parse(const QStringList& args) {
    TOptions options;
    QStringList files;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (!arg.startsWith(QLatin1String("--")) || arg == QLatin1String("--")) {
            files << arg;
            continue;
        }
        if (i + 1 >= args.size())
            throw TUsageError(QString("%1 needs a value").arg(arg).toStdString());
        const QString& value = args[++i];
        if (arg == QLatin1String("--size"))
            options.Size = size(value);
        else if (arg == QLatin1String("--mode"))
            options.Mode = mode(value);
        else if (arg == QLatin1String("--texture"))
            options.Picture = value;
        else if (arg == QLatin1String("--yaw"))
            options.Yaw = number(value, arg);
        else if (arg == QLatin1String("--pitch"))
            options.Pitch = number(value, arg);
        else if (arg == QLatin1String("--distance"))
            options.Distance = number(value, arg);
        else
            throw TUsageError(QString("unknown option %1").arg(arg).toStdString());
    }
    if (files.size() != 2)
        throw TUsageError("give one model and one output file");
    options.Model = files[0];
    options.Output = files[1];
    return options;
}

// The model as the viewer loads it, with the viewer's messages.
TFaceArray loadModel(const QString& name) {
    std::optional<TKrvFile> file;
    try {
        file.emplace(QFile::encodeName(name).toStdString());
    } catch (const std::exception&) {
        throw std::runtime_error(("Failed to open " + name).toStdString());
    }
    try {
        return ReadKrv(*file);
    } catch (const std::exception&) {
        throw std::runtime_error(("Error loading " + name).toStdString());
    }
}

TPixels loadPicture(const QString& name) {
    try {
        return PicturePixels(LoadPicture(name, LargestTexture()));
    } catch (const TPictureError&) {
        throw std::runtime_error(("Failed to open picture file " + name).toStdString());
    }
}

void writePicture(const QImage& frame, const QString& name) {
    QSaveFile file(name); // written whole or not at all
    QByteArray format = QImageWriter::imageFormatsForMimeType("image/png").value(0, "png");
    if (const QByteArray suffix = QFileInfo(name).suffix().toLower().toLatin1();
        QImageWriter::supportedImageFormats().contains(suffix))
        format = suffix;
    if (!file.open(QIODevice::WriteOnly) || !frame.save(&file, format.constData()) ||
        !file.commit())
        throw std::runtime_error(("Failed to write " + name).toStdString());
}

QImage render(const TOptions& options, TOffscreenTarget& target, const TFaceArray& faces,
             const TPixels* picture) {
    TScene scene = FramedScene({faces.data(), std::size_t(faces.Length())},
                               options.Size.width(), options.Size.height());
    scene.Distance = options.Distance.value_or(scene.Distance);
    scene.RotX = options.Pitch;
    scene.RotY = options.Yaw;
    scene.DisplayMode = options.Mode;
    // Drawn the way the viewer draws once its index is built; without
    // memory for the index, as arrays.
    const std::optional<TCornerIndex> index = BuildCornerIndex(scene.Faces);
    scene.Index = index ? &*index : nullptr;
    TModelBuffers buffers;
    if (index && !IsSoftwareRenderer() && buffers.Upload(scene.Faces, *index))
        scene.Buffers = &buffers;
    std::uint32_t texture = 0;
    if (picture != nullptr)
        UploadTexture(TexturePixels(*picture), texture);
    scene.Texture = texture;
    RenderScene(scene);
    QImage image = target.Read().convertToFormat(QImage::Format_RGB32);
    DeleteTexture(texture);
    buffers.Free();
    return image;
}

bool haveDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

int fail(const std::string& message) {
    std::fprintf(stderr, "krv-render: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    TOptions options;
    try {
        options = parse(args);
    } catch (const TUsageError& e) {
        return fail(std::string(e.what()) + "\n" + usage);
    }
    KeepFreedMemoryForFrames();
    // Qt's own notes (a missing runtime folder in a sandbox, say) are not
    // the user's business: standard error holds our messages only.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});

    // A context without any window system first, so it runs where nothing
    // is displayed (file managers' thumbnailer sandboxes, servers); Qt then
    // needs no display either. Otherwise the display's.
    std::unique_ptr<TOffscreenTarget> target = MakeHeadlessTarget(options.Size);
    if (target)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    else if (!haveDisplay())
        return fail("cannot draw: no OpenGL context, neither through EGL nor on a display");
    QGuiApplication app(argc, argv);
    if (!target)
        target = MakeDisplayTarget(options.Size);
    if (!target)
        return fail("cannot draw: no OpenGL context with a framebuffer of that size on this "
                    "display");
    try {
        const TFaceArray faces = loadModel(options.Model);
        std::optional<TPixels> picture;
        if (!options.Picture.isEmpty())
            picture = loadPicture(options.Picture);
        const QImage frame = render(options, *target, faces, picture ? &*picture : nullptr);
        writePicture(frame, options.Output);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return 0;
}
