// Wavefront OBJ: v (with an optional w, which divides, or colours r g b
// from 0 to 1), vt, vn and f in its four corner forms, indices counted
// from 1 or back from the last (negative), lines continued by a backslash,
// comments. o, g and usemtl split the faces into the parts the library
// makes of them (normals are made per part where it has none); s, l, p and
// other statements add no faces. For a look, the vertices' colours and the
// materials of the mtllib files (Kd and map_Kd) are read as well.
//
// The text is read in blocks; each block is cut at line ends into pieces
// that threads parse at once, joined in order afterwards, a relative index
// resolved against the counts before its piece.
#include "files/NamedFile.h"
#include "formats/LookPictures.h"
#include "formats/PolygonMesh.h"
#include "formats/TextScan.h"
#include "formats/obj/Obj.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using TextScan::isSpace;

// A statement that changes which part faces go to, as it came in the file.
struct TEvent {
    enum TKind { Object, Group, Material, OtherFace } Kind;
    std::size_t Polygon; // the polygons of the piece before it
    std::string Name;
};

// An index as a piece reads it: counted from the file's first (>= 0), back
// from the piece's own count so far (Relative + that count + index), or none.
constexpr std::int64_t Relative = std::int64_t(1) << 40, Absent = INT64_MIN;

struct TCorner {
    std::int64_t Position, TexCoord, Normal;
};

// What one piece of text holds.
struct TPiece {
    std::vector<TPoint3> Positions, Normals;
    std::vector<std::array<float, 2>> TexCoords;
    std::vector<std::uint32_t> Sizes;
    std::vector<std::uint8_t> Has; // per polygon: 1 some normal, 2 some texture coordinate
    std::vector<TCorner> Corners;
    std::vector<std::size_t> PolygonAt; // byte offset of each polygon's line, in the file
    std::vector<TEvent> Events;
    // For a look: each position's colour (white where it has none), and
    // the material libraries named.
    std::vector<TCornerColour> Colours;
    bool AnyColour = false;
    std::vector<std::string> Libraries;

    // Empty, its storage kept.
    void Clear() {
        Positions.clear();
        Normals.clear();
        TexCoords.clear();
        Sizes.clear();
        Has.clear();
        Corners.clear();
        PolygonAt.clear();
        Events.clear();
        Colours.clear();
        AnyColour = false;
        Libraries.clear();
    }
};

class TPieceParser {
public:
    TPieceParser(const char* fileBegin, TPiece& piece, bool look)
        : FileBegin_(fileBegin), Piece_(piece), Look_(look) {}

    void Parse(std::span<const char> text) {
        if (std::memchr(text.data(), '\\', text.size()) != nullptr) {
            parseContinued(text);
            return;
        }
        // No line goes on: each statement is parsed up to its line's end,
        // which is then found where the parse stopped.
        const char* end = text.data() + text.size();
        for (const char* p = text.data(); p < end;) {
            LineStart_ = Reached_ = p;
            statement(p, end);
            const char* newline = Reached_;
            if (newline < end && *newline != '\n')
                newline = static_cast<const char*>(
                    std::memchr(newline, '\n', std::size_t(end - newline)));
            p = newline != nullptr && newline < end ? newline + 1 : end;
        }
    }

private:
    // Lines that go on where they end in a backslash: each logical line is
    // joined, the backslash and line end made spaces.
    void parseContinued(std::span<const char> text) {
        const char* end = text.data() + text.size();
        for (const char* p = text.data(); p < end;) {
            const auto* newline =
                static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
            const char* lineEnd = newline != nullptr ? newline : end;
            LineStart_ = Reached_ = p;
            if (endsInBackslash(p, lineEnd)) {
                lineEnd = logicalLineEnd(p, end);
                Joined_.assign(p, lineEnd);
                for (std::size_t i = 0; i + 1 < Joined_.size(); ++i)
                    if (Joined_[i] == '\\' && (Joined_[i + 1] == '\n' || Joined_[i + 1] == '\r'))
                        Joined_[i] = ' ';
                std::replace(Joined_.begin(), Joined_.end(), '\n', ' ');
                statement(Joined_.data(), Joined_.data() + Joined_.size());
            } else {
                statement(p, lineEnd);
            }
            p = lineEnd < end ? lineEnd + 1 : end;
        }
    }

