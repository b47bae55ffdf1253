#include "render/Texture.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

#include "files/RegularFile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <system_error>

#include <unistd.h>

#include <GL/gl.h>
#include <GL/glu.h>

namespace {

// The picture formats in the order of the open-picture dialog's filter list,
// which is also the order content is tried in for a name without extension.
struct Format {
    const char* decoder;
    std::initializer_list<const char*> extensions;
};
const Format formats[] = {
    {"png", {"png"}},
    {"xpm", {"xpm"}},
    {"bmp", {"bmp"}},
    {"cur", {"cur"}},
    {"ico", {"ico"}},
    {"icns", {"icns"}},
    {"jpeg", {"jpeg", "jpg", "jpe", "jfif"}},
    {"tiff", {"tif", "tiff"}},
    {"gif", {"gif"}},
    {"pbm", {"pbm"}},
    {"pgm", {"pgm"}},
    {"ppm", {"ppm"}},
};

// The power of two GLU picks for a side: the nearest one, rounding a side
// whose two top bits are set (3, 6, 7, 12, ...) up and any other down.
int nearestPowerOfTwo(int side) {
    int power = 1;
    for (unsigned v = unsigned(std::max(side, 1)); v > 1; v >>= 1, power *= 2)
        if (v == 3)
            return power * 4;
    return power;
}

// Decodes with exactly this decoder: no guessing from content or name. A
// picture whose texture would not fit `largest` texels a side, or that
// needs more memory than the largest texture, is refused before decoding.
// Gives a null image and why where it cannot.
// With no decoder, the content chooses one.
QImage decode(QIODevice& file, const char* decoder, int largest, QString& why) {
    file.seek(0);
    QImageReader reader(&file, decoder);
    reader.setAutoDetectImageFormat(decoder == nullptr);
    reader.setDecideFormatFromContent(decoder == nullptr);
    reader.setAllocationLimit(int(std::int64_t(largest) * largest * 4 >> 20));
    if (!reader.canRead()) {
        why =
            decoder == nullptr
                ? QStringLiteral("it is no picture of a format known by its content")
                : QStringLiteral("it is no %1 picture").arg(QString::fromLatin1(decoder).toUpper());
        return {};
    }
    if (const QSize size = reader.size();
        size.isValid() &&
        (nearestPowerOfTwo(size.width()) > largest || nearestPowerOfTwo(size.height()) > largest)) {
        why = QStringLiteral("its %1 x %2 pixels need a texture larger than the renderer's "
                             "largest (%3 a side)")
                  .arg(size.width())
                  .arg(size.height())
                  .arg(largest);
        return {};
    }
    QImage image;
    if (!reader.read(&image)) {
        why = QStringLiteral("it cannot be decoded: ") + reader.errorString();
        return {};
    }
    return image;
}

} // namespace

QImage LoadPicture(const QString& fileName, int largestTexture) {
    const int largest = largestTexture > 0 ? largestTexture : DefaultLargestTexture;
    const QString extension = QFileInfo(fileName).suffix().toLower();
    const Format* chosen = nullptr;
    if (!extension.isEmpty()) {
        for (const Format& format : formats)
            for (const char* e : format.extensions)
                if (extension == QLatin1String(e))
                    chosen = &format;
        if (chosen == nullptr)
            throw TPictureError("no picture format has the extension \"." +
                                extension.toStdString() + "\"");
    }
    int fd = -1;
    try {
        fd = OpenRegularFile(QFile::encodeName(fileName).toStdString());
    } catch (const std::system_error& e) {
        throw TPictureError(e.what());
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw TPictureError(file.errorString().toStdString());
    }
    QImage image;
    QString why;
    if (chosen != nullptr) {
        image = decode(file, chosen->decoder, largest, why);
    } else {
        for (const Format& format : formats)
            if (image = decode(file, format.decoder, largest, why); !image.isNull())
                break;
        if (image.isNull() && why.startsWith(QLatin1String("it is no ")))
            why = QStringLiteral("it is no picture of a format known by its content");
    }
    if (image.isNull())
        throw TPictureError(why.toStdString());
    return image;
}

