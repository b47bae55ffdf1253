/*
 * Settles for each picture of a model whether an output has it, under what name, and whether its
 * bytes must be written as a new file. The constructor decides all this and writes nothing;
 * WriteBeside then creates the files, and the destructor removes them again unless Keep came
 * first. So a writer constructs the object, names pictures through Of, calls WriteBeside, and
 * calls Keep once its output is in place. Pictures_, Had_ and Write_ run parallel to the look's
 * pictures, so one index serves them all.
 */
#include "formats/LookOutput.h"

#include "files/OutputFile.h"
#include "formats/Formats.h"
#include "formats/LookPictures.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::optional<std::vector<std::byte>> readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    // The extra parentheses round the first argument keep this from being parsed as the
    // declaration of a function.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    const auto* begin = reinterpret_cast<const std::byte*>(bytes.data());
    return std::vector<std::byte>(begin, begin + bytes.size());
}

// The first bytes of a file, enough to tell its kind.
std::vector<std::byte> headOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    char head[8] = {};
    // Eight bytes are as many as the longest mark PictureMime tests, PNG's. A shorter file gives
    // what it has, and one that cannot be opened gives none, so its kind comes out empty.
    in.read(head, sizeof head);
    const auto* begin = reinterpret_cast<const std::byte*>(head);
    return {begin, begin + std::max<std::streamsize>(in.gcount(), 0)};
}

std::string extensionOf(const std::string& mime) {
    return mime == "image/png" ? ".png" : mime == "image/jpeg" ? ".jpg" : "";
}

// A file name made of the picture's name: its last part, letters, digits
// and "-._" kept, anything else a '-'; with the extension of its kind
// where it has none of its own.
std::string fileNameOf(const TLookPicture& picture, const std::string& mime, std::size_t number) {
    std::string name = picture.Name;
    std::replace(name.begin(), name.end(), '\\', '/');
    // Without a '/' find_last_of gives npos, and npos + 1 is 0, so the whole name stays.
    name = name.substr(name.find_last_of('/') + 1);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_')
            c = '-';
    // Leading dots go, so that no name is hidden or is "..". A name of dots alone becomes empty
    // and gets a number below.
    name.erase(0, name.find_first_not_of('.'));
    // Cut at the front, because the extension is at the end.
    if (name.size() > 100)
        name.erase(0, name.size() - 100);
    if (name.empty())
        name = "picture-" + std::to_string(number + 1);
    const std::string extension = extensionOf(mime);
    // "C:\tex\My Wood.PNG" has become "My-Wood.PNG" and stays so; a PNG named "wood" becomes
    // "wood.png", and one named "wood.dat" becomes "wood.dat.png".
    if (!extension.empty() && !IsPictureName(name))
        name += extension;
    return name;
}

// `name` with "-2", "-3", ... before its extension.
std::string numbered(const std::string& name, int n) {
    // "wood.png" with 2 gives "wood-2.png"; without a dot, or with only a leading one, the number
    // goes at the end.
    const std::size_t dot = name.find_last_of('.');
    const std::size_t at = dot == std::string::npos || dot == 0 ? name.size() : dot;
    return name.substr(0, at) + "-" + std::to_string(n) + name.substr(at);
}

// The path that leads from `folder` to `file`, '/' between its parts.
std::string relativePath(const std::filesystem::path& file, const std::filesystem::path& folder) {
    std::error_code error;
    // Both paths are resolved through links first, as lexically_relative compares their text
    // alone. From /a/out to /a/tex/w.png it gives "../tex/w.png".
    const std::filesystem::path from = std::filesystem::weakly_canonical(folder, error);
    const std::filesystem::path to = std::filesystem::weakly_canonical(file, error);
    return to.lexically_relative(from).generic_string();
}

} // namespace

std::string PictureMime(const std::vector<std::byte>& bytes) {
    const auto starts = [&](std::initializer_list<unsigned char> mark) {
        // The size must be tested first: std::equal is given no end for `bytes`.
        return bytes.size() >= mark.size() &&
               std::equal(mark.begin(), mark.end(), bytes.begin(),
                          [](unsigned char m, std::byte b) { return std::byte(m) == b; });
    };
    if (starts({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}))
        return "image/png";
    if (starts({0xFF, 0xD8, 0xFF}))
        return "image/jpeg";
    return {};
}

