// 3MF files: a zip archive (libzip, made in memory) holding the package's
// content types, its relationship to the model, and the model part: one
// object whose vertices are the model's distinct positions (3MF keeps
// positions only, so a closed surface stays closed for the slicers that
// read it) and whose triangles name them.
#include "formats/3mf/ThreeMf.h"

#include "formats/LookOutput.h"
#include "formats/MeshOutput.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr std::string_view ContentTypes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
    " <Default Extension=\"rels\" "
    "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
    " <Default Extension=\"model\" "
    "ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/>\n";
constexpr std::string_view PictureTypes =
    " <Default Extension=\"png\" ContentType=\"image/png\"/>\n"
    " <Default Extension=\"jpg\" ContentType=\"image/jpeg\"/>\n"
    " <Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/>\n";

constexpr std::string_view Relationships =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
    " <Relationship Target=\"/3D/3DModel.model\" Id=\"rel0\" "
    "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>\n"
    "</Relationships>\n";

// Text written into room made beforehand.
class TText {
public:
    explicit TText(char* at) : At_(at) {}
    void Put(std::string_view piece) {
        std::memcpy(At_, piece.data(), piece.size());
        At_ += piece.size();
    }
    // The shortest text that reads back as the same float.
    void Put(float value) { At_ = std::to_chars(At_, At_ + 32, value).ptr; }
    void Put(std::uint32_t value) { At_ = std::to_chars(At_, At_ + 16, value).ptr; }
    char* At() const { return At_; }

private:
    char* At_;
};

constexpr std::string_view Head =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<model unit=\"millimeter\" xml:lang=\"en-US\" "
    "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n"
    "<metadata name=\"Application\">krv-convert</metadata>\n"
    "<resources>\n";
constexpr std::string_view ObjectHead = "<object id=\"1\" type=\"model\">\n"
                                        "<mesh>\n"
                                        "<vertices>\n";
// With colours: the materials extension's namespace, and the colour group
// the triangles' corners name.
constexpr std::string_view MaterialsNamespace =
    " xmlns:m=\"http://schemas.microsoft.com/3dmanufacturing/material/2015/02\">";
constexpr std::string_view Middle = "</vertices>\n<triangles>\n";
constexpr std::string_view Tail = "</triangles>\n</mesh>\n</object>\n</resources>\n"
                                  "<build>\n<item objectid=\"1\"/>\n</build>\n</model>\n";
// The longest a line can be (a triangle with its corners' colours).
constexpr std::size_t LongestLine = 40 + 3 * 32 + 30 + 3 * 16;

// The pictures of the look's materials in texture groups: a texture and a
// group of its faces' texture coordinates (each distinct one once, v = 0
// at the picture's bottom) for each picture.
struct TTextureGroups {
    std::string Resources;              // their XML
    std::vector<std::uint32_t> GroupOf; // each face's group id, or 0; empty where none has one
    std::vector<std::uint32_t> Of;      // each corner's number in its face's group
    std::vector<std::pair<std::string, const TOutputPicture*>> Parts; // archive entries
    bool ColourLeftOut = false; // a face with a picture had a colour besides
};

TTextureGroups textureGroups(std::span<const TFace> faces, const TModelLook& look,
                             std::span<const TCornerColour> colours,
                             const TOutputPictures& pictures) {
    TTextureGroups groups;
    // Ids after the object's (1) and the colour group's (2): texture 3 and
    // its group 4, and so on.
    std::vector<std::uint32_t> groupOf(look.Pictures.size(), 0);
    std::vector<std::unordered_map<std::uint64_t, std::uint32_t>> numbers;
    std::vector<std::string> coords;
    ForEachRun(
        look, 0, faces.size(), [&](std::size_t first, std::size_t count, const TMaterial* m) {
            const TOutputPicture* picture = m == nullptr ? nullptr : pictures.Of(m->Picture);
            if (picture == nullptr)
                return;
            std::uint32_t& id = groupOf[std::size_t(m->Picture)];
            if (id == 0) {
                id = std::uint32_t(4 + 2 * numbers.size());
                numbers.emplace_back();
                coords.emplace_back();
                const std::string path = "3D/Textures/" + picture->Name;
                groups.Resources += "<m:texture2d id=\"" + std::to_string(id - 1) + "\" path=\"/" +
                                    XmlText(path) + "\" contenttype=\"" + picture->Mime + "\"/>\n";
                groups.Parts.emplace_back(path, picture);
            }
            const std::size_t g = (id - 4) / 2;
            if (groups.GroupOf.empty()) {
                groups.GroupOf.assign(faces.size(), 0);
                groups.Of.assign(3 * faces.size(), 0);
            }
            for (std::size_t f = first; f < first + count; ++f) {
                groups.GroupOf[f] = id;
                for (int c = 0; c < 3; ++c) {
                    const TFaceVertex v = TurnedCorner(faces[f], c);
                    std::uint64_t key;
                    std::memcpy(&key, &v.TexCoord, 8);
                    const auto [it, added] =
                        numbers[g].try_emplace(key, std::uint32_t(numbers[g].size()));
                    if (added) {
                        char line[96];
                        TText text(line);
                        text.Put("<m:tex2coord u=\"");
                        text.Put(v.TexCoord.s);
                        text.Put("\" v=\"");
                        text.Put(v.TexCoord.t);
                        text.Put("\"/>\n");
                        coords[g].append(line, text.At());
                    }
                    groups.Of[3 * f + std::size_t(c)] = it->second;
                    if (!colours.empty() && colours[3 * f + std::size_t(c)] != TCornerColour{})
                        groups.ColourLeftOut = true;
                }
            }
        });
    for (std::size_t g = 0; g < coords.size(); ++g)
        groups.Resources += "<m:texture2dgroup id=\"" + std::to_string(4 + 2 * g) + "\" texid=\"" +
                            std::to_string(3 + 2 * g) + "\">\n" + coords[g] +
                            "</m:texture2dgroup>\n";
    return groups;
}

