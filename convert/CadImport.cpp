// Loads the CAD reader (krv-cad.so, convert/CadReader.cpp) when a CAD file
// is read: from beside the program (a build), or from lib/krv-viewer/modules
// beside the program's bin folder (installed).
#include "convert/CadImport.h"

#include "model/FaceNormal.h"

#include <dlfcn.h>
#include <unistd.h>

#include <string>
#include <system_error>

namespace {

using TEntry = int (*)(const char*, int, TCadModel*, std::string*);

TEntry entry() {
    static TEntry found = [] {
        std::error_code error;
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
        std::string reasons;
        for (const std::filesystem::path& module :
             {self.parent_path() / "krv-cad.so",
              self.parent_path().parent_path() / "lib/krv-viewer/modules/krv-cad.so"}) {
            if (::access(module.c_str(), R_OK) != 0)
                continue;
            if (void* loaded = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL))
                return reinterpret_cast<TEntry>(::dlsym(loaded, "krv_cad_import"));
            if (const char* said = ::dlerror())
                reasons = said;
        }
        if (!reasons.empty())
            throw TImportError("Open CASCADE's reader could not be loaded: " + reasons);
        return TEntry(nullptr);
    }();
    return found;
}

} // namespace

TCadModel ImportCad(const std::filesystem::path& input, TMeshFormat format) {
    const TEntry read = entry();
    if (read == nullptr)
        throw TImportError(
            "Open CASCADE's reader (krv-cad.so) is not installed beside krv-convert");
    TCadModel model;
    std::string error;
    if (read(input.c_str(), int(format), &model, &error) != 0)
        throw TImportError(error);
    // Where a surface has no normal (a cone's apex), its triangle's own.
    GiveNormalsDirection(model.Faces);
    return model;
}
