// krv-convert INPUT OUTPUT [--flat] [--timeout SECONDS] [--memory MB]
// krv-convert --formats
//
// Converts a mesh from any format the Open Asset Import Library reads (OBJ,
// STL, PLY, glTF/GLB, OFF, 3DS, Collada, FBX, ...) or a KRV file into the
// format OUTPUT's extension names: KRV, or any the library writes. The
// library reads in a child process under time and memory limits, so no
// input can crash or hold up the converter. The output is written whole or
// not at all.
#include "ImportProcess.h"
#include "KrvFile.h"
#include "MeshExport.h"
#include "RegularFile.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "krv-convert: %s\n", message.c_str());
    return 1;
}

const char* const usage =
    "usage: krv-convert INPUT OUTPUT [--flat] [--timeout SECONDS] [--memory MB]\n"
    "       krv-convert --formats\n"
    "  OUTPUT's extension chooses the format: .krv, .obj, .stl, .ply, .gltf, .glb, ...\n"
    "  --flat          face normals where the input has none (smooth otherwise)\n"
    "  --timeout S     processor seconds the reading may take (default 600)\n"
    "  --memory MB     memory the reading may use (default 16384)\n"
    "  --formats       list the formats that can be written";

// Whether the file starts with the KRV magic. Throws std::system_error
// for a file that cannot be opened (or is no regular file).
bool isKrv(const std::string& path) {
    const int fd = OpenRegularFile(path);
    char magic[4] = {};
    const bool krv = ::read(fd, magic, 4) == 4 && std::string(magic, 4) == "KRV!";
    ::close(fd);
    return krv;
}

bool unsignedNumber(const std::string& text, std::uint64_t& value) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoull(text);
    return value > 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    TImportOptions options;
    TImportLimits limits;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--flat") {
            options.FlatNormals = true;
        } else if (arg == "--formats") {
            for (const TExportFormat& f : ExportFormats())
                std::printf("%-10s .%-7s %s\n", f.Id.c_str(), f.Extension.c_str(),
                            f.Description.c_str());
            return 0;
        } else if (arg == "--timeout" || arg == "--memory") {
            std::uint64_t value = 0;
            if (i + 1 >= argc || !unsignedNumber(argv[i + 1], value))
                return fail(arg + " takes a whole number above 0\n" + usage);
            ++i;
            if (arg == "--timeout")
                limits.Seconds = unsigned(value);
            else
                limits.MegaBytes = value;
        } else if (arg == "-h" || arg == "--help") {
            return std::puts(usage), 0;
        } else if (arg.rfind("--", 0) == 0) {
            return fail("unknown option " + arg + "\n" + usage);
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 2)
        return fail(std::string("give one input and one output file\n") + usage);
    const std::string& input = files[0];
    const std::string& output = files[1];

    TExportFormat format;
    try {
        format = ExportFormatFor(output);
    } catch (const std::exception& e) {
        return fail("cannot write " + output + ": " + e.what());
    }

    // A progress line once reading has taken more than a second.
    const auto start = std::chrono::steady_clock::now();
    bool progressShown = false;
    options.Progress = [&](float done) {
        if (std::chrono::steady_clock::now() - start < std::chrono::seconds(1))
            return;
        std::fprintf(stderr, "\rReading %s: %3d%%", input.c_str(), int(done * 100));
        progressShown = true;
    };
    options.Finished = [&] {
        if (progressShown)
            std::fputc('\n', stderr);
    };

    TFaceArray faces;
    try {
        if (isKrv(input)) {
            TKrvFile file(input);
            faces = ReadKrv(file);
        } else {
            faces = ImportInChild(input, options, limits);
        }
    } catch (const std::exception& e) {
        return fail("cannot read " + input + ": " + e.what());
    }
    const std::span<const TFace> all(faces.data(), std::size_t(faces.Length()));
    try {
        ExportMesh(all, output, format);
    } catch (const std::system_error& e) {
        return fail("cannot write " + output + ": " + e.code().message());
    } catch (const std::exception& e) {
        return fail("cannot write " + output + ": " + e.what());
    }

    const TBounds b = BoundsOf(all);
    std::printf("%d triangles\n", faces.Length());
    std::printf("bounds: x %g .. %g, y %g .. %g, z %g .. %g\n", double(b.Min[0]), double(b.Max[0]),
                double(b.Min[1]), double(b.Max[1]), double(b.Min[2]), double(b.Max[2]));
    return 0;
}