QImage LoadModelPicture(const TLookPicture& picture, int largestTexture) {
    if (!picture.Problem.empty())
        throw TPictureError(picture.Problem);
    const int largest = largestTexture > 0 ? largestTexture : DefaultLargestTexture;
    QByteArray held;
    QBuffer buffer;
    QFile file;
    QIODevice* device = &buffer;
    if (picture.File.empty()) {
        held = QByteArray::fromRawData(reinterpret_cast<const char*>(picture.Bytes.data()),
                                       qsizetype(picture.Bytes.size()));
        buffer.setBuffer(&held);
        buffer.open(QIODevice::ReadOnly);
    } else {
        int fd = -1;
        try {
            fd = OpenRegularFile(picture.File);
        } catch (const std::system_error& e) {
            throw TPictureError(e.code() == std::errc::no_such_file_or_directory ? "not found"
                                                                                 : e.what());
        }
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            throw TPictureError(file.errorString().toStdString());
        }
        device = &file;
    }
    QString why;
    QImage image = decode(*device, nullptr, largest, why);
    // Formats without a mark of their own (TGA) are known by the name's
    // extension alone: where the content told no decoder that could read
    // it, the extension's decoder, where Qt has one, is tried.
    const QByteArray extension =
        QFileInfo(
            QString::fromStdString(picture.File.empty() ? picture.Name : picture.File.string()))
            .suffix()
            .toLower()
            .toLatin1();
    if (image.isNull() && !extension.isEmpty() &&
        QImageReader::supportedImageFormats().contains(extension)) {
        QString again;
        image = decode(*device, extension.constData(), largest, again);
    }
    if (image.isNull())
        throw TPictureError(why.toStdString());
    return image;
}

namespace {

// An RGB888 image's rows packed tightly, top row first (QImage pads each row
// to four bytes).
TPixels packRows(const QImage& image, int channels = 3) {
    TPixels pixels{image.width(), image.height(), {}, channels};
    const std::size_t row = std::size_t(pixels.Width) * std::size_t(channels);
    pixels.Bytes.resize(row * std::size_t(pixels.Height));
    for (int y = 0; y < pixels.Height; ++y)
        std::memcpy(pixels.Bytes.data() + row * std::size_t(y), image.constScanLine(y), row);
    return pixels;
}

} // namespace

TPixels PicturePixels(const QImage& picture) {
    QImage surface(picture.size(), QImage::Format_RGB888);
    if (surface.isNull())
        throw std::bad_alloc();
    surface.fill(Qt::black);
    {
        QPainter painter(&surface);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(0, 0, picture);
    }
    return packRows(surface);
}

TPixels ModelPicturePixels(const QImage& picture) {
    const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
    if (rgba.isNull())
        throw std::bad_alloc();
    bool translucent = false;
    for (int y = 0; y < rgba.height() && !translucent; ++y) {
        const std::uint8_t* in = rgba.constScanLine(y);
        for (int x = 0; x < rgba.width(); ++x)
            if (in[4 * x + 3] != 255) {
                translucent = true;
                break;
            }
    }
    if (translucent)
        return packRows(rgba, 4);
    TPixels pixels{rgba.width(), rgba.height(), {}};
    pixels.Bytes.resize(std::size_t(pixels.Width) * 3 * std::size_t(pixels.Height));
    std::uint8_t* out = pixels.Bytes.data();
    for (int y = 0; y < pixels.Height; ++y) {
        const std::uint8_t* in = rgba.constScanLine(y);
        for (int x = 0; x < pixels.Width; ++x, in += 4, out += 3) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
        }
    }
    return pixels;
}

TPixels TexturePixels(TPixels pixels) {
    int width = nearestPowerOfTwo(pixels.Width), height = nearestPowerOfTwo(pixels.Height);
    const int largest = LargestTexture();
    while (largest > 0 && (width > largest || height > largest)) {
        width = std::max(width / 2, 1);
        height = std::max(height / 2, 1);
    }
    if (width == pixels.Width && height == pixels.Height)
        return pixels; // already a size GLU takes as it is
    const bool alpha = pixels.Channels == 4;
    const QImage::Format format = alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
    const QImage picture(pixels.Bytes.data(), pixels.Width, pixels.Height,
                         pixels.Width * pixels.Channels, format);
    const QImage scaled =
        picture.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(format);
    if (scaled.isNull())
        throw std::bad_alloc();
    return packRows(scaled, pixels.Channels);
}

int LargestTexture() {
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    return largest;
}

void UploadTexture(const TPixels& pixels, std::uint32_t& texture) {
    glEnable(GL_TEXTURE_2D);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Rows are packed tightly whatever the width; put the default back after.
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (pixels.Channels == 4)
        gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGBA, pixels.Width, pixels.Height, GL_RGBA,
                          GL_UNSIGNED_BYTE, pixels.Bytes.data());
    else
        gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGB, pixels.Width, pixels.Height, GL_RGB,
                          GL_UNSIGNED_BYTE, pixels.Bytes.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    // Whole before it returns: contexts that share it (the helpers that draw
    // a frame's shares) see a texture as it is once its upload has finished.
    glFinish();
}

void DeleteTexture(std::uint32_t& texture) {
    if (texture == 0)
        return;
    glDeleteTextures(1, &texture);
    texture = 0;
}