// The model part, deflated: one raw deflate stream, made of chunks of
// lines formatted and deflated on two threads (each takes the next chunk), each chunk but the last
// ended on a byte boundary (a sync flush), so that they read on as one.
struct TDeflated {
    std::string Bytes;
    zip_uint64_t Size = 0; // of the text
    zip_uint32_t Crc = 0;
};

// The model part's text before its first line of colours or vertices:
// the head, with the materials' namespace where there are colours or
// textures, the texture resources, and the colour group's start or the
// object's.
std::string modelHead(const TColourList& group, const TTextureGroups& textures) {
    std::string head(Head);
    if (!group.Colours.empty() || !textures.Resources.empty())
        head.replace(head.find("\">\n<metadata") + 1, 1, MaterialsNamespace);
    head += textures.Resources;
    if (!group.Colours.empty())
        head += "<m:colorgroup id=\"2\">\n";
    else
        head += ObjectHead;
    return head;
}

void putColour(TText& out, std::uint32_t colour) {
    char text[32];
    const int n = std::snprintf(text, sizeof text, "<m:color color=\"#%08X\"/>\n", colour);
    out.Put(std::string_view(text, std::size_t(n)));
}

void putVertex(TText& out, const TFaceVertex& vertex) {
    out.Put("<vertex x=\"");
    out.Put(vertex.Position.x);
    out.Put("\" y=\"");
    out.Put(vertex.Position.y);
    out.Put("\" z=\"");
    out.Put(vertex.Position.z);
    out.Put("\"/>\n");
}

// Triangle `f` of its three vertices, with its corners' texture
// coordinates or their colours where it has them.
void putTriangle(TText& out, std::size_t f, const std::uint32_t* triangle,
                 const TTextureGroups& textures, const TColourList& group) {
    out.Put("<triangle v1=\"");
    out.Put(triangle[0]);
    out.Put("\" v2=\"");
    out.Put(triangle[1]);
    out.Put("\" v3=\"");
    out.Put(triangle[2]);
    const auto properties = [&](std::uint32_t id, const std::uint32_t* p) {
        out.Put("\" pid=\"");
        out.Put(id);
        out.Put("\" p1=\"");
        out.Put(p[0]);
        out.Put("\" p2=\"");
        out.Put(p[1]);
        out.Put("\" p3=\"");
        out.Put(p[2]);
    };
    if (!textures.GroupOf.empty() && textures.GroupOf[f] != 0)
        properties(textures.GroupOf[f], &textures.Of[f * 3]);
    else if (!group.Of.empty())
        properties(2, &group.Of[f * 3]);
    out.Put("\"/>\n");
}

// A chunk of the model part's text, deflated, with its size and check sum.
struct TChunk {
    std::string Bytes;
    uLong Crc = 0;
    std::size_t Size = 0;
    bool Failed = false;
};

// Deflates `size` bytes of `text` through `stream` into `into`, ended on a
// byte boundary (a sync flush) or, for the last chunk, finished.
void deflateChunk(z_stream& stream, char* text, std::size_t size, bool last, std::string& space,
                  TChunk& into) {
    into.Size = size;
    into.Crc = crc32(0L, reinterpret_cast<const Bytef*>(text), uInt(size));
    deflateReset(&stream);
    stream.next_in = reinterpret_cast<Bytef*>(text);
    stream.avail_in = uInt(size);
    stream.next_out = reinterpret_cast<Bytef*>(space.data());
    stream.avail_out = uInt(space.size());
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    into.Failed = deflate(&stream, flush) != (last ? Z_STREAM_END : Z_OK) || stream.avail_in != 0;
    into.Bytes.assign(space.data(), space.size() - stream.avail_out);
}