TOutputPictures::TOutputPictures(const TModelLook& look, const std::filesystem::path& output,
                                 TPicturesGo go, std::string_view format, bool pngJpegOnly)
    : Pictures_(look.Pictures.size()), Had_(look.Pictures.size()),
      Write_(look.Pictures.size()) {
    // The folder is taken from where the output's links lead, since relative names must hold from
    // there. A bare file name has no parent and means ".".
    const std::filesystem::path target = FollowLinks(output);
    Folder_ = target.parent_path().empty() ? "." : target.parent_path();
    const auto leaveOut = [&](const TLookPicture& picture, const std::string& why) {
        AddOutputWarning("the input's picture \"" + picture.Name + "\" is left out: " + why);
    };
    std::vector<std::string> inside; // names given so far, in an output that holds them
    for (std::size_t i = 0; i < look.Pictures.size(); ++i) {
        const TLookPicture& picture = look.Pictures[i];
        TOutputPicture& out = Pictures_[i];
        const bool held = picture.File.empty();
        // A picture without a File should have bytes. PictureFile leaves both empty when it finds
        // nothing, and its Problem then tells why.
        if (held && (picture.Bytes.empty() || !picture.Problem.empty())) {
            leaveOut(picture, picture.Problem.empty() ? "not found" : picture.Problem);
            continue;
        }
        if (held || go == TPicturesGo::Inside) {
            std::optional<std::vector<std::byte>> bytes =
                held ? picture.Bytes : readFile(picture.File);
            if (!bytes) {
                leaveOut(picture, "it cannot be read");
                continue;
            }
            out.Bytes = std::move(*bytes);
            out.Mime = PictureMime(out.Bytes);
        } else {
            // A file that is only named needs no more than its kind, so its first bytes do.
            out.Mime = PictureMime(headOf(picture.File));
        }
        if (pngJpegOnly && out.Mime.empty()) {
            leaveOut(picture, std::string(format) + " holds PNG and JPEG pictures alone");
            out = {};
            continue;
        }
        Had_[i] = true;
        if (!held && go == TPicturesGo::Beside) {
            // The file where it is, by a path the output's readers follow:
            // out of the output's folder only to a picture's name.
            out.Name = relativePath(picture.File, Folder_);
            // A path within the folder, or one that climbs out to a picture's name, is used as it
            // stands and nothing is copied. Any other, such as "../data/wood.dat", falls through:
            // its bytes are read and written beside the output under a new name.
            if (out.Name.rfind("../", 0) != 0 || IsPictureName(out.Name))
                continue;
            std::optional<std::vector<std::byte>> bytes = readFile(picture.File);
            if (!bytes) {
                leaveOut(picture, "it cannot be read");
                out = {};
                // Had_ was set above, so it is taken back here.
                Had_[i] = false;
                continue;
            }
            out.Bytes = std::move(*bytes);
        }
        const std::string name = fileNameOf(picture, out.Mime, i);
        if (go == TPicturesGo::Inside) {
            out.Name = name;
            // Each try starts from the plain name, so a third "wood.png" becomes "wood-3.png" and
            // not "wood-2-3.png".
            for (int n = 2; std::find(inside.begin(), inside.end(), out.Name) != inside.end(); ++n)
                out.Name = numbered(name, n);
            inside.push_back(out.Name);
            continue;
        }
        // Beside: a name no file has, or one whose file holds these bytes.
        Write_[i] = true;
        out.Name = name;
        for (int n = 2;; ++n) {
            // Two of the model's pictures never share a name.
            const bool taken = std::any_of(Pictures_.begin(), Pictures_.begin() + std::ptrdiff_t(i),
                                           [&](const TOutputPicture& p) { return p.Name == out.Name; });
            struct stat st;
            // lstat does not follow links, so a link that leads nowhere still counts as a name in
            // use.
            if (!taken && ::lstat((Folder_ / out.Name).c_str(), &st) != 0 && errno == ENOENT)
                break;
            // The size is compared first, so that only a file of equal length is read. Exporting
            // the same model again thus finds its earlier picture and uses it.
            if (!taken && S_ISREG(st.st_mode) && std::uintmax_t(st.st_size) == out.Bytes.size() &&
                readFile(Folder_ / out.Name) == out.Bytes) {
                // The file was there before, so it is neither written nor listed in Written_, and
                // the destructor cannot remove it.
                Write_[i] = false;
                break;
            }
            out.Name = numbered(name, n);
        }
    }
}

TOutputPictures::~TOutputPictures() {
    for (const std::filesystem::path& file : Written_)
        ::unlink(file.c_str());
}

const TOutputPicture* TOutputPictures::Of(int picture) const {
    // A negative number, as for a material without a picture, gives null like one out of range.
    // The pointer holds as long as this object, since Pictures_ keeps its size after construction.
    return picture >= 0 && std::size_t(picture) < Pictures_.size() && Had_[std::size_t(picture)]
               ? &Pictures_[std::size_t(picture)]
               : nullptr;
}

bool TOutputPictures::Any() const {
    return std::find(Had_.begin(), Had_.end(), true) != Had_.end();
}

void TOutputPictures::WriteBeside() {
    for (std::size_t i = 0; i < Pictures_.size(); ++i) {
        if (!Write_[i])
            continue;
        try {
            TOutputFile file(Folder_ / Pictures_[i].Name);
            file.Write(Pictures_[i].Bytes.data(), Pictures_[i].Bytes.size());
            file.CommitNew();
            // Listed only once it is committed: if a later picture fails, the destructor removes
            // just the files made here.
            Written_.push_back(file.Destination());
        } catch (const TOutputError& e) {
            // The error code is kept and the message gains the picture's name, as the caller was
            // writing another file.
            throw TOutputError(e.code().value(), "its picture " + Pictures_[i].Name +
                                                     " cannot be written beside it: " + e.what());
        }
    }
}
