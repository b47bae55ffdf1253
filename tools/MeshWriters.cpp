#include "MeshWriters.h"

#include "CornerIndex.h"
#include "FaceNormal.h"
#include "OutputFile.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// Bytes gathered for the output and handed to it in large writes.
class TBufferedOutput {
public:
    explicit TBufferedOutput(const std::filesystem::path& output) : File_(output) {
        Buffer_.reserve(Block + 4096);
    }
    std::string& Buffer() { return Buffer_; }
    // Hands the bytes gathered on once there are enough of them.
    void Spill() {
        if (Buffer_.size() >= Block)
            flush();
    }
    void Commit() {
        flush();
        File_.Commit();
    }

private:
    static constexpr std::size_t Block = std::size_t(4) << 20;
    void flush() {
        File_.Write(Buffer_);
        Buffer_.clear();
    }
    TOutputFile File_;
    std::string Buffer_;
};

template <class T> void append(std::string& bytes, T value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// A float as text that reads back as the same float: the shortest such
// text, never more than 9 significant digits.
void appendNumber(std::string& text, float value) {
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text += ' ';
    text.append(digits, end);
}

// The library's and these formats' t = 0 is the picture's bottom edge.
float turned(float t) {
    return 1.0f - t;
}

std::array<float, 3> unit(double x, double y, double z) {
    const double length = std::sqrt(x * x + y * y + z * z);
    if (!std::isfinite(length) || length == 0)
        return {0, 0, 0};
    return {float(x / length), float(y / length), float(z / length)};
}

} // namespace

void WriteObj(std::span<const TFace> faces, const std::filesystem::path& output) {
    // A corner bit for bit the same as one shortly before it is not written
    // again: its face names the earlier one, as the viewer's index does. A
    // smooth model's file is then about a third as large, and as quick to read.
    const std::optional<TCornerIndex> index = BuildCornerIndex(faces);
    TBufferedOutput out(output);
    std::string& text = out.Buffer();
    text += "# krv-convert\n";
    std::vector<std::uint64_t> numbers; // the OBJ number of each corner of a batch
    std::uint64_t written = 0;
    for (std::size_t first = 0; first < faces.size(); first += DrawBatchFaces) {
        const std::size_t count = std::min(DrawBatchFaces, faces.size() - first);
        const std::uint32_t* entries = index ? index->Entries(first) : nullptr;
        numbers.resize(3 * count);
        for (std::size_t f = 0; f < count; ++f) {
            std::uint64_t face[3];
            for (std::size_t c = 0; c < 3; ++c) {
                const std::size_t i = 3 * f + c;
                if (entries != nullptr && entries[i] != i) {
                    face[c] = numbers[i] = numbers[entries[i]];
                    continue;
                }
                const TFaceVertex& v = faces[first + f].Vertices[c];
                text += 'v';
                appendNumber(text, v.Position.x);
                appendNumber(text, v.Position.y);
                appendNumber(text, v.Position.z);
                text += "\nvt";
                appendNumber(text, v.TexCoord.s);
                appendNumber(text, turned(v.TexCoord.t));
                text += "\nvn";
                appendNumber(text, v.Normal.x);
                appendNumber(text, v.Normal.y);
                appendNumber(text, v.Normal.z);
                text += '\n';
                face[c] = numbers[i] = ++written;
            }
            text += 'f';
            for (const std::uint64_t n : face) {
                const std::string number = std::to_string(n);
                text += ' ' + number + '/' + number + '/' + number;
            }
            text += '\n';
            out.Spill();
        }
    }
    out.Commit();
}

void WritePly(std::span<const TFace> faces, const std::filesystem::path& output) {
    if (3 * faces.size() > UINT32_MAX)
        throw TOutputError("a PLY file of 32-bit indices holds at most 1431655765 faces");
    TBufferedOutput out(output);
    std::string& bytes = out.Buffer();
    bytes += "ply\nformat binary_little_endian 1.0\ncomment krv-convert\n"
             "element vertex " +
             std::to_string(3 * faces.size()) +
             "\nproperty float x\nproperty float y\nproperty float z\n"
             "property float nx\nproperty float ny\nproperty float nz\n"
             "property float s\nproperty float t\n"
             "element face " +
             std::to_string(faces.size()) +
             "\nproperty list uchar uint vertex_indices\nend_header\n";
    for (const TFace& face : faces) {
        for (TFaceVertex v : face.Vertices) {
            v.TexCoord.t = turned(v.TexCoord.t);
            bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
        }
        out.Spill();
    }
    std::uint32_t corner = 0;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        bytes += char(3);
        for (int c = 0; c < 3; ++c)
            append(bytes, corner++);
        out.Spill();
    }
    out.Commit();
}

void WriteStl(std::span<const TFace> faces, const std::filesystem::path& output) {
    TBufferedOutput out(output);
    std::string& bytes = out.Buffer();
    // A header that does not begin with "solid", which would read as text.
    std::string header = "Binary STL written by krv-convert";
    header.resize(80, '\0');
    bytes += header;
    append(bytes, std::uint32_t(faces.size()));
    for (const TFace& face : faces) {
        const auto& v = face.Vertices;
        std::array<float, 3> n = unit(double(v[0].Normal.x) + v[1].Normal.x + v[2].Normal.x,
                                      double(v[0].Normal.y) + v[1].Normal.y + v[2].Normal.y,
                                      double(v[0].Normal.z) + v[1].Normal.z + v[2].Normal.z);
        if (n == std::array<float, 3>{0, 0, 0})
            n = FaceNormal(face).value_or(n);
        bytes.append(reinterpret_cast<const char*>(n.data()), 12);
        for (const TFaceVertex& corner : v)
            bytes.append(reinterpret_cast<const char*>(&corner.Position), 12);
        append(bytes, std::uint16_t(0));
        out.Spill();
    }
    out.Commit();
}
