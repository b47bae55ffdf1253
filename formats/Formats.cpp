/*
 * Answers what format a file is in and runs the reader for it, both from one constant table. A
 * file's first bytes and name select a row, FormatInfo finds that row again from the format's
 * value, and the row's function pointers lead to the reader or writer. ReadMesh wraps the reader:
 * text with CR line ends is first converted in a copy, input that shrank during the reading is
 * reported as such, and a cloud without a drawable point is refused. The table is constant, so
 * pointers and references to its rows stay good once handed out.
 */
#include "formats/Formats.h"

#include "formats/3ds/ThreeDs.h"
#include "formats/3mf/ThreeMf.h"
#include "formats/collada/Collada.h"
#include "formats/gltf/Gltf.h"
#include "formats/krv/KrvWriter.h"
#include "formats/las/Las.h"
#include "formats/obj/Obj.h"
#include "formats/pcd/Pcd.h"
#include "formats/ply/Ply.h"
#include "formats/stl/Stl.h"
#include "formats/vrml/Vrml.h"
#include "formats/x3d/X3d.h"
#include "formats/xyz/Xyz.h"

#include "files/RegularFile.h"
#include "formats/ReadLimits.h"
#include "model/PointCloud.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace {

using TFaces = std::span<const TFace>;
using TPath = std::filesystem::path;

// Writers of ours, as the table calls them.
void writeKrv(TFaces faces, const TPath& output, const TWriteOptions&) {
    // WriteKrvFile takes the output first; this puts its arguments in the order TWriteFunction
    // asks for.
    WriteKrvFile(output, faces);
}
void writePly(TFaces faces, const TPath& output, const TWriteOptions& options) {
    WritePly(faces, output, options.Look);
}
void writeStl(TFaces faces, const TPath& output, const TWriteOptions&) {
    WriteStl(faces, output);
}
void writeObj(TFaces faces, const TPath& output, const TWriteOptions& options) {
    WriteObj(faces, output, options.Look);
}
void writeGltf(TFaces faces, const TPath& output, const TWriteOptions& options) {
    // The flag is what parts this from writeGlb: false here, true there. Of the writers in the
    // table, only these two are handed Keep.
    WriteGltf(faces, output, false, options.Keep, options.Look);
}
void writeGlb(TFaces faces, const TPath& output, const TWriteOptions& options) {
    WriteGltf(faces, output, true, options.Keep, options.Look);
}
void writeCollada(TFaces faces, const TPath& output, const TWriteOptions& options) {
    WriteCollada(faces, output, options.Look);
}
void writeX3d(TFaces faces, const TPath& output, const TWriteOptions& options) {
    WriteX3d(faces, output, options.Look);
}
void writeThreeMf(TFaces faces, const TPath& output, const TWriteOptions& options) {
    WriteThreeMf(faces, output, options.Look);
}
void writeThreeDs(TFaces faces, const TPath& output, const TWriteOptions& options) {
    WriteThreeDs(faces, output, options.Look);
}

constexpr TCodec None = TCodec::None, Ours = TCodec::Ours, Library = TCodec::Library,
                 Cad = TCodec::Cad;

