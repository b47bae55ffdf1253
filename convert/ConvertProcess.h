#pragma once

#include "convert/MeshExport.h"
#include "convert/MeshImport.h"
#include "formats/ReadLimits.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// What the child process that converts may use (formats/ReadLimits.h).
using TConvertLimits = TReadLimits;

// A conversion that failed: the message after "krv-convert: ", one line of
// at most LineLimit characters, "cannot read INPUT: why" or "cannot write
// OUTPUT: why". Reason() is the why alone.
class TConvertError : public std::runtime_error {
public:
    TConvertError(const std::string& line, std::string reason)
        : std::runtime_error(line), Reason_(std::move(reason)) {}
    const std::string& Reason() const { return Reason_; }

private:
    std::string Reason_;
};

struct TConverted {
    std::uint64_t Faces = 0;
    std::uint64_t Points = 0; // of a point cloud, written as one
    TBounds Bounds;
    // Said of an output that is in place: its folder could not be synced.
    std::vector<std::string> Warnings;
    // Said of the input: it reads, but may not be whole ("it ends without endsolid").
    std::vector<std::string> ReadWarnings;
    // The unit of the input's lengths where it names one ("mm"), and what
    // Model Information tells of it besides its mesh (a CAD file's B-rep).
    std::string Unit;
    std::vector<std::string> About;
};

// One conversion: what is read, and where the faces go.
struct TConvertJob {
    std::filesystem::path Input;
    // The output file and its format, or
    std::filesystem::path Output;
    const TFormatInfo* Format = nullptr;
    // a file (open in the caller) that receives the faces, as
    // model/FacesFile.h says, when Output is empty.
    int FacesFd = -1;
    // The input's look into that file too (model/FacesFile.h).
    bool Look = false;
    TImportOptions Options;
    TConvertLimits Limits;
    // Told the bytes read so far, the input with the files it names, from
    // time to time while the input is read.
    std::function<void(std::uint64_t)> Progress;
};

// Reads the job's input (a KRV file with the viewer's own reader, STL, PLY
// and OBJ with our readers, any other with the Open Asset Import Library)
// and writes its faces, all in a child process under the job's limits, so
// that no input and no fault of the library can take the caller down or
// hold it up. The child dies with its parent, says nothing on the terminal,
// and leaves no core file. Once it begins to put the output in place it
// finishes that even if the caller is killed, and the time limit no longer
// applies. Every way it can fail becomes a TConvertError saying which side
// failed and why: the reader's or writer's own message, a crash, the time
// limit or the memory limit in force, each named. Works whatever the caller
// did with SIGCHLD.
TConverted ConvertInChild(const TConvertJob& job);