    static bool endsInBackslash(const char* p, const char* lineEnd) {
        while (lineEnd > p && lineEnd[-1] == '\r')
            --lineEnd;
        return lineEnd > p && lineEnd[-1] == '\\';
    }

    // Where the line at `p` ends, with the lines that continue it.
    static const char* logicalLineEnd(const char* p, const char* end) {
        for (;;) {
            const char* newline =
                static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
            if (newline == nullptr)
                return end;
            if (!endsInBackslash(p, newline))
                return newline;
            p = newline + 1;
        }
    }

    // Where the line's statement has no more tokens: at its end, or where a
    // comment starts ('#' to the line's end).
    static bool atEnd(const char* p, const char* end) {
        return p == end || *p == '#' || *p == '\n';
    }
    // Whether `c` may follow a token.
    static bool endsToken(char c) { return isSpace(c) || c == '#' || c == '\n'; }

    void statement(const char* p, const char* end) {
        p = TextScan::skipSpaces(p, end);
        if (atEnd(p, end))
            return;
        const char* keyEnd = p;
        while (keyEnd < end && !endsToken(*keyEnd))
            ++keyEnd;
        const std::string_view key(p, std::size_t(keyEnd - p));
        p = keyEnd;
        if (key == "v")
            vertex(p, end);
        else if (key == "vt")
            texCoord(p, end);
        else if (key == "vn")
            normal(p, end);
        else if (key == "f")
            face(p, end);
        else if (key == "l" || key == "p")
            otherFace(p, end);
        else if (key == "o")
            event(TEvent::Object, firstWord(p, end));
        else if (key == "g")
            event(TEvent::Group, rest(p, end));
        else if (key == "usemtl")
            event(TEvent::Material, rest(p, end));
        else if (key == "mtllib" && Look_)
            Piece_.Libraries.push_back(rest(p, end));
    }

    // Up to `most` numbers; returns how many there were.
    int numbers(const char* p, const char* end, float* values, int most) {
        int n = 0;
        for (;;) {
            p = TextScan::skipSpaces(p, end);
            if (atEnd(p, end)) {
                Reached_ = p;
                return n;
            }
            float value = 0;
            const char* after = TextScan::parseFloat(p, end, value);
            if (after == nullptr || (after < end && !endsToken(*after))) {
                const char* word = p;
                while (word < end && !endsToken(*word))
                    ++word;
                fail("\"" + std::string(p, std::size_t(std::min<std::ptrdiff_t>(word - p, 40))) +
                     "\" is not a number");
            }
            if (n < most)
                values[n] = value;
            ++n;
            p = after;
        }
    }

    void vertex(const char* p, const char* end) {
        float v[6];
        const int n = numbers(p, end, v, 6);
        if (n < 3)
            fail("a vertex needs three coordinates");
        if (Look_) {
            TCornerColour colour;
            if (n >= 6) {
                colour = {ColourByte(v[3]), ColourByte(v[4]), ColourByte(v[5]), 255};
                Piece_.AnyColour = true;
            }
            Piece_.Colours.push_back(colour);
        }
        if (n == 4) { // homogeneous, as the library takes it
            if (v[3] == 0)
                fail("a vertex's w is 0");
            Piece_.Positions.push_back({v[0] / v[3], v[1] / v[3], v[2] / v[3]});
            return;
        }
        Piece_.Positions.push_back({v[0], v[1], v[2]});
    }

    void texCoord(const char* p, const char* end) {
        float v[3] = {0, 0, 0};
        if (numbers(p, end, v, 3) < 1)
            fail("a texture coordinate needs a number");
        // The library makes NaN and infinity 0, as OBJ's default.
        Piece_.TexCoords.push_back(
            {std::isfinite(v[0]) ? v[0] : 0, std::isfinite(v[1]) ? v[1] : 0});
    }

    void normal(const char* p, const char* end) {
        float v[3];
        if (numbers(p, end, v, 3) < 3)
            fail("a normal needs three coordinates");
        Piece_.Normals.push_back({v[0], v[1], v[2]});
    }

    // One of a corner's indices: from the file's first, or back from the last.
    std::int64_t index(const char*& p, const char* end, std::size_t countSoFar, const char* what) {
        std::int64_t value = 0;
        const char* after = TextScan::parseInteger(p, end, value);
        if (after == nullptr)
            fail(std::string("a ") + what + " number expected");
        if (value == 0)
            fail(std::string("face refers to ") + what + " 0 (they count from 1)");
        p = after;
        return value > 0 ? value - 1 : std::int64_t(countSoFar) + value - Relative;
    }