// The chunks one after another: one raw deflate stream, its check sum
// combined from theirs.
TDeflated joinChunks(std::vector<TChunk>& done) {
    TDeflated deflated;
    std::size_t bytes = 0;
    for (const TChunk& chunk : done)
        bytes += chunk.Bytes.size();
    deflated.Bytes.reserve(bytes);
    uLong crc = crc32(0L, Z_NULL, 0);
    for (TChunk& chunk : done) {
        if (chunk.Failed)
            throw TExportError("cannot deflate the model");
        deflated.Bytes += chunk.Bytes;
        std::string().swap(chunk.Bytes);
        crc = crc32_combine(crc, chunk.Crc, z_off_t(chunk.Size));
        deflated.Size += chunk.Size;
    }
    deflated.Crc = zip_uint32_t(crc);
    return deflated;
}

TDeflated deflatedModel(std::span<const TFace> faces, std::span<const TCornerColour> colours,
                        const TTextureGroups& textures) {
    const TDistinctCorners positions(faces, PositionAlone);
    // The colour group: each distinct colour once.
    const TColourList group = ColourList(colours);
    // Lines: the colours (where there are any), the vertices, the triangles.
    const std::size_t colourLines = group.Colours.size();
    const std::string head = modelHead(group, textures);
    // The positions taken out first, and the triangles' vertex numbers
    // while a helper writes the vertices' lines (finding a number is for
    // one thread at a time).
    std::vector<TFaceVertex> vertices(positions.Count());
    for (std::size_t v = 0; v < vertices.size(); ++v)
        vertices[v] = positions.Vertex(v);
    std::vector<std::uint32_t> corners(faces.size() * 3);
    std::atomic<bool> cornersFound = false;

    // Lines: a vertex each, then a triangle each.
    const std::size_t firstTriangle = colourLines + vertices.size();
    const std::size_t lines = firstTriangle + faces.size();
    constexpr std::size_t ChunkLines = 1 << 16;
    const std::size_t chunks = std::max<std::size_t>(1, (lines + ChunkLines - 1) / ChunkLines);
    std::vector<TChunk> done(chunks);
    std::atomic<bool> failed = false; // a deflate stream could not be made
    std::atomic<std::size_t> nextChunk = 0;
    const auto work = [&] {
        std::string text(ChunkLines * LongestLine + head.size() + ObjectHead.size() +
                             Middle.size() + Tail.size() + 32,
                         '\0');
        std::string deflatedText(deflateBound(nullptr, uLong(text.size())) + 64, '\0');
        z_stream stream{};
        // The fastest level: the model's text is large, and compresses well even so.
        if (deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            failed = true;
            return;
        }
        for (std::size_t k; (k = nextChunk++) < chunks;) {
            TText out(text.data());
            const std::size_t begin = k * ChunkLines, end = std::min(lines, begin + ChunkLines);
            if (end > firstTriangle)
                cornersFound.wait(false); // lines of triangles
            if (k == 0)
                out.Put(head);
            for (std::size_t i = begin; i < end; ++i) {
                if (i == firstTriangle)
                    out.Put(Middle);
                if (i < colourLines) {
                    putColour(out, group.Colours[i]);
                    if (i + 1 == colourLines) {
                        out.Put("</m:colorgroup>\n");
                        out.Put(ObjectHead);
                    }
                } else if (i < firstTriangle) {
                    putVertex(out, vertices[i - colourLines]);
                } else {
                    const std::size_t f = i - firstTriangle;
                    putTriangle(out, f, &corners[f * 3], textures, group);
                }
            }
            if (k + 1 == chunks) {
                if (end == firstTriangle)
                    out.Put(Middle); // a model without triangles
                out.Put(Tail);
            }
            deflateChunk(stream, text.data(), std::size_t(out.At() - text.data()), k + 1 == chunks,
                         deflatedText, done[k]);
        }
        deflateEnd(&stream);
    };
    {
        std::jthread helper;
        if (chunks >= 4)
            helper = std::jthread(work);
        for (std::size_t f = 0; f < faces.size(); ++f)
            for (int c = 0; c < 3; ++c)
                corners[f * 3 + std::size_t(c)] = positions.VertexOf(f, c);
        cornersFound = true;
        cornersFound.notify_all();
        work();
    }
    if (failed)
        throw TExportError("cannot deflate the model");
    return joinChunks(done);
}

// A zip source of bytes deflated already, which the archive takes as they are.
struct TDeflatedSource {
    const TDeflated* Data;
    zip_uint64_t At = 0;
    zip_error_t Error;
};