// In the order files are told apart: the first whose magic or extension a
// file has is its format. The README's table of formats is a copy of this.
// clang-format off
const TFormatInfo Formats[] = {
    //  format               name       description                                    extension magic
    //  reader   writer   read     write         desktop type              opened by     non-finite empty
    {TMeshFormat::Krv,     "KRV",     "Keyed Raw Vertices",                          "krv",  {"KRV!"},
     Ours,    Ours,    nullptr, writeKrv,     "model/x-krv",            "KRV Viewer",  true,  true, {}, nullptr},
    {TMeshFormat::Ply,     "PLY",     "Stanford Polygon Library (binary)",           "ply",  {"ply\n", "ply\r"},
     Ours,    Ours,    ReadPly, writePly,     "model/x-ply",            "MeshLab",     true,  false, {}, WritePlyCloud},
    {TMeshFormat::Stl,     "STL",     "Stereolithography (binary)",                  "stl",  {},
     Ours,    Ours,    ReadStl, writeStl,     "model/stl",              "PrusaSlicer", true,  false, {}, nullptr},
    {TMeshFormat::Obj,     "OBJ",     "Wavefront OBJ format without material file",  "obj",  {},
     Ours,    Ours,    ReadObj, writeObj,     "model/obj",              "PrusaSlicer", false, false, {}, nullptr},
    {TMeshFormat::Gltf,    "glTF",    "GL Transmission Format v. 2",                 "gltf", {},
     Ours,    Ours,    ReadGltf, writeGltf,   "model/gltf+json",        "f3d",         false, true, {}, nullptr},
    {TMeshFormat::Glb,     "GLB",     "GL Transmission Format v. 2 (binary)",        "glb",  {"glTF"},
     Ours,    Ours,    ReadGltf, writeGlb,    "model/gltf-binary",      "f3d",         false, true, {}, nullptr},
    {TMeshFormat::Collada, "Collada", "COLLADA - Digital Asset Exchange Schema",     "dae",  {},
     Library, Ours,    nullptr, writeCollada, "model/vnd.collada+xml",  "MeshLab",     false, false, {}, nullptr},
    {TMeshFormat::ThreeDs, "3DS",     "Autodesk 3DS (legacy)",                       "3ds",  {},
     Library, Ours,    nullptr, writeThreeDs, "image/x-3ds",            "MeshLab",     false, false, {}, nullptr},
    {TMeshFormat::X3d,     "X3D",     "Extensible 3D",                               "x3d",  {},
     Library, Ours,    nullptr, writeX3d,     "",                       "MeshLab",     false, false, {}, nullptr},
    {TMeshFormat::ThreeMf, "3MF",     "The 3MF-File-Format",                         "3mf",  {},
     Ours,    Ours,    ReadThreeMf, writeThreeMf, "model/3mf",              "PrusaSlicer", false, false, {}, nullptr},
    {TMeshFormat::Off,     "OFF",     "Object File Format",                          "off",  {},
     Library, None,    nullptr, nullptr,      "model/x-off",            "",            false, false, {}, nullptr},
    {TMeshFormat::Vrml,    "VRML",    "Virtual Reality Modeling Language 2.0",       "wrl",  {"#VRML V2.0"},
     Ours,    None,    ReadVrml, nullptr,     "model/vrml",             "",            false, false, {"wrz"}, nullptr},
    {TMeshFormat::Xyz,     "XYZ",     "Points as text (x y z, colours, normals)",    "xyz",  {},
     Ours,    None,    ReadXyz, nullptr,      "application/x-xyz",      "",            false, false,
     {"pts", "txt", "csv"}, WriteXyz},
    {TMeshFormat::Pcd,     "PCD",     "Point Cloud Library's points (binary)",       "pcd",  {"# .PCD", "VERSION"},
     Ours,    None,    ReadPcd, nullptr,      "model/x-pcd",            "",            true,  false, {}, WritePcd},
    {TMeshFormat::Las,     "LAS",     "ASPRS LAS survey points",                     "las",  {"LASF"},
     Ours,    None,    ReadLas, nullptr,      "application/vnd.las",    "",            false, false, {"laz"}, nullptr},
    {TMeshFormat::Step,    "STEP",    "ISO 10303-21 STEP (AP203, AP214, AP242)",     "step", {"ISO-10303-21;"},
     Cad,     None,    nullptr, nullptr,      "model/step",             "",            false, false, {"stp"}, nullptr},
    {TMeshFormat::Iges,    "IGES",    "Initial Graphics Exchange Specification",     "iges", {},
     Cad,     None,    nullptr, nullptr,      "model/iges",             "",            false, false, {"igs"}, nullptr},
    {TMeshFormat::Brep,    "BREP",    "Open CASCADE boundary representation",        "brep", {"DBRep_DrawableShape"},
     Cad,     None,    nullptr, nullptr,      "",                       "",            false, false, {}, nullptr},
};
// clang-format on

// A file of no format in the table, which the library may still know.
// clang-format off
const TFormatInfo Other = {TMeshFormat::Other, "other", "", "", {},
                           Library, None, nullptr, nullptr, "", "", false, false, {}, nullptr};
// clang-format on