    void face(const char* p, const char* end) {
        const std::size_t first = Piece_.Corners.size();
        std::uint8_t has = 0;
        for (;;) {
            p = TextScan::skipSpaces(p, end);
            if (atEnd(p, end)) {
                Reached_ = p;
                break;
            }
            TCorner corner{index(p, end, Piece_.Positions.size(), "vertex"), Absent, Absent};
            if (p < end && *p == '/') {
                ++p;
                if (p < end && *p != '/' && !endsToken(*p)) {
                    corner.TexCoord = index(p, end, Piece_.TexCoords.size(), "texture coordinate");
                    has |= 2;
                }
                // "v//" and "v/vt/" name no normal.
                if (p + 1 < end && *p == '/' && !endsToken(p[1])) {
                    ++p;
                    corner.Normal = index(p, end, Piece_.Normals.size(), "normal");
                    has |= 1;
                } else if (p < end && *p == '/') {
                    ++p;
                }
            }
            if (p < end && !endsToken(*p))
                fail("a face's corners are numbers: v, v/vt, v//vn or v/vt/vn");
            Piece_.Corners.push_back(corner);
        }
        if (Piece_.Corners.size() == first)
            return; // the library passes over a face without corners
        Piece_.Sizes.push_back(std::uint32_t(Piece_.Corners.size() - first));
        Piece_.Has.push_back(has);
        Piece_.PolygonAt.push_back(std::size_t(LineStart_ - FileBegin_));
    }

    void otherFace(const char* p, const char* end) {
        if (!atEnd(TextScan::skipSpaces(p, end), end))
            event(TEvent::OtherFace, {});
    }

    void event(TEvent::TKind kind, std::string name) {
        Piece_.Events.push_back({kind, Piece_.Sizes.size(), std::move(name)});
    }

    static std::string firstWord(const char* p, const char* end) {
        p = TextScan::skipSpaces(p, end);
        const char* e = p;
        while (e < end && !endsToken(*e))
            ++e;
        return std::string(p, e);
    }
    static std::string rest(const char* p, const char* end) {
        p = TextScan::skipSpaces(p, end);
        end = std::find(p, std::find(p, end, '\n'), '#');
        while (end > p && isSpace(end[-1]))
            --end;
        return std::string(p, end);
    }

    [[noreturn]] void fail(const std::string& why) const {
        throw TMeshError("line " +
                         std::to_string(1 + TextScan::countLines(FileBegin_, LineStart_)) + ": " +
                         why);
    }

    const char* FileBegin_;
    TPiece& Piece_;
    bool Look_; // colours and material libraries are read
    const char* LineStart_ = nullptr;
    const char* Reached_ = nullptr; // where the last statement's parse stopped
    std::string Joined_;
};

// The library's split of the faces into objects and their meshes, played
// back from the statements that make it: faces go to the newest mesh; o,
// g and usemtl make new objects and meshes as the library does.
class TParts {
public:
    // Polygons up to `polygon` go to the current mesh; then the event.
    void Event(const TEvent& event, std::size_t polygon, std::span<const std::uint8_t> has) {
        faces(polygon, has);
        switch (event.Kind) {
        case TEvent::OtherFace:
            ensureMesh();
            Meshes_[std::size_t(Current_)].OtherFaces = true;
            break;
        case TEvent::Object:
            if (event.Name.empty())
                break;
            if (const auto it = ObjectNamed_.find(event.Name); it != ObjectNamed_.end())
                Object_ = it->second;
            else
                createObject(event.Name);
            break;
        case TEvent::Group:
            if (event.Name != ActiveGroup_) {
                createObject(event.Name);
                ActiveGroup_ = event.Name;
            }
            break;
        case TEvent::Material:
            if (event.Name.empty() || (Material_ && *Material_ == event.Name))
                break;
            Material_ = event.Name;
            if (needsNewMesh(event.Name))
                createMesh();
            Meshes_[std::size_t(Current_)].Material = materialIndex(event.Name);
            break;
        }
    }

