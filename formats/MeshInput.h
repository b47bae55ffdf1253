#pragma once

#include "files/Readable.h"
#include "files/RegularFile.h"
#include "model/FaceArray.h"
#include "model/ModelLook.h"
#include "model/PointCloud.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

// Our readers of the common mesh formats: STL (binary and text), PLY (text,
// binary little- and big-endian) and OBJ. They give the faces the Open
// Asset Import Library's path gives for the same file (see krv-convert):
// the same count and order, positions, texture coordinates (t = 0 at the
// picture's top) and stored normals to the bit, polygons cut as the library
// cuts them. Where a file has no normals, each corner gets the normalised
// sum of the unit normals of the faces that have a corner at the same
// position, within the same part of the file (an OBJ object or material
// run; the whole of a PLY file); with FlatNormals, its own face's normal.
// A normal of no direction (zero, NaN, infinite) becomes its face's normal.
//
// They are as careful as the KRV reader: no count from a file is trusted
// (memory is reserved only as far as the file's size can hold), every index
// is checked before use, and numbers pass through whatever they are.

// A mesh file our readers cannot read, with the reason in one line, the
// place named where there is one: "line 1234: face refers to vertex 90 of
// 88", "cut short: 3 of 8 vertices present".
class TMeshError : public std::runtime_error {
public:
    // The message made one readable line (Readable): a file's own bytes
    // quoted in it (a NUL, a control byte, a byte that is not UTF-8) are
    // escaped, so nothing on the way cuts it short or prints it raw.
    explicit TMeshError(const std::string& what) : std::runtime_error(Readable(what)) {}
    explicit TMeshError(const char* what) : std::runtime_error(Readable(what)) {}
};

// A file of a kind our reader of its format does not read, which the asset
// library does (a glTF 1.0 file): read through the library instead, as the
// formats it alone reads are.
class TReadByLibrary : public TMeshError {
public:
    using TMeshError::TMeshError;
};

// Why a file that holds points or lines but no faces is not drawn:
// "1,234 points and no faces: nothing to draw".
std::string NothingToDraw(std::uint64_t points, std::uint64_t lines);

// The bytes a reader reads, held in memory or mapped from a file, and what
// the reader tells about its progress.
class TMeshInput {
public:
    virtual ~TMeshInput() = default;
    virtual std::span<const std::byte> Bytes() const = 0;
    // The reader is done with the bytes before `offset`: a mapped file lets
    // go of their pages (they stay in the system's cache).
    virtual void Release(std::uint64_t offset) { (void)offset; }
    // Whether the file shrank while it was read: the bytes past its new end
    // read as zeros.
    virtual bool CutShort() const { return false; }
};

// Bytes in memory.
class TMemoryInput final : public TMeshInput {
public:
    explicit TMemoryInput(std::span<const std::byte> bytes) : Bytes_(bytes) {}
    std::span<const std::byte> Bytes() const override { return Bytes_; }

private:
    std::span<const std::byte> Bytes_;
};

// A regular file, mapped for reading. Throws TFileError. Where the file
// shrinks while it is read, touching the pages past its new end crashes no
// program: they read as zeros, and CutShort says so (one process-wide
// SIGBUS handler, installed with the first mapping, takes care of it).
// However many files are mapped at once: past the handler's table of
// mappings, a file is copied into memory instead.
class TMappedInput final : public TMeshInput {
public:
    explicit TMappedInput(const std::filesystem::path& path);
    ~TMappedInput() override;
    TMappedInput(const TMappedInput&) = delete;
    TMappedInput& operator=(const TMappedInput&) = delete;
    std::span<const std::byte> Bytes() const override { return {Data_, Size_}; }
    void Release(std::uint64_t offset) override;
    bool CutShort() const override;

private:
    const std::byte* Data_ = nullptr;
    std::size_t Size_ = 0;
    std::size_t Released_ = 0;
    int Watch_ = -1; // its slot among the mappings watched for a shrinking file
    bool CopiedShort_ = false; // copied into memory (no slot was free), and shorter than it was
    void copyIn(int fd);
};

struct TReadOptions {
    // Face normals instead of smooth ones where the file has none.
    bool FlatNormals = false;
    // For drawing: where a face's stored normals point against its winding
    // (OBJ, PLY, glTF), its corners turned to follow them, so that lit on
    // both sides it shows lit (model/FaceNormal.h). Off, the faces keep the
    // file's order, as a conversion writes them.
    bool WindingFollowsNormals = false;
    // Threads to parse text on (0: one a processor, up to four), and the
    // least text worth a thread of its own.
    unsigned Threads = 0;
    std::size_t PieceBytes = std::size_t(1) << 20;
    // Set, as the reader goes, to the bytes of the file read so far.
    std::atomic<std::uint64_t>* Progress = nullptr;
    // Asked to stop: the reader throws TMeshError("stopped") soon.
    std::stop_token Stop;
    // Where the files the model names (glTF buffers) are read from, this
    // folder and below (see files/NamedFile.h); empty: none is read.
    std::filesystem::path Folder;
    // Told the size in bytes and the id of each file the model names, once
    // a file, before it is read.
    std::function<void(std::uint64_t, TFileId)> FileOpened;
    // Where not null, given the model's look as its file has it: corner
    // colours, materials and the pictures they name (found in Folder and
    // below, as the files the model names are). Left empty where the file
    // has none, or where it is not asked for.
    TModelLook* Look = nullptr;
    // Where not null, told what the user should know of a file that reads
    // but may not be whole ("it ends without endsolid"), a line each.
    std::vector<std::string>* Warnings = nullptr;
    // Where not null, given the unit of the model's lengths where its file
    // names one, as its symbol ("mm" for a 3MF file's millimetres).
    std::string* Unit = nullptr;
    // Where not null, a file that holds points and no faces (a PLY file
    // of vertices alone) is read as a point cloud into it, with its colours
    // and normals where it has them, and the reader returns no faces.
    TPointCloud* Cloud = nullptr;
};
