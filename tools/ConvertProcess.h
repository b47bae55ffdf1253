#pragma once

#include "MeshExport.h"
#include "MeshImport.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>

// What the child process that converts may use. Where a figure is 0 it
// follows the size of what it reads (the input and every file the input
// names), so small files end soon and large ones still convert.
struct TConvertLimits {
    unsigned Seconds = 0;        // wall-clock time, and processor time
    std::uint64_t MegaBytes = 0; // address space, as the system counts it
};

// The limits for `bytes` of input: 10 s and 1536 MB, plus 1 s for every 8 MB
// and 6 MB for every MB read.
unsigned DefaultSeconds(std::uint64_t bytes);
std::uint64_t DefaultMegaBytes(std::uint64_t bytes);

// A conversion that failed: the message after "krv-convert: ", one line,
// "cannot read INPUT: why" or "cannot write OUTPUT: why".
class TConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TConverted {
    std::uint64_t Faces = 0;
    TBounds Bounds;
};

// Reads `input` (a KRV file with the viewer's own reader, any other with
// the Open Asset Import Library) and writes `output` in `format`, all in a
// child process under `limits`, so that no input and no fault of the
// library can take the caller down or hold it up. The child dies with its
// parent, says nothing on the terminal, and leaves no core file. Every way
// it can fail becomes a TConvertError saying which side failed and why: the
// reader's or writer's own message (cut to a readable length), a crash, the
// time limit or the memory limit, each named. Works whatever the caller did
// with SIGCHLD.
TConverted ConvertInChild(const std::filesystem::path& input, const std::filesystem::path& output,
                          const TExportFormat& format, const TImportOptions& options,
                          const TConvertLimits& limits);
