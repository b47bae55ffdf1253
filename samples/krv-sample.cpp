// Writes the sample models and picture:
//   krv-sample torus FILE.krv [AROUND ACROSS]   (default 32 x 16 segments)
//   krv-sample torus-ply FILE.ply AROUND ACROSS [colours]
//                                              (binary, colours at its vertices)
//   krv-sample cloud FILE POINTS [colours]     (.ply, .xyz, .pcd or .las)
//   krv-sample ring FILE.krv                  (the torus as ./dev run shows it)
//   krv-sample cube FILE.krv
//   krv-sample checker FILE.ppm [SIZE]          (default 256)
#include "formats/krv/KrvWriter.h"
#include "formats/pcd/Pcd.h"
#include "formats/ply/Ply.h"
#include "formats/xyz/Xyz.h"
#include "samples/SampleModels.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Returns 1 as well as printing, so a branch of main can refuse its arguments with a single return
// statement and the shell sees a failure.
int usage() {
    std::fputs("usage: krv-sample torus FILE.krv [AROUND ACROSS]\n"
               "       krv-sample torus-ply FILE.ply AROUND ACROSS [colours]\n"
               "       krv-sample cloud FILE POINTS [colours]\n"
               "       krv-sample ring FILE.krv\n"
               "       krv-sample cube FILE.krv\n"
               "       krv-sample checker FILE.ppm [SIZE]\n",
               stderr);
    return 1;
}

} // namespace

// Picks one branch by the command word together with the exact argument count, checks the numbers,
// then builds the sample in memory and writes it. Bad usage and exceptions both end in exit code
// 1.
int main(int argc, char** argv) {
    // Past this check argv[1] and argv[2] exist; the later arguments are read only after argc has
    // been tested again.
    if (argc < 3)
        return usage();
    const std::string what = argv[1], file = argv[2];
    try {
        // argc counts the program name, so the short form is 3 and the form with both segment
        // counts is 5. With AROUND alone argc is 4, which matches no branch and ends in the usage
        // text.
        if (what == "torus" && (argc == 3 || argc == 5)) {
            const int around = argc == 5 ? std::stoi(argv[3]) : 32;
            const int across = argc == 5 ? std::stoi(argv[4]) : 16;
            if (around < 3 || across < 3)
                return usage();
            WriteKrvFile(file, MakeTorus(around, across));
        } else if (what == "torus-ply" && (argc == 5 || argc == 6)) {
            const int around = std::stoi(argv[3]), across = std::stoi(argv[4]);
            // A sixth argument has to be exactly "colours", so past this check argc == 6 alone can
            // serve as the colour flag.
            if (around < 3 || across < 3 || (argc == 6 && std::string(argv[5]) != "colours"))
                return usage();
            WriteTorusPly(file, around, across, argc == 6);
        } else if (what == "cloud" && (argc == 4 || argc == 5)) {
            const bool colours = argc == 5 && std::string(argv[4]) == "colours";
            if (argc == 5 && !colours)
                return usage();
            const TPointCloud cloud = MakeCloud(std::stoull(argv[3]), colours);
            // The extension keeps its dot and is compared case-sensitively: "a.ply" matches,
            // "a.PLY" gets the usage text.
            const std::string extension = std::filesystem::path(file).extension().string();
            if (extension == ".ply")
                WritePlyCloud(cloud, file);
            else if (extension == ".xyz")
                WriteXyz(cloud, file);
            else if (extension == ".pcd")
                WritePcd(cloud, file);
            else if (extension == ".las") {
                std::ofstream out(file, std::ios::binary);
                out << LasBytes(cloud, 2, colours ? 3 : 1, 0.001, {500000, 4000000, 100});
                // Flushing here brings out a failed open or a full disk while it can still be
                // reported; the stream's destructor would drop the error silently.
                if (!out.flush())
                    throw std::runtime_error("cannot write " + file);
            } else
                return usage();
        } else if (what == "ring" && argc == 3) {
            WriteKrvFile(file, MakeRing());
        } else if (what == "cube" && argc == 3) {
            WriteKrvFile(file, MakeCube());
        } else if (what == "checker" && (argc == 3 || argc == 4)) {
            const int size = argc == 4 ? std::stoi(argv[3]) : 256;
            // 8 is the smallest size accepted; a smaller one is refused before the file is opened,
            // so an existing file keeps its contents.
            if (size < 8)
                return usage();
            std::ofstream out(file, std::ios::binary);
            out << MakeCheckerPpm(size);
            if (!out.flush())
                throw std::runtime_error("cannot write " + file);
        } else {
            return usage();
        }
    } catch (const std::exception& e) {
        // Also reached when a count is not a number: std::stoi and std::stoull throw exceptions
        // derived from std::exception.
        std::fprintf(stderr, "krv-sample: %s\n", e.what());
        return 1;
    }
    return 0;
}