zip_int64_t deflatedSource(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto& source = *static_cast<TDeflatedSource*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        source.At = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        const zip_uint64_t n =
            std::min<zip_uint64_t>(length, source.Data->Bytes.size() - source.At);
        std::memcpy(data, source.Data->Bytes.data() + source.At, n);
        source.At += n;
        return zip_int64_t(n);
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = source.Data->Size;
        st->comp_size = source.Data->Bytes.size();
        st->comp_method = ZIP_CM_DEFLATE;
        st->crc = source.Data->Crc;
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source.Error, data, length);
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
    default:
        zip_error_set(&source.Error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

[[noreturn]] void zipFailed(const std::string& what, zip_error_t* error) {
    const std::string reason = what + ": " + zip_error_strerror(error);
    zip_error_fini(error);
    throw TExportError(reason);
}

// The archive of the three parts and the pictures, as bytes.
std::string archive(const TDeflated& deflated, const TTextureGroups& textures) {
    TDeflatedSource modelSource{&deflated, 0, {}};
    zip_error_init(&modelSource.Error);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* bytes = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (bytes == nullptr)
        zipFailed("cannot make the archive", &error);
    zip_source_keep(bytes); // read back below, once the archive is closed
    const std::unique_ptr<zip_source_t, void (*)(zip_source_t*)> keep(bytes, zip_source_free);
    zip_t* zip = zip_open_from_source(bytes, ZIP_TRUNCATE, &error);
    if (zip == nullptr)
        zipFailed("cannot make the archive", &error);
    const auto add = [&](const char* name, zip_source_t* part) {
        if (part == nullptr || zip_file_add(zip, name, part, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(part);
            const std::string reason = std::string("cannot add ") + name + ": " + zip_strerror(zip);
            zip_discard(zip);
            throw TExportError(reason);
        }
    };
    const std::string types = std::string(ContentTypes) +
                              (textures.Parts.empty() ? "" : std::string(PictureTypes)) +
                              "</Types>\n";
    add("[Content_Types].xml", zip_source_buffer(zip, types.data(), types.size(), 0));
    add("_rels/.rels", zip_source_buffer(zip, Relationships.data(), Relationships.size(), 0));
    add("3D/3DModel.model", zip_source_function(zip, deflatedSource, &modelSource));
    // The pictures, and the model part's relationships to them.
    std::string pictureRelationships;
    for (std::size_t i = 0; i < textures.Parts.size(); ++i) {
        const auto& [name, picture] = textures.Parts[i];
        add(name.c_str(), zip_source_buffer(zip, picture->Bytes.data(), picture->Bytes.size(), 0));
        pictureRelationships += " <Relationship Target=\"/" + XmlText(name) + "\" Id=\"rel" +
                                std::to_string(i + 1) +
                                "\" Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/"
                                "3dtexture\"/>\n";
    }
    if (!pictureRelationships.empty())
        pictureRelationships =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n" +
            pictureRelationships + "</Relationships>\n";
    if (!textures.Parts.empty())
        add("3D/_rels/3DModel.model.rels",
            zip_source_buffer(zip, pictureRelationships.data(), pictureRelationships.size(), 0));
    if (zip_close(zip) != 0) {
        const std::string reason = std::string("cannot make the archive: ") + zip_strerror(zip);
        zip_discard(zip);
        throw TExportError(reason);
    }
    zip_error_fini(&modelSource.Error);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(bytes, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
        zip_source_open(bytes) != 0)
        throw TExportError("cannot read the archive made");
    std::string result(std::size_t(st.size), '\0');
    const zip_int64_t read = zip_source_read(bytes, result.data(), st.size);
    zip_source_close(bytes);
    if (read < 0 || zip_uint64_t(read) != st.size)
        throw TExportError("cannot read the archive made");
    zip_error_fini(&error);
    return result;
}

} // namespace

void WriteThreeMf(std::span<const TFace> faces, const std::filesystem::path& output,
                  const TModelLook* look) {
    TOutputFile out(output); // the destination checked before the work
    // Colours in a colour group; pictures in texture groups, where a face
    // has its picture in place of its colour (3MF holds one of them).
    const std::vector<TCornerColour> colours =
        look != nullptr ? CornerColoursOf(*look, faces.size()) : std::vector<TCornerColour>();
    std::optional<TOutputPictures> pictures;
    TTextureGroups textures;
    if (look != nullptr && !look->Pictures.empty()) {
        pictures.emplace(*look, output, TPicturesGo::Inside, "3MF", true);
        textures = textureGroups(faces, *look, colours, *pictures);
        if (textures.ColourLeftOut)
            AddOutputWarning("3MF holds a colour or a picture for a triangle, not both: the "
                             "colours of the faces with a picture are left out");
    }
    out.Write(archive(deflatedModel(faces, colours, textures), textures));
    out.Commit();
}
