// krv-convert INPUT OUTPUT.krv [--flat]: any mesh the Open Asset Import
// Library reads (OBJ, STL, PLY, glTF/GLB, OFF, 3DS, Collada, FBX, ...) as a
// KRV file. The output is written whole or not at all.
#include "KrvWriter.h"
#include "MeshImport.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "krv-convert: %s\n", message.c_str());
    return 1;
}

const char* const usage = "usage: krv-convert INPUT OUTPUT.krv [--flat]\n"
                          "  --flat  face normals where the input has none (smooth otherwise)";

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    TImportOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--flat")
            options.FlatNormals = true;
        else if (arg == "-h" || arg == "--help")
            return std::puts(usage), 0;
        else if (arg.rfind("--", 0) == 0)
            return fail("unknown option " + arg + "\n" + usage);
        else
            files.push_back(arg);
    }
    if (files.size() != 2)
        return fail(std::string("give one input and one output file\n") + usage);
    const std::string& input = files[0];
    const std::string& output = files[1];

    // A progress line once reading has taken more than a second.
    const auto start = std::chrono::steady_clock::now();
    bool progressShown = false;
    options.Progress = [&](float done) {
        if (std::chrono::steady_clock::now() - start < std::chrono::seconds(1))
            return;
        std::fprintf(stderr, "\rReading %s: %3d%%", input.c_str(), int(done * 100));
        progressShown = true;
    };

    std::vector<TFace> faces;
    try {
        faces = ImportMesh(input, options);
    } catch (const std::exception& e) {
        if (progressShown)
            std::fputc('\n', stderr);
        return fail("cannot read " + input + ": " + e.what());
    }
    if (progressShown)
        std::fputc('\n', stderr);
    if (faces.size() > std::size_t(INT32_MAX))
        return fail("cannot write " + output + ": " + std::to_string(faces.size()) +
                    " triangles, more than a KRV file holds (2147483647)");
    try {
        WriteKrvFile(output, faces);
    } catch (const std::exception& e) {
        return fail("cannot write " + output + ": " + e.what());
    }

    const TBounds b = BoundsOf(faces);
    std::printf("%zu triangles\n", faces.size());
    std::printf("bounds: x %g .. %g, y %g .. %g, z %g .. %g\n", double(b.Min[0]), double(b.Max[0]),
                double(b.Min[1]), double(b.Max[1]), double(b.Min[2]), double(b.Max[2]));
    return 0;
}
