// krv-convert INPUT OUTPUT [--flat] [--timeout SECONDS] [--memory MB]
// krv-convert --formats
//
// Converts a mesh from any format the Open Asset Import Library reads (OBJ,
// STL, PLY, glTF/GLB, OFF, 3DS, Collada, FBX, ...) or a KRV file into the
// format OUTPUT's extension names: KRV, glTF, or another the library writes
// and reads back. A point cloud (PLY vertices alone, XYZ, PCD, LAS) is
// written as PLY, XYZ or PCD. The work is done in a child process under time and memory
// limits that follow the input's size, so no input can crash or hold up the
// converter. The output is written whole or not at all, and only where a
// regular file may go. Every failure is one line on standard error.
#include "convert/ConvertProcess.h"
#include "files/OutputFile.h"
#include "files/Readable.h"
#include "model/FacesFile.h"
#include "model/HeapPages.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <csignal>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Prints one line on standard error; returns the exit code of a failure.
int printFailure(const std::string& message) {
    std::fprintf(stderr, "krv-convert: %s\n", message.c_str());
    return 1;
}

const char* const usage =
    "usage: krv-convert INPUT OUTPUT [--flat] [--timeout SECONDS] [--memory MB]\n"
    "       krv-convert --formats\n"
    "  OUTPUT's extension chooses the format: .krv, .gltf, .glb, .obj, .stl, .ply, ...\n"
    "  --flat          face normals where the input has none (smooth otherwise)\n"
    "  --timeout S     processor seconds the conversion may use (default: 10, and\n"
    "                  1 more for every 8 MB of input, with the files it names;\n"
    "                  four times as long on the clock for a read that waits)\n"
    "  --memory MB     memory the conversion may use (default: 1536, and 6 more\n"
    "                  for every MB of input)\n"
    "  --formats       list the formats that can be written, and say how each\n"
    "                  format is read\n"
    "  -h, --help      show this\n"
    "  --version       print the version";

bool unsignedNumber(const std::string& text, std::uint64_t& value) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoull(text);
    return value > 0;
}

// The formats written, and who reads each.
void printFormats() {
    std::puts("Written:");
    std::string ours, library, cad;
    for (const TFormatInfo& f : MeshFormats()) {
        if (f.Writer != TCodec::None || f.WriteCloud != nullptr)
            std::printf(".%-7s %s%s\n", std::string(f.Extension).c_str(),
                        std::string(f.Description).c_str(),
                        f.Writer == TCodec::None ? ", point clouds only" : "");
        std::string& readers = f.Reader == TCodec::Ours ? ours : f.Reader == TCodec::Cad ? cad : library;
        readers += (readers.empty() ? "" : ", ") + std::string(f.Name);
    }
    std::printf("Read with krv-convert's own readers: %s.\n"
                "Read with the Open Asset Import Library: %s, and every other format it knows.\n"
                "Read with Open CASCADE (tessellated): %s.\n",
                ours.c_str(), library.c_str(), cad.c_str());
}

} // namespace

// For the viewer and krv-render: reads INPUT into the file open as `fd`,
// as model/FacesFile.h describes.
int readIntoFile(const std::string& input, int fd, bool look, const TImportOptions& options,
                 const TConvertLimits& limits) {
    // Ends with the program that asked for the faces, however that ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1)
        return 1;
    TConvertJob job;
    job.Input = input;
    job.FacesFd = fd;
    job.Look = look;
    job.Options = options;
    job.Limits = limits;
    job.Progress = [](std::uint64_t bytes) {
        std::printf("%s%llu\n", std::string(ProgressWord).c_str(),
                    static_cast<unsigned long long>(bytes));
        std::fflush(stdout);
    };
    try {
        const TConverted converted = ConvertInChild(job);
        if (!converted.Unit.empty())
            std::printf("%s%s\n", std::string(UnitWord).c_str(), converted.Unit.c_str());
        for (const std::string& line : converted.About)
            std::printf("%s%s\n", std::string(AboutWord).c_str(), line.c_str());
        std::fflush(stdout);
        return 0;
    } catch (const TConvertError& e) {
        std::fprintf(stderr, "%s\n", e.Reason().c_str());
        return 1;
    }
}