    // The parts in the order of the library's scene.
    std::vector<TPolygonMesh::TPart> Finish(std::size_t polygons, std::span<const std::uint8_t> has,
                                            bool normals, bool texCoords) {
        faces(polygons, has);
        std::vector<TPolygonMesh::TPart> parts;
        for (const TObject& object : Objects_)
            for (const std::size_t m : object.Meshes) {
                const TMesh& mesh = Meshes_[m];
                if (mesh.Polygons == 0)
                    continue;
                parts.push_back({mesh.FirstPolygon, mesh.Polygons, normals && mesh.SomeNormal,
                                 texCoords && mesh.SomeTexCoord, mesh.Material});
            }
        return parts;
    }

    // The names of the materials, by the numbers the parts give them.
    std::vector<std::string> MaterialNames() const {
        std::vector<std::string> names(Materials_.size());
        for (const auto& [name, number] : Materials_)
            names[std::size_t(number)] = name;
        return names;
    }

private:
    static constexpr int NoMaterial = -1;
    struct TMesh {
        std::size_t FirstPolygon = 0, Polygons = 0;
        int Material = NoMaterial;
        bool OtherFaces = false, SomeNormal = false, SomeTexCoord = false;
    };
    struct TObject {
        std::string Name;
        std::vector<std::size_t> Meshes;
    };

    void faces(std::size_t polygon, std::span<const std::uint8_t> has) {
        if (polygon == Placed_)
            return;
        ensureMesh();
        TMesh& mesh = Meshes_[std::size_t(Current_)];
        if (mesh.Polygons == 0)
            mesh.FirstPolygon = Placed_;
        mesh.Polygons += polygon - Placed_;
        for (std::size_t p = Placed_; p < polygon; ++p) {
            mesh.SomeNormal |= (has[p] & 1) != 0;
            mesh.SomeTexCoord |= (has[p] & 2) != 0;
        }
        Placed_ = polygon;
    }
    void ensureMesh() {
        if (Object_ < 0)
            createObject("defaultobject");
        if (Current_ < 0)
            createMesh();
    }
    void createObject(const std::string& name) {
        Objects_.push_back({name, {}});
        Object_ = int(Objects_.size() - 1);
        ObjectNamed_.emplace(name, Object_); // the first of a name is found by it
        createMesh();
        if (Material_)
            Meshes_[std::size_t(Current_)].Material = materialIndex(*Material_);
    }
    void createMesh() {
        Meshes_.push_back({});
        Meshes_.back().FirstPolygon = Placed_;
        Current_ = int(Meshes_.size() - 1);
        if (Object_ >= 0)
            Objects_[std::size_t(Object_)].Meshes.push_back(std::size_t(Current_));
    }
    bool needsNewMesh(const std::string& material) {
        if (Current_ < 0)
            return true;
        const TMesh& mesh = Meshes_[std::size_t(Current_)];
        return mesh.Material != NoMaterial && mesh.Material != materialIndex(material) &&
               (mesh.Polygons != 0 || mesh.OtherFaces);
    }
    int materialIndex(const std::string& name) {
        return Materials_.emplace(name, int(Materials_.size())).first->second;
    }

    std::vector<TMesh> Meshes_;
    std::vector<TObject> Objects_;
    std::unordered_map<std::string, int> ObjectNamed_;
    int Object_ = -1, Current_ = -1;
    std::optional<std::string> Material_;
    std::string ActiveGroup_;
    std::map<std::string, int> Materials_;
    std::size_t Placed_ = 0; // polygons given to meshes so far
};

class TObjReader {
public:
    TObjReader(TMeshInput& input, const TReadOptions& options)
        : Input_(input), Options_(options),
          Begin_(reinterpret_cast<const char*>(input.Bytes().data())),
          End_(Begin_ + input.Bytes().size()) {}

