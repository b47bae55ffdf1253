#include "formats/LookPictures.h"

#include "files/NamedFile.h"

#include <algorithm>
#include <cstring>

TLookPicture PictureFile(const std::filesystem::path& folder, const std::string& name) {
    TLookPicture picture;
    picture.Name = name;
    if (const std::string why = RefusalOf(folder, name); !why.empty()) {
        picture.Problem = why;
        return picture;
    }
    picture.File = folder / name;
    std::error_code error;
    if (!std::filesystem::is_regular_file(picture.File, error))
        picture.Problem = "not found";
    return picture;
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
        if (!picture.File.empty() || !p.File.empty())
            return p.File == picture.File && p.Name == picture.Name;
        return p.Name == picture.Name && p.Bytes == picture.Bytes;
    };
    const auto it = std::find_if(look.Pictures.begin(), look.Pictures.end(), same);
    if (it != look.Pictures.end())
        return int(it - look.Pictures.begin());
    look.Pictures.push_back(std::move(picture));
    return int(look.Pictures.size() - 1);
}