bool startsWith(std::span<const std::byte> bytes, std::string_view text) {
    // Rows without magic bytes, or with only one, leave the rest of Magic empty. An empty text
    // would be a prefix of any file, so without the first test the first such row would claim
    // everything. The size is compared before the bytes, so a short file is not read past its end.
    return !text.empty() && bytes.size() >= text.size() &&
           std::memcmp(bytes.data(), text.data(), text.size()) == 0;
}

} // namespace

std::span<const TFormatInfo> MeshFormats() {
    return Formats;
}

bool StandsOnZ(TMeshFormat format) {
    return format == TMeshFormat::ThreeMf || format == TMeshFormat::Las || IsCadFormat(format);
}

const TFormatInfo& FormatInfo(TMeshFormat format) {
    // Searched by value, not indexed by it, so the rows can stand in the order detection needs
    // whatever the order of the enumeration.
    for (const TFormatInfo& info : Formats)
        if (info.Format == format)
            return info;
    return Other;
}

std::string LowerCase(std::string_view text) {
    std::string lower(text);
    // Only the 26 ASCII letters change; the bytes of UTF-8 letters beyond them stay as they are,
    // so such names keep their accents and their length.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return lower;
}

const TFormatInfo* FormatOfExtension(const std::filesystem::path& name) {
    const std::string extension = LowerCase(name.extension().string());
    // The extension comes with its dot, so this turns away both a name without one and a name that
    // ends in a bare dot. The first would make substr(1) below throw; the second would leave an
    // empty text, which equals the unused entries of MoreExtensions and would name the first row.
    if (extension.size() < 2)
        return nullptr;
    // Both the written extension and the further ones count: "scan.PTS" becomes ".pts" and finds
    // the XYZ row through MoreExtensions.
    for (const TFormatInfo& info : Formats)
        if (extension.substr(1) == info.Extension ||
            std::find(std::begin(info.MoreExtensions), std::end(info.MoreExtensions),
                      extension.substr(1)) != std::end(info.MoreExtensions))
            return &info;
    return nullptr;
}

TMeshFormat MeshFormatOf(std::span<const std::byte> start, const std::filesystem::path& name) {
    const TFormatInfo* named = FormatOfExtension(name);
    // Text formats may begin with a UTF-8 byte-order mark.
    if (startsWith(start, "\xEF\xBB\xBF"))
        start = start.subspan(3);
    // A row wins by extension or by magic, whichever row comes first, so the order of the table
    // settles a conflict. A file "a.stl" that starts with "ply" and a line feed is PLY, as that
    // row stands above STL; "a.ply" that starts with "glTF" is PLY too, for the same reason.
    // Comparing addresses works because FormatOfExtension points into this same table.
    for (const TFormatInfo& info : Formats)
        if (&info == named || startsWith(start, info.Magic[0]) || startsWith(start, info.Magic[1]))
            return info.Format;
    return TMeshFormat::Other;
}

TMeshFormat FormatOfFile(const std::filesystem::path& path) {
    const int fd = OpenRegularFile(path);
    std::byte start[8] = {};
    const ssize_t n = ::read(fd, start, sizeof start);
    ::close(fd);
    // A failed read gives -1, taken here as no bytes at all; as with an empty file, the name's
    // extension alone then decides.
    return MeshFormatOf({start, std::size_t(std::max<ssize_t>(n, 0))}, path);
}