    TFaceArray Read() {
        // Kept from block to block, so their storage is made once.
        std::vector<TPiece> parsed;
        const auto readBlock = [&](std::span<const std::span<const char>> pieces) {
            parsed.resize(std::max(parsed.size(), pieces.size()));
            const std::vector<std::exception_ptr> failures =
                TextScan::forEachPieceCaught(pieces.size(), [&](std::size_t i) {
                    parsed[i].Clear();
                    TPieceParser(Begin_, parsed[i], Options_.Look != nullptr).Parse(pieces[i]);
                });
            // In the file's order, so the fault named is the first in it.
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                if (failures[i])
                    std::rethrow_exception(failures[i]);
                join(parsed[i]);
            }
            return true;
        };
        TextScan::forEachBlock(Input_, TextScan::skipByteOrderMark(Begin_, End_), Options_, true,
                               readBlock);
        if (!AnyColour_)
            Mesh_.Colours = {};
        Mesh_.Parts = Parts_.Finish(Mesh_.Sizes.size(), Has_, !Mesh_.Normals.empty(),
                                    !Mesh_.TexCoords.empty());
        TFaceArray faces;
        try {
            faces = BuildFaces(Mesh_, Options_);
        } catch (const TCornerError& e) {
            fail(polygonAt(e.Polygon), std::string("face refers to ") + e.what() + " " +
                                           std::to_string(e.Index + 1) + " of " +
                                           std::to_string(e.Count));
        }
        if (faces.empty() && Options_.Cloud != nullptr && Mesh_.Positions.size() != 0) {
            // Vertices alone (a scan written as OBJ): a cloud, in the
            // vertices' colours where they have them.
            TPointCloud& cloud = *Options_.Cloud;
            cloud.Positions.append(Mesh_.Positions.data(), Mesh_.Positions.size());
            if (Mesh_.Colours.size() == Mesh_.Positions.size())
                cloud.Colours.append(Mesh_.Colours.data(), Mesh_.Colours.size());
            if (Options_.Look != nullptr)
                Options_.Look->Clear();
            return {};
        }
        if (faces.empty())
            throw TMeshError(NothingToDraw(Mesh_.Positions.size(), 0));
        if (Options_.Look != nullptr)
            readMaterials(*Options_.Look);
        return faces;
    }

