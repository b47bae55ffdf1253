#pragma once

// A model's pictures as an output names them: held inside it (a GLB's
// buffer, a 3MF archive), or files it reaches by a relative path, pictures
// the model held written beside it as new files.

#include "model/ModelLook.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

enum class TPicturesGo {
    Inside, // the output holds each picture's bytes
    Beside  // the output names files
};

struct TOutputPicture {
    // Beside: the path from the output's folder, '/' between its parts;
    // inside: a file name of its own among the output's pictures.
    std::string Name;
    std::string Mime;             // "image/png", "image/jpeg", or empty for another kind
    std::vector<std::byte> Bytes; // inside, and for a file to write beside
};

class TOutputPictures {
public:
    // The look's pictures for the output `output` of format `format` (its
    // name, for messages). With `pngJpegOnly`, pictures of other kinds are
    // left out. A picture that cannot be had is left out too, and each
    // left out is named in a warning of the output's (AddOutputWarning).
    // Reads the pictures' files where their bytes are needed. Throws
    // TOutputError where a picture file cannot be read.
    TOutputPictures(const TModelLook& look, const std::filesystem::path& output, TPicturesGo go,
                    std::string_view format, bool pngJpegOnly);
    TOutputPictures(const TOutputPictures&) = delete;
    TOutputPictures& operator=(const TOutputPictures&) = delete;
    // Removes the files written beside unless Keep was called: an output
    // that failed leaves nothing behind.
    ~TOutputPictures();

    // The picture's as the output has it, or null where it is left out.
    const TOutputPicture* Of(int picture) const;
    // Whether any picture is in the output.
    bool Any() const;

    // Writes the pictures the model held beside the output, each whole or
    // not at all, under a name no file has (or one whose file holds the same
    // bytes): never over a user's file. Throws TOutputError.
    void WriteBeside();
    // The output is in place: the files written beside stay.
    void Keep() { Written_.clear(); }

private:
    std::vector<TOutputPicture> Pictures_;
    std::vector<bool> Had_;   // whether Pictures_[i] is in the output
    std::vector<bool> Write_; // whether Pictures_[i] is written beside
    std::filesystem::path Folder_;
    std::vector<std::filesystem::path> Written_;
};

// The kind of picture `bytes` hold, by their first bytes: "image/png",
// "image/jpeg", or empty.
std::string PictureMime(const std::vector<std::byte>& bytes);