namespace {

// How much of a text file ends its lines with CR alone (old Mac files, which
// the library reads): none, or up to where (its end, or a PLY's binary data).
std::size_t oldMacLines(TMeshFormat format, std::span<const std::byte> bytes) {
    // Judged by the first 64 KiB alone: at least one CR and no LF there. A file with CR LF line
    // ends therefore gives 0 and is read as it stands.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::string_view start = text.substr(0, 1 << 16);
    if (start.find('\r') == std::string_view::npos || start.find('\n') != std::string_view::npos)
        return 0;
    // The byte-order mark is skipped only for looking at the first word. The lengths returned
    // count from the start of the file, mark included, as ReadMesh applies them to all its bytes.
    const std::string_view body = start.substr(start.starts_with("\xEF\xBB\xBF") ? 3 : 0);
    if (format == TMeshFormat::Obj)
        return text.size();
    // Only an STL that begins with "solid" after blanks counts as text. In a binary one a byte
    // equal to CR is part of a number, and replacing it would change the model.
    if (format == TMeshFormat::Stl)
        return body.find_first_not_of(" \t\r") != std::string_view::npos &&
                       body.substr(body.find_first_not_of(" \t\r")).starts_with("solid")
                   ? text.size()
                   : 0;
    // Searched for in the whole file, as a header may run past the 64 KiB looked at above.
    if (format == TMeshFormat::Ply && body.starts_with("ply\r")) {
        // The header, and the data where it is text.
        const std::size_t end = text.find("end_header\r");
        if (end == std::string_view::npos)
            return text.size();
        // The format line is looked for only before the header's end, so data that happens to hold
        // the same words has no say. The 11 is the length of "end_header" with its CR: found at
        // byte 120, it gives 131, and the binary data from there on stays untouched.
        return text.substr(0, end).find("format ascii") != std::string_view::npos ? text.size()
                                                                                  : end + 11;
    }
    return 0;
}

} // namespace

namespace {

// Refuses a cloud read alone whose points lie nowhere: none at a finite
// position (every coordinate NaN or infinite) leaves nothing to frame or draw.
TFaceArray withPointsSomewhere(TFaceArray faces, const TReadOptions& options) {
    const auto finite = [](const TPoint3& p) {
        return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
    };
    // Looked for until one is found: at once, in a cloud worth drawing.
    const auto nowhere = [&](const TGrowingArray<TPoint3>& points) {
        // True for an array without points as well, so a cloud that has no LineEnds is judged by
        // its Positions alone.
        return std::none_of(points.data(), points.data() + points.size(), finite);
    };
    // A mesh with faces passes whatever its cloud holds, and so does a cloud with no points at
    // all: only points that are there but cannot be placed are refused. The null test has to come
    // before the cloud is looked into.
    if (faces.empty() && options.Cloud != nullptr && !options.Cloud->Empty() &&
        nowhere(options.Cloud->Positions) && nowhere(options.Cloud->LineEnds))
        throw TMeshError(WithThousands(options.Cloud->Size()) +
                         (options.Cloud->Size() == 1 ? " point" : " points") +
                         ", none of them at a finite position: nothing to draw");
    return faces;
}

} // namespace

TFaceArray ReadMesh(TMeshFormat format, TMeshInput& input, const TReadOptions& options) {
    const TFormatInfo& info = FormatInfo(format);
    // Tests the pointer and not Reader, since KRV's row says Ours and yet has no Read. Formats of
    // the library and of CAD, and Other, end here too.
    if (info.Read == nullptr)
        throw TMeshError("not a format our readers read");
    if (const std::size_t lines = oldMacLines(format, input.Bytes())) {
        // Read from a copy whose lines end as the readers expect.
        std::vector<std::byte> copy(input.Bytes().begin(), input.Bytes().end());
        // One byte for one byte, so the length and the place of any binary data after the text
        // stay the same.
        std::replace(copy.begin(), copy.begin() + std::ptrdiff_t(lines), std::byte('\r'),
                     std::byte('\n'));
        // Asked after the copy is made: a file that shrank during the copying has left zeros in
        // it, while one that shrinks later can no longer harm the copy.
        if (input.CutShort())
            throw TMeshError("cut short while it was read");
        TMemoryInput converted(copy);
        return withPointsSomewhere(info.Read(converted, options), options);
    }
    // A file that shrank meanwhile reads as zeros past its new end: what
    // the reader made of them is not the file's fault.
    const auto cutShort = [] { return TMeshError("cut short while it was read"); };
    TFaceArray faces;
    try {
        faces = info.Read(input, options);
    } catch (...) {
        // Zeros past the new end may have made the reader fail with an error about the file's
        // content, which would mislead; the cut is told instead. Otherwise the bare throw passes
        // the reader's own exception on with its type kept, std::bad_alloc included.
        if (input.CutShort())
            throw cutShort();
        throw;
    }
    // A reader may also accept the zeros and return faces, so success is checked as well. This
    // comes before the look at the points, so that a shrunken file is not blamed for having none
    // to draw.
    if (input.CutShort())
        throw cutShort();
    return withPointsSomewhere(std::move(faces), options);
}
