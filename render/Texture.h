#pragma once

#include "model/ModelLook.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <stdexcept>
#include <vector>

// A picture file that could not be read: missing, unreadable, an extension
// no decoder is chosen for, too large, or content the chosen decoder
// rejects. what() says which, for the companion programs' messages.
class TPictureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decodes a picture file. The decoder follows the name's extension, without
// regard to case: png, xpm, bmp, cur, ico, icns, jpeg/jpg/jpe/jfif, tif/tiff,
// gif, pbm, pgm, ppm; any other extension fails before decoding, and a name
// without one is decoded by the first of those formats that recognises the
// content. The file is opened read-only and without waiting: anything but a
// regular file is refused. A picture is refused, before it is decoded, when
// its texture would not fit `largestTexture` texels a side (the context's
// GL_MAX_TEXTURE_SIZE; 0: DefaultLargestTexture) after rounding each side to
// the nearest power of two, or when decoding it would take more memory than
// the largest texture (largestTexture^2 x 4 bytes). Throws TPictureError.
QImage LoadPicture(const QString& fileName, int largestTexture);

// Decodes a picture of a model's look, the decoder chosen by its content,
// refused as LoadPicture refuses one too large. Where it could not be had
// while the model was read, throws with that reason. Throws TPictureError
// ("not found", "it cannot be decoded: ...").
QImage LoadModelPicture(const TLookPicture& picture, int largestTexture);

// The side of the largest texture the current context takes.
int LargestTexture();
// What LoadPicture assumes when no context has said (the usual 16384).
inline constexpr int DefaultLargestTexture = 16384;

// A picture as texture bytes: R, G, B (and A, where Channels is 4) per
// pixel, rows of exactly Channels x Width bytes from the top row down.
struct TPixels {
    int Width = 0, Height = 0;
    std::vector<std::uint8_t> Bytes;
    int Channels = 3;
};

// The picture drawn source-over onto opaque black (transparent parts become
// black, half-transparent white mid grey), then packed. Throws std::bad_alloc.
TPixels PicturePixels(const QImage& picture);

// A picture of a model's look packed as PicturePixels packs one, but its
// colours as they are, not drawn over black: with its alpha (4 channels)
// where any pixel is not opaque, so a material can blend or cut by it.
// Throws std::bad_alloc.
TPixels ModelPicturePixels(const QImage& picture);

// The pixels at the power-of-two size gluBuild2DMipmaps would scale them to
// (the nearest power of two on each side, both halved together until they fit
// the largest texture the context takes), scaled smoothly here: GLU's own
// scaler drops the last row or column when only one side changes. Pixels of
// such a size already come back as they are. Needs the viewport's context
// current. Throws std::bad_alloc.
TPixels TexturePixels(TPixels pixels);

// Uploads `pixels` (as TexturePixels gives them) as a new 2D texture with a
// full mipmap chain built by GLU, writing its name into `texture`; texturing
// is left enabled and the texture bound, the upload finished (so contexts
// sharing it see it whole). Needs the viewport's context current; sets no
// texture parameter.
void UploadTexture(const TPixels& pixels, std::uint32_t& texture);

// Deletes `texture` if it names one and sets it to 0; needs the context current.
void DeleteTexture(std::uint32_t& texture);
