#pragma once

#include "FaceArray.h"
#include "MeshImport.h"

#include <cstdint>
#include <filesystem>

// What a child process that reads a mesh may use.
struct TImportLimits {
    // Processor time; the wall-clock time allowed is three times this.
    unsigned Seconds = 600;
    // Address space, as the system counts it for the process.
    std::uint64_t MegaBytes = 16384;
};

// ImportMesh in a child process of its own, under `limits`, so no input can
// take the calling program down or hold it up: the faces come back through
// a pipe. Every way the child can fail becomes a TImportError that says
// which: the importer's own error, a signal (a crash, an abort), the time
// limit, the memory limit, or its output cut short. The child leaves no core
// file. `options.Progress` is called in the child.
TFaceArray ImportInChild(const std::filesystem::path& input, const TImportOptions& options,
                         const TImportLimits& limits);