int main(int argc, char** argv) {
    UseLargeHeapPages(argv);
    std::vector<std::string> files;
    TImportOptions options;
    TConvertLimits limits;
    int facesFd = -1;
    bool look = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--flat") {
            options.FlatNormals = true;
        } else if (arg == "--library-reader") {
            options.LibraryOnly = true;    // for comparing the readers; not in the usage
        } else if (arg == FacesFdOption) { // the viewer's and krv-render's; not in the usage
            struct stat st;
            const std::optional<int> fd = i + 1 < argc ? FacesFdOf(argv[++i]) : std::nullopt;
            if (!fd || ::fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode))
                return printFailure(arg + " takes the number of an open file from 3 on");
            facesFd = *fd;
        } else if (arg == LookOption) { // with --faces-fd; not in the usage
            look = true;
        } else if (arg == "--formats") {
            printFormats();
            return 0;
        } else if (arg == "--timeout" || arg == "--memory") {
            std::uint64_t value = 0;
            if (i + 1 >= argc || !unsignedNumber(argv[i + 1], value))
                return printFailure(arg + " takes a whole number above 0\n" + usage);
            ++i;
            if (arg == "--timeout")
                limits.Seconds = unsigned(value);
            else
                limits.MegaBytes = value;
        } else if (arg == "-h" || arg == "--help") {
            return std::puts(usage), 0;
        } else if (arg == "--version") {
            return std::puts("krv-convert " KRV_VERSION), 0;
        } else if (arg.rfind("--", 0) == 0) {
            return printFailure("unknown option " + Readable(arg) + "\n" + usage);
        } else {
            files.push_back(arg);
        }
    }
    if (facesFd >= 0 && files.size() == 1)
        return readIntoFile(files[0], facesFd, look, options, limits);
    if (files.size() != 2)
        return printFailure(std::string("give one input and one output file\n") + usage);
    const std::string& input = files[0];
    const std::string& output = files[1];

    // Before anything is read: a format for the output, and a place where
    // a file may go.
    TConvertJob job;
    job.Input = input;
    job.Output = output;
    job.Options = options;
    job.Limits = limits;
    try {
        job.Format = &ExportFormatFor(output);
        CheckOutputPath(output);
        CheckNotInput(input, output);
    } catch (const std::exception& e) {
        return printFailure(MessageLine("cannot write ", output, e.what(), LineLimit - 13));
    }

    TConverted converted;
    try {
        converted = ConvertInChild(job);
    } catch (const TConvertError& e) {
        return printFailure(e.what());
    }
    std::vector<std::string> warnings = converted.Warnings;
    std::sort(warnings.begin(), warnings.end());
    warnings.erase(std::unique(warnings.begin(), warnings.end()), warnings.end());
    for (const std::string& warning : warnings)
        printFailure(MessageLine("warning: ", output, warning, LineLimit - 13));
    for (const std::string& warning : converted.ReadWarnings)
        printFailure(MessageLine("warning: ", input, warning, LineLimit - 13));
    const TBounds& b = converted.Bounds;
    if (converted.Points != 0)
        std::printf("%llu points\n", static_cast<unsigned long long>(converted.Points));
    else
        std::printf("%llu triangles\n", static_cast<unsigned long long>(converted.Faces));
    if (converted.Faces == 0 && converted.Points == 0)
        return std::puts("bounds: none"), 0;
    std::printf("bounds: x %g .. %g, y %g .. %g, z %g .. %g\n", double(b.Min[0]), double(b.Max[0]),
                double(b.Min[1]), double(b.Max[1]), double(b.Min[2]), double(b.Max[2]));
    return 0;
}
