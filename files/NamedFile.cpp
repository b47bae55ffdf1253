/*
 * Keeps reads of files a model names inside one folder by comparing resolved paths. A caller gets
 * the folder from FolderOf and hands it to NamedFile, which asks RefusalOf and either throws its
 * reason or returns the joined path. When FolderOf fails, its empty path makes RefusalOf refuse
 * every name.
 */
#include "files/NamedFile.h"

#include "files/Readable.h"
#include "files/RegularFile.h"

#include <cerrno>

namespace {

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

std::filesystem::path FolderOf(const std::filesystem::path& model) {
    std::error_code error;
    const std::filesystem::path path =
        std::filesystem::weakly_canonical(std::filesystem::absolute(model, error), error);
    return error ? std::filesystem::path() : path.parent_path();
}

bool HasUriScheme(std::string_view name) {
    if (name.empty() || !isLetter(name[0]))
        return false;
    for (const char c : name) {
        if (c == ':')
            return true;
        if (!isLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return false;
    }
    return false;
}

// `folder` must be canonical, as FolderOf returns it, since the comparison below is by text.
std::string RefusalOf(const std::filesystem::path& folder, const std::string& name) {
    // The asset library puts the folder before what a file names, so a URL
    // shows as a "://" inside the path.
    if (HasUriScheme(name) || name.find("://") != std::string::npos)
        return "it is not a local file";
    if (folder.empty() || name.empty())
        return "it lies outside the model's folder";
    // An absolute `name` replaces `folder` in the join, so a name already joined to it works too.
    std::error_code error;
    // Links resolved, so a link inside pointing out is caught as well.
    const std::filesystem::path path =
        std::filesystem::weakly_canonical(std::filesystem::absolute(folder / name, error), error);
    // With folder /m/a, "../x.bin" resolves to /m/x.bin; its relative path starts with "..", so it
    // is refused.
    const std::filesystem::path relative = path.lexically_relative(folder);
    if (error || relative.empty() || *relative.begin() == "..")
        return "it lies outside the model's folder";
    return {};
}

std::filesystem::path NamedFile(const std::filesystem::path& folder, const std::string& name) {
    if (const std::string why = RefusalOf(folder, name); !why.empty())
        throw TFileError(EACCES, "refused to read \"" + Readable(name, 100) + "\": " + why);
    return folder / name;
}
