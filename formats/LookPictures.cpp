/*
 * Turns the picture references of a model into records that hold either a file's path or the bytes
 * themselves, and gathers them in the look without repeats. A reference that leads nowhere still
 * gives a record, with the reason in its Problem, so the caller can name it in a message. Finding
 * a file normalises the slashes, lists candidate places in order of preference, and takes the
 * first where a regular file exists.
 */
#include "formats/LookPictures.h"

#include "files/NamedFile.h"
#include "formats/Formats.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <vector>

namespace {

} // namespace

bool IsPictureName(const std::filesystem::path& name) {
    static const char* const extensions[] = {".png", ".jpg", ".jpeg", ".bmp", ".tga", ".gif",
                                             ".tif", ".tiff", ".webp", ".ppm", ".pgm", ".pbm",
                                             ".pnm", ".xpm", ".ico", ".dds", ".ktx"};
    const std::string extension = LowerCase(name.extension().string());
    return std::any_of(std::begin(extensions), std::end(extensions),
                       [&](const char* e) { return extension == e; });
}

namespace {

// The regular file at `path`, or one in its folder whose name differs only
// in letter case (a 3DS file asks for IMAGE1.JPG beside image1.jpg).
std::optional<std::filesystem::path> fileLike(const std::filesystem::path& path) {
    // The error_code overloads keep a missing file or unreadable folder from throwing; either ends
    // as "no such file".
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error))
        return path;
    const std::string wanted = LowerCase(path.filename().string());
    std::filesystem::directory_iterator entries(path.parent_path(), error);
    for (const auto end = std::filesystem::directory_iterator(); !error && entries != end;
         entries.increment(error))
        if (LowerCase(entries->path().filename().string()) == wanted &&
            entries->is_regular_file(error))
            return entries->path();
    return std::nullopt;
}

// A path from another machine: absolute, or from a drive ("C:\work\a.png").
bool fromElsewhere(const std::string& name) {
    // "C:a.png" does not count, as no slash follows the colon. The cast matters because isalpha is
    // undefined for negative chars.
    return (!name.empty() && name[0] == '/') ||
           (name.size() >= 3 && std::isalpha(static_cast<unsigned char>(name[0])) &&
            name[1] == ':' && (name[2] == '/' || name[2] == '\\'));
}

} // namespace

TLookPicture PictureFile(const std::filesystem::path& folder, const std::string& name) {
    TLookPicture picture;
    picture.Name = name;
    const std::string path = PicturePath(name);
    if (folder.empty() || name.empty()) {
        picture.Problem = "it lies outside the model's folder";
        return picture;
    }
    if (!fromElsewhere(name) && (HasUriScheme(name) || name.find("://") != std::string::npos)) {
        picture.Problem = "it is not a local file";
        return picture;
    }
    // Where the path leads from the model's folder (outside it only to a
    // picture file), then its name beside the model: a path from the
    // machine the model was made on finds the picture copied with it.
    std::vector<std::filesystem::path> places;
    if (!fromElsewhere(name)) {
        // The reason set here is provisional: the name beside the model is still tried, and a find
        // there clears it.
        if (RefusalOf(folder, path).empty() || IsPictureName(path))
            places.push_back((folder / path).lexically_normal());
        else
            picture.Problem = "it lies outside the model's folder";
    }
    // For "C:\work\a.png" this is the only candidate, folder/a.png.
    places.push_back(folder / std::filesystem::path(path).filename());
    for (const std::filesystem::path& place : places)
        if (const std::optional<std::filesystem::path> found = fileLike(place)) {
            picture.File = *found;
            picture.Problem.clear();
            return picture;
        }
    if (picture.Problem.empty())
        picture.Problem = "not found";
    return picture;
}

std::string PicturePath(const std::string& name) {
    std::string path = name;
    std::replace(path.begin(), path.end(), '\\', '/');
    // Tests the name as written, so "/maps/a.jpg" keeps its slash while "\maps\a.jpg" becomes
    // "maps/a.jpg". A name of backslashes alone becomes empty.
    if (!name.empty() && name[0] == '\\')
        path.erase(0, path.find_first_not_of('/'));
    return path;
}

TLookPicture HeldPicture(std::string name, std::span<const std::byte> bytes) {
    TLookPicture picture;
    picture.Name = std::move(name);
    picture.Bytes.assign(bytes.begin(), bytes.end());
    if (bytes.empty())
        picture.Problem = "empty";
    return picture;
}

int AddPicture(TModelLook& look, TLookPicture picture) {
    const auto same = [&](const TLookPicture& p) {
        // A file never equals a held picture, since one File is empty. One file under two names
        // stays two entries.
        if (!picture.File.empty() || !p.File.empty())
            return p.File == picture.File && p.Name == picture.Name;
        return p.Name == picture.Name && p.Bytes == picture.Bytes;
    };
    const auto it = std::find_if(look.Pictures.begin(), look.Pictures.end(), same);
    if (it != look.Pictures.end())
        return int(it - look.Pictures.begin());
    // Appending only at the end keeps numbers given out earlier valid.
    look.Pictures.push_back(std::move(picture));
    return int(look.Pictures.size() - 1);
}