private:
    // A piece's data after all before it, its relative indices resolved.
    void join(TPiece& piece) {
        const std::size_t positions = Mesh_.Positions.size(), texCoords = Mesh_.TexCoords.size(),
                          normals = Mesh_.Normals.size(), polygons = Mesh_.Sizes.size();
        Has_.append(piece.Has.data(), piece.Has.size());
        for (const TEvent& event : piece.Events)
            Parts_.Event(event, polygons + event.Polygon, Has_);
        Mesh_.Positions.append(piece.Positions.data(), piece.Positions.size());
        if (Options_.Look != nullptr) {
            AnyColour_ |= piece.AnyColour;
            Mesh_.Colours.append(piece.Colours.data(), piece.Colours.size());
            Libraries_.insert(Libraries_.end(), piece.Libraries.begin(), piece.Libraries.end());
        }
        Mesh_.TexCoords.append(piece.TexCoords.data(), piece.TexCoords.size());
        Mesh_.Normals.append(piece.Normals.data(), piece.Normals.size());
        Mesh_.Sizes.append(piece.Sizes.data(), piece.Sizes.size());
        std::size_t polygon = 0, left = piece.Sizes.empty() ? 0 : piece.Sizes[0];
        for (const TCorner& c : piece.Corners) {
            while (left == 0)
                left = piece.Sizes[++polygon];
            --left;
            const auto resolve = [&](std::int64_t i, std::size_t before, const char* what) {
                if (i == Absent)
                    return TPolygonMesh::None;
                if (i < -Relative / 2)
                    i += Relative + std::int64_t(before);
                if (i < 0) { // counted back past the first: named as the file names it
                    const std::size_t corner = piece.Sizes[polygon] - left - 1;
                    const std::string written =
                        cornerNumber(piece.PolygonAt[polygon], corner, component(what));
                    std::int64_t value = 0;
                    TextScan::parseInteger(written.data(), written.data() + written.size(), value);
                    const std::int64_t earlier = i - value;
                    fail(piece.PolygonAt[polygon],
                         std::string("face refers to ") + what + " " + written + ", and " +
                             (earlier == 0   ? std::string("none comes")
                              : earlier == 1 ? std::string("only 1 comes")
                                             : "only " + std::to_string(earlier) + " come") +
                             " before it");
                }
                if (i >= std::int64_t(TPolygonMesh::None))
                    fail(piece.PolygonAt[polygon], std::string("face refers to ") + what + " " +
                                                       std::to_string(i + 1) +
                                                       ", past what a model holds");
                return std::uint32_t(i);
            };
            Mesh_.Position.push_back(resolve(c.Position, positions, "vertex"));
            Mesh_.TexCoord.push_back(resolve(c.TexCoord, texCoords, "texture coordinate"));
            Mesh_.Normal.push_back(resolve(c.Normal, normals, "normal"));
        }
        // Where each polygon's line is, sampled: enough to find it again.
        for (std::size_t p = 0; p < piece.PolygonAt.size(); p += 4096)
            PolygonAt_.emplace_back(polygons + p, piece.PolygonAt[p]);
    }

    static int component(const char* what) { return what[0] == 'v' ? 0 : what[0] == 't' ? 1 : 2; }

    // Of the face statement at `offset`, its corner `corner`'s number of
    // `component` (0 the vertex, 1 the texture coordinate, 2 the normal)
    // as the file writes it.
    std::string cornerNumber(std::size_t offset, std::size_t corner, int component) const {
        const char* p = TextScan::skipSpaces(Begin_ + offset, End_);
        p = TextScan::skipSpaces(p + 1, End_); // past the "f"
        for (std::size_t k = 0; k < corner; ++k) {
            while (p < End_ && !isSpace(*p) && *p != '\n')
                ++p;
            p = TextScan::skipSpaces(p, End_);
        }
        for (int k = 0; k < component; ++k)
            while (p < End_ && *p++ != '/') {
            }
        const char* end = p;
        while (end < End_ && !isSpace(*end) && *end != '\n' && *end != '/')
            ++end;
        return std::string(p, end);
    }

    // The byte offset of the line of polygon `polygon`: from the nearest
    // sample before it, counted forward over face statements.
    std::size_t polygonAt(std::size_t polygon) const {
        auto it = std::upper_bound(PolygonAt_.begin(), PolygonAt_.end(),
                                   std::make_pair(polygon, SIZE_MAX));
        if (it == PolygonAt_.begin())
            return 0;
        --it;
        std::size_t p = it->first;
        const char* line = Begin_ + it->second;
        while (p < polygon && line < End_) {
            line = TextScan::nextLine(line, End_);
            const char* s = TextScan::skipSpaces(line, End_);
            if (End_ - s >= 2 && s[0] == 'f' && isSpace(s[1]))
                ++p;
        }
        return std::size_t(line - Begin_);
    }

    [[noreturn]] void fail(std::size_t offset, const std::string& why) const {
        throw TMeshError("line " +
                         std::to_string(1 + TextScan::countLines(Begin_, Begin_ + offset)) + ": " +
                         why);
    }

    // The look's materials: those the faces use, as the material
    // libraries describe them (the first library to name one wins).
    void readMaterials(TModelLook& look) {
        const std::vector<std::string> names = Parts_.MaterialNames();
        std::map<std::string, TMtlMaterial> described;
        for (const std::string& library : Libraries_)
            readLibrary(library, described);
        for (const std::string& name : names) {
            TMaterial material;
            if (const auto it = described.find(name); it != described.end()) {
                material.HasColour = it->second.HasColour;
                std::copy(it->second.Colour, it->second.Colour + 3, material.Colour);
                // Dissolved (d below 1, or Tr above 0): translucent, in the
                // library's default diffuse grey where it gives no Kd.
                if (it->second.Alpha < 1) {
                    if (!material.HasColour)
                        std::fill(material.Colour, material.Colour + 3, 0.8f);
                    material.HasColour = true;
                    material.Colour[3] = it->second.Alpha;
                }
                if (!it->second.Picture.empty()) {
                    material.Picture =
                        AddPicture(look, PictureFile(Options_.Folder, it->second.Picture));
                }
            }
            look.Materials.push_back(material);
        }
        if (!look.Drawn())
            look.Clear();
    }

    struct TMtlMaterial {
        bool HasColour = false;
        float Colour[3] = {1, 1, 1};
        float Alpha = 1; // d, or 1 - Tr
        std::string Picture; // relative to the model's folder
    };

    // A material library's newmtl, Kd, d (or Tr) and map_Kd, where it may be read. A
    // library that is missing or unreadable describes nothing: its
    // materials are drawn as the faces of a model without a look.
    void readLibrary(const std::string& name,
                     std::map<std::string, TMtlMaterial>& described) const {
        std::string text;
        try {
            const std::filesystem::path path = NamedFile(Options_.Folder, slashed(name));
            TMappedInput file(path);
            const auto bytes = file.Bytes();
            text.assign(reinterpret_cast<const char*>(bytes.data()),
                        std::min<std::size_t>(bytes.size(), std::size_t(64) << 20));
        } catch (const std::exception&) {
            return;
        }
        const std::filesystem::path folder = std::filesystem::path(slashed(name)).parent_path();
        std::set<std::string> seen; // the first material of a name counts
        TMtlMaterial* current = nullptr;
        TMtlMaterial ignored;
        const char* end = text.data() + text.size();
        for (const char* p = text.data(); p < end; p = TextScan::nextLine(p, end)) {
            const char* lineEnd = std::find(p, end, '\n');
            const char* q = TextScan::skipSpaces(p, lineEnd);
            const char* keyEnd = q;
            while (keyEnd < lineEnd && !isSpace(*keyEnd))
                ++keyEnd;
            const std::string_view key(q, std::size_t(keyEnd - q));
            if (key == "newmtl") {
                const std::string material = rest(keyEnd, lineEnd);
                const bool first = seen.insert(material).second && !described.count(material);
                current = first ? &described[material] : &ignored;
            } else if (current != nullptr && key == "Kd") {
                float rgb[3];
                int n = 0;
                for (const char* v = keyEnd; n < 3;) {
                    v = TextScan::skipSpaces(v, lineEnd);
                    const char* after = TextScan::parseFloat(v, lineEnd, rgb[n]);
                    if (after == nullptr)
                        break;
                    v = after;
                    ++n;
                }
                if (n >= 1) {
                    current->HasColour = true;
                    for (int k = 0; k < 3; ++k)
                        current->Colour[k] = std::clamp(n == 3 ? rgb[k] : rgb[0], 0.0f, 1.0f);
                    for (float& c : current->Colour)
                        c = std::isfinite(c) ? c : 0.0f;
                }
            } else if (current != nullptr && (key == "d" || key == "Tr")) {
                float value = 0;
                const char* v = TextScan::skipSpaces(keyEnd, lineEnd);
                if (TextScan::parseFloat(v, lineEnd, value) != nullptr && std::isfinite(value))
                    current->Alpha = std::clamp(key == "d" ? value : 1 - value, 0.0f, 1.0f);
            } else if (current != nullptr && key == "map_Kd") {
                const std::string file = pictureName(keyEnd, lineEnd);
                if (!file.empty())
                    current->Picture = (folder / PicturePath(file)).lexically_normal().string();
            }
        }
    }

    // A map statement's file name: what follows its options.
    static std::string pictureName(const char* p, const char* end) {
        for (;;) {
            p = TextScan::skipSpaces(p, end);
            if (p == end || *p != '-')
                break;
            const char* e = p;
            while (e < end && !isSpace(*e))
                ++e;
            const std::string_view option(p, std::size_t(e - p));
            p = e;
            // Options take one value, -mm two, -o, -s and -t up to three numbers.
            const int most = option == "-mm" ? 2 : (option == "-o" || option == "-s" || option == "-t") ? 3 : 1;
            for (int k = 0; k < most; ++k) {
                const char* v = TextScan::skipSpaces(p, end);
                float number = 0;
                const char* after = TextScan::parseFloat(v, end, number);
                const bool numeric = after != nullptr && (after == end || isSpace(*after));
                if (v == end || (k > 0 && !numeric) || (most == 3 && !numeric))
                    break;
                e = v;
                while (e < end && !isSpace(*e))
                    ++e;
                p = e;
            }
        }
        return rest(p, end);
    }

    // A name as Windows programs write it, with backslashes, made a path.
    static std::string slashed(std::string name) {
        std::replace(name.begin(), name.end(), '\\', '/');
        return name;
    }

    static std::string rest(const char* p, const char* end) {
        p = TextScan::skipSpaces(p, end);
        while (end > p && (isSpace(end[-1]) || end[-1] == '\r'))
            --end;
        return std::string(p, end);
    }

    TMeshInput& Input_;
    const TReadOptions& Options_;
    const char* Begin_;
    const char* End_;
    TPolygonMesh Mesh_;
    bool AnyColour_ = false;
    std::vector<std::string> Libraries_;
    TParts Parts_;
    TGrowingArray<std::uint8_t> Has_;
    std::vector<std::pair<std::size_t, std::size_t>> PolygonAt_;
};

} // namespace

TFaceArray ReadObj(TMeshInput& input, const TReadOptions& options) {
    return TObjReader(input, options).Read();
}
