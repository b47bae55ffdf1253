// 3MF: a zip archive (libzip) of XML parts (expat). The model part the
// archive's relationships name (3D/3dmodel.model where they name none)
// holds objects, each a mesh of vertices and triangles or components that
// place other objects, and the build: the items drawn, each an object under
// a transform. Objects in other model parts of the archive are reached
// through the production extension's paths. The triangles of every build
// item, each object's faces a part of their own for smooth normals (3MF
// stores none). For a look: the colours of base materials and colour
// groups, and the pictures of texture groups (held in the archive), as the
// triangles' and objects' properties name them.
//
// Nothing in the archive is trusted: every vertex and object a triangle,
// component or item names is checked, components may not lead back to
// themselves, an XML part may declare no DTD (so no entity expands), and
// what is decompressed is bounded by the archive's size.
#include "formats/3mf/ThreeMf.h"
#include "formats/3mf/ThreeMfArchive.h"

#include "files/Readable.h"
#include "formats/Formats.h"
#include "formats/LookPictures.h"
#include "formats/ReadLimits.h"
#include "formats/SmoothNormals.h"
#include "formats/TextScan.h"
#include "model/FaceNormal.h"
#include "model/GrowingArray.h"

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace ThreeMf;

[[noreturn]] void fail(const std::string& why) {
    throw TMeshError(why);
}

// A 3MF transform: x' = x m00 + y m10 + z m20 + m30, and so on, its twelve
// numbers in the order the file writes them.
using TTransform = std::array<double, 12>;
constexpr TTransform Identity = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// `a` then `b`.
TTransform then(const TTransform& a, const TTransform& b) {
    TTransform m{};
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 3; ++column) {
            double sum = row == 3 ? b[std::size_t(9 + column)] : 0;
            for (int k = 0; k < 3; ++k)
                sum += a[std::size_t(row * 3 + k)] * b[std::size_t(k * 3 + column)];
            m[std::size_t(row * 3 + column)] = sum;
        }
    return m;
}

// A triangle's properties: the group they come from and each corner's
// entry of it, where the triangle names them (None where not).
struct TTriangleProperties {
    static constexpr std::uint32_t None = UINT32_MAX;
    std::uint32_t Group = None;
    std::uint32_t Entry[3] = {None, None, None};
};

// A mesh's vertices and triangles as its XML lists them.
struct TMeshData {
    TGrowingArray<TPoint3> Vertices;
    TGrowingArray<std::array<std::uint32_t, 3>> Triangles;
    // For a look: the triangles' properties, as far as the last triangle
    // that has any (those after it have none).
    bool Look = false;
    TGrowingArray<TTriangleProperties> Properties;

    void AddProperties(TTriangleProperties p) {
        while (Properties.size() + 1 < Triangles.size())
            Properties.push_back({});
        Properties.push_back(p);
    }
    TTriangleProperties PropertiesOf(std::size_t t) const {
        return t < Properties.size() ? Properties[t] : TTriangleProperties();
    }
    void Append(const TMeshData& other) {
        const std::size_t before = Triangles.size();
        Vertices.append(other.Vertices.data(), other.Vertices.size());
        Triangles.append(other.Triangles.data(), other.Triangles.size());
        if (!other.Properties.empty()) {
            while (Properties.size() < before)
                Properties.push_back({});
            Properties.append(other.Properties.data(), other.Properties.size());
        }
    }
};

// A group of properties triangles name by number: colours (base
// materials, colour groups) or texture coordinates into a picture.
struct TPropertyGroup {
    std::vector<TCornerColour> Colours;
    std::vector<bool> Plain;                     // of each colour: it stands for none (drawn grey)
    std::vector<std::array<float, 2>> TexCoords; // as the file has them: v = 0 at the bottom
    bool Textured = false;
    std::uint64_t Texture = 0; // the texture2d of the texture coordinates
};

struct TObject : TMeshData {
    std::uint64_t Group = UINT64_MAX, Entry = 0; // the object's own properties, where it has them
    struct TComponent {
        std::string Part; // the model part of the object, in the archive
        std::uint64_t Object;
        TTransform Transform;
    };
    std::vector<TComponent> Components;
};

// One model part: its objects by id, and for the main part, the build.
struct TModelPart {
    std::string Unit = "millimeter"; // the model's unit attribute, or 3MF's own
    std::map<std::uint64_t, TObject> Objects;
    std::vector<TObject::TComponent> Build;
    std::map<std::uint64_t, TPropertyGroup> Groups;
    std::map<std::uint64_t, std::string> Textures; // texture2d paths in the archive
};

// A number attribute: a float, a whole number.
bool number(const char* text, float& value) {
    if (text == nullptr)
        return false;
    const char* end = text + std::strlen(text);
    const char* p = TextScan::parseFloat(TextScan::skipSpaces(text, end), end, value);
    return p != nullptr && TextScan::skipSpaces(p, end) == end;
}
bool whole(const char* text, std::uint64_t& value) {
    std::int64_t n = 0;
    if (text == nullptr)
        return false;
    const char* end = text + std::strlen(text);
    const char* p = TextScan::parseInteger(TextScan::skipSpaces(text, end), end, n);
    if (p == nullptr || TextScan::skipSpaces(p, end) != end || n < 0)
        return false;
    value = std::uint64_t(n);
    return true;
}

// The values of the attributes of the given names, in one pass over them
// (null for a name it lacks).
template <std::size_t N>
std::array<const char*, N> attributesNamed(const XML_Char** a,
                                           const std::array<std::string_view, N>& names) {
    std::array<const char*, N> values{};
    for (; a[0] != nullptr; a += 2) {
        const std::string_view name(a[0]);
        for (std::size_t k = 0; k < N; ++k)
            if (name == names[k]) {
                values[k] = a[1];
                break;
            }
    }
    return values;
}

// A vertex or triangle element into `mesh`; false where it lacks a number.
bool readVertex(const XML_Char** a, TMeshData& mesh) {
    static constexpr std::array<std::string_view, 3> names = {"x", "y", "z"};
    const std::array<const char*, 3> values = attributesNamed(a, names);
    TPoint3 p;
    if (!number(values[0], p.x) || !number(values[1], p.y) || !number(values[2], p.z))
        return false;
    mesh.Vertices.push_back(p);
    return true;
}

bool readTriangle(const XML_Char** a, TMeshData& mesh) {
    static constexpr std::array<std::string_view, 7> names = {"v1", "v2", "v3", "pid",
                                                              "p1", "p2", "p3"};
    const std::array<const char*, 7> values = attributesNamed(a, names);
    std::uint64_t v[3];
    for (int k = 0; k < 3; ++k)
        if (!whole(values[std::size_t(k)], v[k]))
            return false;
    for (std::uint64_t& i : v)
        i = std::min<std::uint64_t>(i, UINT32_MAX); // refused with the object
    mesh.Triangles.push_back({std::uint32_t(v[0]), std::uint32_t(v[1]), std::uint32_t(v[2])});
    if (mesh.Look) {
        // Properties that are not numbers count as none: a fault of the
        // look never fails the model.
        TTriangleProperties p;
        bool any = false;
        std::uint32_t* to[4] = {&p.Group, &p.Entry[0], &p.Entry[1], &p.Entry[2]};
        for (int k = 0; k < 4; ++k) {
            std::uint64_t value = 0;
            if (whole(values[std::size_t(3 + k)], value)) {
                *to[k] = std::uint32_t(std::min<std::uint64_t>(value, UINT32_MAX - 1));
                any = true;
            }
        }
        if (any)
            mesh.AddProperties(p);
    }
    return true;
}

// Corners without a colour in a coloured model: as a model without a look.
constexpr TCornerColour Grey = {204, 204, 204, 255};

// A colour as 3MF writes it, "#RRGGBB" or "#RRGGBBAA" (white where it is not one).
TCornerColour colourOf(const char* text) {
    TCornerColour colour;
    if (text == nullptr)
        return colour;
    const std::string_view t(text);
    if (t.size() != 7 && t.size() != 9)
        return colour;
    if (t[0] != '#')
        return colour;
    std::uint8_t bytes[4] = {255, 255, 255, 255};
    for (std::size_t k = 0; k < (t.size() - 1) / 2; ++k) {
        int value = 0;
        for (std::size_t d = 0; d < 2; ++d) {
            const char c = t[1 + 2 * k + d];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0)
                return TCornerColour();
            value = value * 16 + digit;
        }
        bytes[k] = std::uint8_t(value);
    }
    return {bytes[0], bytes[1], bytes[2], bytes[3]};
}

// A run of vertex or triangle elements, cut out of a model part, parsed
// apart (see TThreeMfReader::parse): as the content of an element of its own.
class TRunXml final : public TXmlPart {
public:
    TRunXml(const std::string& name, std::function<std::uint64_t()> firstLine, bool triangles,
            bool look)
        : TXmlPart(name, std::move(firstLine)), Triangles_(triangles) {
        Mesh.Look = look;
    }
    TMeshData Mesh;

private:
    void Start(std::string_view name, TAttributes a) override {
        if (name == (Triangles_ ? "triangle" : "vertex") &&
            !(Triangles_ ? readTriangle(a, Mesh) : readVertex(a, Mesh)))
            Refuse(Triangles_ ? "a triangle needs its v1, v2 and v3"
                              : "a vertex needs its x, y and z");
    }
    bool Triangles_;
};

class TModelXml final : public TXmlPart {
public:
    TModelXml(const std::string& name, TModelPart& model, bool look)
        : TXmlPart(name), Path_(name), Model_(model), Look_(look) {}

private:
    void Start(std::string_view name, TAttributes a) override {
        Started_ = name == "vertices"    ? TList::Vertices
                   : name == "triangles" ? TList::Triangles
                                         : TList::None;
        if (name == "model") {
            if (const char* unit = attribute(a, "unit"))
                Model_.Unit = unit;
        } else if (name == "vertex") {
            if (Object_ == nullptr || !readVertex(a, *Object_))
                return Refuse("a vertex needs its x, y and z, inside an object");
        } else if (name == "triangle") {
            if (Object_ == nullptr || !readTriangle(a, *Object_))
                return Refuse("a triangle needs its v1, v2 and v3, inside an object");
        } else if (name == "object") {
            std::uint64_t id = 0;
            if (!whole(attribute(a, "id"), id))
                return Refuse("an object needs its id");
            const auto [it, added] = Model_.Objects.try_emplace(id);
            if (!added)
                return Refuse("two objects of id " + std::to_string(id));
            Object_ = &it->second;
            Object_->Look = Look_;
            std::uint64_t group = 0, entry = 0;
            if (Look_ && whole(attribute(a, "pid"), group)) {
                Object_->Group = group;
                if (whole(attribute(a, "pindex"), entry))
                    Object_->Entry = entry;
            }
        } else if (name == "component" || name == "item") {
            TObject::TComponent placed{Path_, 0, Identity};
            if (!whole(attribute(a, "objectid"), placed.Object))
                return Refuse("a " + std::string(name) + " needs its objectid");
            if (const char* path = attribute(a, "path"))
                placed.Part = path;
            if (const char* transform = attribute(a, "transform");
                transform != nullptr && !matrix(transform, placed.Transform))
                return Refuse("a transform of twelve numbers expected");
            if (name == "item")
                Model_.Build.push_back(placed);
            else if (Object_ != nullptr)
                Object_->Components.push_back(placed);
            else
                return Refuse("a component outside an object");
        } else if (Look_) {
            lookElement(name, a);
        }
    }

    // The property groups and pictures of a look. What is not as the
    // format describes it is passed over.
    void lookElement(std::string_view name, TAttributes a) {
        std::uint64_t id = 0;
        if (name == "basematerials" || name == "colorgroup" || name == "texture2dgroup") {
            Group_ = nullptr;
            if (!whole(attribute(a, "id"), id))
                return;
            Group_ = &Model_.Groups[id];
            if (name == "texture2dgroup")
                Group_->Textured = whole(attribute(a, "texid"), Group_->Texture);
        } else if (name == "base" && Group_ != nullptr) {
            // The asset library's exporter (krv-convert's 3MF files) names
            // its one material "grey" and writes it black: taken as none.
            const char* colour = attribute(a, "displaycolor");
            const char* baseName = attribute(a, "name");
            const bool libraryGrey = colour != nullptr && baseName != nullptr &&
                                     std::string_view(baseName) == "grey" &&
                                     LowerCase(colour) == "#000000ff";
            Group_->Colours.push_back(libraryGrey ? Grey : colourOf(colour));
            Group_->Plain.push_back(libraryGrey);
        } else if (name == "color" && Group_ != nullptr) {
            Group_->Colours.push_back(colourOf(attribute(a, "color")));
            Group_->Plain.push_back(false);
        } else if (name == "tex2coord" && Group_ != nullptr) {
            float u = 0, v = 0;
            number(attribute(a, "u"), u);
            number(attribute(a, "v"), v);
            Group_->TexCoords.push_back({u, v});
        } else if (name == "texture2d") {
            if (const char* path = attribute(a, "path");
                path != nullptr && whole(attribute(a, "id"), id))
                Model_.Textures[id] = path;
        } else if (name == "multiproperties") {
            // Drawn in the colours of its first group of colours (base
            // materials or a colour group), with the picture of its first
            // texture group laid over them (the two multiplied).
            Group_ = nullptr;
            Layer_ = TexLayer_ = SIZE_MAX;
            if (!whole(attribute(a, "id"), id))
                return;
            Group_ = &Model_.Groups[id];
            Colours_ = Texture_ = nullptr;
            std::size_t layer = 0;
            for (const std::uint64_t pid : wholes(attribute(a, "pids"))) {
                const auto found = Model_.Groups.find(pid);
                if (found != Model_.Groups.end() && found != Model_.Groups.find(id)) {
                    const TPropertyGroup& group = found->second;
                    if (Colours_ == nullptr && !group.Textured && !group.Colours.empty()) {
                        Colours_ = &group;
                        Layer_ = layer;
                    } else if (Texture_ == nullptr && group.Textured) {
                        Texture_ = &group;
                        TexLayer_ = layer;
                    }
                }
                ++layer;
            }
            if (Texture_ != nullptr) {
                Group_->Textured = true;
                Group_->Texture = Texture_->Texture;
            }
        } else if (name == "multi" && Group_ != nullptr) {
            const std::vector<std::uint64_t> indices = wholes(attribute(a, "pindices"));
            const std::uint64_t entry = Layer_ < indices.size() ? indices[Layer_] : 0;
            const bool has = Colours_ != nullptr && entry < Colours_->Colours.size();
            // Under a picture, a layer without a colour leaves it as it is.
            Group_->Colours.push_back(has                   ? Colours_->Colours[entry]
                                      : Texture_ != nullptr ? TCornerColour()
                                                            : Grey);
            Group_->Plain.push_back(!has || Colours_->Plain[entry]);
            if (Texture_ != nullptr) {
                const std::uint64_t at = TexLayer_ < indices.size() ? indices[TexLayer_] : 0;
                Group_->TexCoords.push_back(at < Texture_->TexCoords.size()
                                                ? Texture_->TexCoords[at]
                                                : std::array<float, 2>{0, 0});
            }
        }
    }

    // Whole numbers apart by spaces; those that are not are passed over.
    static std::vector<std::uint64_t> wholes(const char* text) {
        std::vector<std::uint64_t> numbers;
        if (text == nullptr)
            return numbers;
        for (const char* p = text; *p != '\0';) {
            char* end = nullptr;
            const unsigned long long n = std::strtoull(p, &end, 10);
            if (end == p)
                break;
            numbers.push_back(n);
            p = end;
        }
        return numbers;
    }

    void End(std::string_view name) override {
        Started_ = TList::None;
        if (name == "object")
            Object_ = nullptr;
        if (name == "basematerials" || name == "colorgroup" || name == "texture2dgroup" ||
            name == "multiproperties")
            Group_ = nullptr;
    }

public:
    // The object whose vertices or triangles begin just here, where the
    // last thing read is the start of its "vertices" or "triangles" list.
    TObject* ListStarted(bool triangles) const {
        return Started_ == (triangles ? TList::Triangles : TList::Vertices) ? Object_ : nullptr;
    }

private:
    // The list started last, while nothing else followed it.
    enum class TList { None, Vertices, Triangles } Started_ = TList::None;
    static bool matrix(const char* text, TTransform& m) {
        const char* end = text + std::strlen(text);
        const char* p = text;
        for (double& value : m) {
            float f = 0;
            p = TextScan::parseFloat(TextScan::skipSpaces(p, end), end, f);
            if (p == nullptr)
                return false;
            value = f;
        }
        return TextScan::skipSpaces(p, end) == end;
    }

    std::string Path_; // this part's name, for the components and items it holds
    TModelPart& Model_;
    bool Look_;
    TObject* Object_ = nullptr;
    // Of a multiproperties group: the colour group it is drawn from, and
    // which of its properties that is.
    const TPropertyGroup* Colours_ = nullptr;
    std::size_t Layer_ = SIZE_MAX;
    // And the texture group laid over them, where it has one.
    const TPropertyGroup* Texture_ = nullptr;
    std::size_t TexLayer_ = SIZE_MAX;
    TPropertyGroup* Group_ = nullptr;
};

class TThreeMfReader {
public:
    TThreeMfReader(TMeshInput& input, const TReadOptions& options)
        : Input_(input), Options_(options), Archive_(input.Bytes()) {}

    TFaceArray Read() {
        std::string main = "3D/3dmodel.model";
        if (Archive_.Has("_rels/.rels")) {
            TRelationships rels("_rels/.rels");
            const TGrowingArray<char> text = Archive_.Read("_rels/.rels", Options_.Stop);
            rels.Feed({text.data(), text.size()}, true);
            if (!rels.Model.empty())
                main = entryName(rels.Model);
        }
        const TModelPart& model = part(main);
        if (Options_.Unit != nullptr) {
            static const std::map<std::string, std::string> symbols = {
                {"micron", "µm"}, {"millimeter", "mm"}, {"centimeter", "cm"},
                {"inch", "in"},   {"foot", "ft"},       {"meter", "m"}};
            const auto symbol = symbols.find(model.Unit);
            *Options_.Unit = symbol != symbols.end() ? symbol->second : std::string();
        }
        // The objects and faces the build places, counted first.
        TPlaced placed;
        for (const TObject::TComponent& item : model.Build) {
            const TPlaced one = placedBy(item, 0);
            placed.Objects = std::min(Many, placed.Objects + one.Objects);
            placed.Triangles = std::min(Many, placed.Triangles + one.Triangles);
        }
        if (placed.Objects > MostPlaced)
            fail("its build places " + WithThousands(placed.Objects) + " objects, more than " +
                 WithThousands(MostPlaced));
        CheckPlacedTriangles(placed.Triangles);
        const std::uint64_t triangles = placed.Triangles;
        if (triangles == 0)
            fail(Points_ != 0 ? NothingToDraw(Points_, 0) : "the file holds no triangles");
        if (triangles > std::uint64_t(TFaceArray::MaxLength))
            fail(std::to_string(triangles) + " triangles, more than a model holds (2147483647)");
        TFaceArray faces(static_cast<std::int64_t>(triangles));
        TModelLook* look = Options_.Look;
        if (look != nullptr)
            look->Colours.assign(3 * std::size_t(triangles), Grey);
        std::size_t face = 0;
        for (const TObject::TComponent& item : model.Build)
            place(item, Identity, 0,
                  [&](const TObject& object, const TTransform& m, const std::string& part) {
                      placeFaces(object, m, {faces.data() + face, object.Triangles.size()});
                      if (look != nullptr)
                          lookOf(object, part, cornerOrder(m), face, faces.data() + face, *look);
                      face += object.Triangles.size();
                      if (Options_.Stop.stop_requested())
                          fail("stopped");
                  });
        if (look != nullptr) {
            if (!Coloured_)
                look->Colours.clear();
            if (!look->Drawn())
                look->Clear();
        }
        return faces;
    }

private:
    // The model part `name`, read once.
    const TModelPart& part(const std::string& name) {
        if (const auto it = Parts_.find(name); it != Parts_.end())
            return *it->second;
        auto model = std::make_unique<TModelPart>();
        const TGrowingArray<char> xml = Archive_.Read(name, Options_.Stop);
        parse(name, {xml.data(), xml.size()}, *model);
        return *(Parts_[name] = std::move(model));
    }

    // Where a run of vertices or triangles lies in a model part: between
    // the end of its list's start tag and the start of its end tag.
    struct TRun {
        std::size_t Begin = 0, End = 0;
        bool Triangles = false;
    };

    // The next list of vertices or triangles from `from` on, as its tags
    // look; whether it is one the parser says (see parse).
    static std::optional<TRun> nextRun(std::string_view xml, std::size_t from) {
        for (;;) {
            const std::size_t v = xml.find("vertices", from), t = xml.find("triangles", from);
            const std::size_t k = std::min(v, t);
            if (k == std::string_view::npos)
                return std::nullopt;
            const std::size_t length = k == t ? 9 : 8;
            from = k + length;
            // Its start tag's name, with any prefix: "<vertices", "<m:vertices".
            std::size_t start = k;
            if (start > 0 && xml[start - 1] == ':')
                while (start > 0 && xml[start - 1] != '<' && xml[start - 1] != '/' &&
                       !TextScan::isSpace(xml[start - 1]) && xml[start - 1] != '\n')
                    --start;
            if (start == 0 || xml[start - 1] != '<' || from >= xml.size() ||
                !(xml[from] == '>' || TextScan::isSpace(xml[from]) || xml[from] == '\n'))
                continue;
            const std::size_t tagEnd = xml.find('>', from);
            if (tagEnd == std::string_view::npos || xml[tagEnd - 1] == '/')
                continue;
            const std::string close = "</" + std::string(xml.substr(start, from - start));
            std::size_t end = tagEnd + 1;
            for (;; end += close.size()) {
                end = xml.find(close, end);
                if (end == std::string_view::npos)
                    return std::nullopt;
                const char after = end + close.size() < xml.size() ? xml[end + close.size()] : '\0';
                if (after == '>' || TextScan::isSpace(after) || after == '\n')
                    break;
            }
            return TRun{tagEnd + 1, end, k == t};
        }
    }

    // Parses a model part. Its long lists of vertices and triangles, where
    // they hold nothing but elements (no comment, no CDATA, no processing
    // instruction), are cut at element starts into pieces that parsers of
    // their own read on all threads at once; the part's parser reads the
    // rest, its lists empty.
    void parse(const std::string& name, std::string_view xml, TModelPart& model) {
        TModelXml main(name, model, Options_.Look != nullptr);
        const auto feed = [&](std::size_t from, std::size_t to, bool last) {
            constexpr std::size_t block = std::size_t(1) << 20;
            do {
                const std::size_t end = std::min(to, from + block);
                main.Feed(xml.substr(from, end - from), last && end == to);
                from = end;
                report(from, xml.size());
            } while (from < to);
        };
        const unsigned threads = TextScan::threadsFor(Options_.Threads);
        std::size_t at = 0;
        for (std::optional<TRun> run; (run = nextRun(xml, at));) {
            feed(at, run->Begin, false);
            at = run->Begin;
            TObject* object = main.ListStarted(run->Triangles);
            const std::string_view content = xml.substr(run->Begin, run->End - run->Begin);
            if (object == nullptr || threads < 2 || content.size() < (std::size_t(1) << 20) ||
                content.find("<!") != std::string_view::npos ||
                content.find("<?") != std::string_view::npos)
                continue; // read by the part's parser, as it comes
            parseRun(name, xml, *run, threads, *object);
            at = run->End;
        }
        feed(at, xml.size(), true);
    }

    void parseRun(const std::string& name, std::string_view xml, const TRun& run, unsigned threads,
                  TObject& object) {
        std::vector<std::size_t> cuts{run.Begin};
        for (unsigned k = 1; k < threads; ++k) {
            std::size_t cut = run.Begin + (run.End - run.Begin) * k / threads;
            while (cut < run.End && (xml[cut] != '<' || xml[cut + 1] == '/'))
                ++cut;
            if (cut > cuts.back() && cut < run.End)
                cuts.push_back(cut);
        }
        cuts.push_back(run.End);
        std::vector<std::unique_ptr<TRunXml>> pieces(cuts.size() - 1);
        TextScan::forEachPiece(pieces.size(), [&](std::size_t i) {
            // The piece's first line, counted only for a message.
            const auto line = [begin = xml.data(), at = xml.data() + cuts[i]] {
                return 1 + TextScan::countLines(begin, at);
            };
            pieces[i] =
                std::make_unique<TRunXml>(name, line, run.Triangles, Options_.Look != nullptr);
            pieces[i]->Feed("<r>", false);
            for (std::size_t from = cuts[i]; from < cuts[i + 1];) {
                const std::size_t end = std::min(cuts[i + 1], from + (std::size_t(1) << 20));
                pieces[i]->Feed(xml.substr(from, end - from), false);
                from = end;
                if (Options_.Stop.stop_requested())
                    fail("stopped");
            }
            pieces[i]->Feed("</r>", true);
        });
        for (const auto& piece : pieces)
            object.Append(piece->Mesh);
        report(run.End, xml.size());
    }

    // Tells the progress (the share of the part parsed, of the file) and
    // stops where asked to.
    void report(std::size_t parsed, std::size_t size) {
        if (Options_.Progress != nullptr && size != 0)
            *Options_.Progress =
                std::uint64_t(double(parsed) / double(size) * double(Input_.Bytes().size()));
        if (Options_.Stop.stop_requested())
            fail("stopped");
    }

    // What placing an object places: itself and its components' objects,
    // and their triangles, counted once an object however often it is
    // placed (linear in the objects and components).
    static constexpr std::uint64_t Many = std::uint64_t(1) << 62, MostPlaced = 10'000'000;
    struct TPlaced {
        std::uint64_t Objects = 0, Triangles = 0;
    };
    TPlaced placedBy(const TObject::TComponent& placed, int depth) {
        const TObject& object = objectOf(placed, depth);
        const auto key = std::make_pair(entryName(placed.Part), placed.Object);
        if (const auto it = Counted_.find(key); it != Counted_.end())
            return it->second;
        TPlaced count{1, 0};
        if (!object.Triangles.empty() || object.Components.empty()) {
            count.Triangles = object.Triangles.size();
            if (depth == 0 && object.Triangles.empty())
                Points_ += object.Vertices.size();
        }
        for (const TObject::TComponent& component : object.Components) {
            const TPlaced c = placedBy(component, depth + 1);
            count.Objects = std::min(Many, count.Objects + c.Objects);
            count.Triangles = std::min(Many, count.Triangles + c.Triangles);
        }
        return Counted_[key] = count;
    }

    // The object a component or build item names, checked.
    const TObject& objectOf(const TObject::TComponent& placed, int depth) {
        if (depth > 64)
            fail("components nested more than 64 deep, or leading back to themselves");
        const TModelPart& model = part(entryName(placed.Part));
        const auto it = model.Objects.find(placed.Object);
        if (it == model.Objects.end())
            fail("\"" + Readable(placed.Part, 100) + "\" has no object " +
                 std::to_string(placed.Object));
        return it->second;
    }

    // Hands `visit` each mesh object `placed` draws, with its transform:
    // the object itself, or its components', depth first.
    template <class Visit>
    void place(const TObject::TComponent& placed, const TTransform& outer, int depth, Visit visit) {
        const TObject& object = objectOf(placed, depth);
        const TTransform transform = then(placed.Transform, outer);
        if (!object.Triangles.empty() || object.Components.empty()) {
            check(object, placed);
            visit(object, transform, entryName(placed.Part));
        }
        for (const TObject::TComponent& component : object.Components)
            place(component, transform, depth + 1, visit);
    }

    void check(const TObject& object, const TObject::TComponent& placed) {
        if (!Checked_.insert(&object).second)
            return;
        for (std::size_t t = 0; t < object.Triangles.size(); ++t)
            for (const std::uint32_t v : object.Triangles[t])
                if (v >= object.Vertices.size())
                    fail("object " + std::to_string(placed.Object) + ": triangle " +
                         std::to_string(t + 1) + " names vertex " + std::to_string(v) + " of " +
                         std::to_string(object.Vertices.size()) + " (numbered from 0)");
    }

    // The object's triangles under `m`, into `faces`, with smooth normals
    // (or flat ones) made for them as one part. A mirroring transform
    // turns the triangles over: their corners go the other way round.
    static std::array<std::size_t, 3> cornerOrder(const TTransform& m) {
        const double determinant = m[0] * (m[4] * m[8] - m[5] * m[7]) -
                                   m[1] * (m[3] * m[8] - m[5] * m[6]) +
                                   m[2] * (m[3] * m[7] - m[4] * m[6]);
        return determinant < 0 ? std::array<std::size_t, 3>{0, 2, 1}
                               : std::array<std::size_t, 3>{0, 1, 2};
    }

    void placeFaces(const TObject& object, const TTransform& m, std::span<TFace> faces) {
        const std::array<std::size_t, 3> order = cornerOrder(m);
        const bool smooth = !Options_.FlatNormals, identity = m == Identity;
        std::vector<std::uint32_t> positionOf(smooth ? 3 * faces.size() : 0);
        for (std::size_t t = 0; t < faces.size(); ++t)
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t v = object.Triangles[t][order[std::size_t(c)]];
                const TPoint3& p = object.Vertices[v];
                // Placed as they are where nothing moves them (so that a
                // -0 stays -0, as the file has it).
                auto& position = faces[t].Vertices[c].Position;
                if (identity)
                    position = {float(p.x), float(p.y), float(p.z)};
                else
                    position = {float(p.x * m[0] + p.y * m[3] + p.z * m[6] + m[9]),
                                float(p.x * m[1] + p.y * m[4] + p.z * m[7] + m[10]),
                                float(p.x * m[2] + p.y * m[5] + p.z * m[8] + m[11])};
                if (smooth)
                    positionOf[3 * t + std::size_t(c)] = v;
            }
        if (!smooth)
            return MakeFlatNormals(faces);
        auto& same = Same_[&object];
        if (same.empty())
            same = SamePositions({object.Vertices.data(), object.Vertices.size()});
        MakeNormals(faces, positionOf, same, false);
    }

    // The look of an object's triangles, placed from face `first` on: each
    // corner's colour where its properties name one, texture coordinates
    // and the picture where they name a texture group's (v = 0 is the
    // picture's bottom in the file, its top here), the object's own
    // properties where the triangle names none.
    void lookOf(const TObject& object, const std::string& partName,
                const std::array<std::size_t, 3>& order, std::size_t first, TFace* faces,
                TModelLook& look) {
        const TModelPart& model = part(partName);
        for (std::size_t t = 0; t < object.Triangles.size(); ++t) {
            const TTriangleProperties p = object.PropertiesOf(t);
            const bool own = p.Group != TTriangleProperties::None;
            const std::uint64_t groupId = own ? p.Group : object.Group;
            const auto found = model.Groups.find(groupId);
            int material = -1;
            if (found != model.Groups.end()) {
                const TPropertyGroup& group = found->second;
                for (int c = 0; c < 3; ++c) {
                    const std::uint32_t named = p.Entry[order[std::size_t(c)]];
                    const std::uint64_t entry = named != TTriangleProperties::None ? named
                                                : p.Entry[0] != TTriangleProperties::None
                                                    ? p.Entry[0]
                                                    : object.Entry;
                    TCornerColour& colour = look.Colours[3 * (first + t) + std::size_t(c)];
                    if (group.Textured) {
                        // A multiproperties group's colour under its picture.
                        colour =
                            entry < group.Colours.size() ? group.Colours[entry] : TCornerColour();
                        if (entry < group.Colours.size())
                            Coloured_ |= !group.Plain[entry];
                        if (entry < group.TexCoords.size())
                            faces[t].Vertices[c].TexCoord = {group.TexCoords[entry][0],
                                                             1.0f - group.TexCoords[entry][1]};
                    } else if (entry < group.Colours.size()) {
                        colour = group.Colours[entry];
                        Coloured_ |= !group.Plain[entry];
                    }
                }
                if (group.Textured)
                    material = textureMaterial(model, partName, group.Texture, look);
            }
            const std::int32_t face = std::int32_t(first + t);
            if (material < 0)
                continue;
            if (!look.Parts.empty() && look.Parts.back().Material == material &&
                look.Parts.back().FirstFace + look.Parts.back().Faces == face)
                ++look.Parts.back().Faces;
            else
                look.Parts.push_back({face, 1, material});
        }
    }

    // The material that lays texture `id` of a model part, made once.
    int textureMaterial(const TModelPart& model, const std::string& partName, std::uint64_t id,
                        TModelLook& look) {
        const auto key = std::make_pair(partName, id);
        if (const auto it = TextureMaterials_.find(key); it != TextureMaterials_.end())
            return it->second;
        TMaterial material;
        const auto path = model.Textures.find(id);
        if (path != model.Textures.end()) {
            const std::string name = entryName(path->second);
            TLookPicture picture;
            try {
                const TGrowingArray<char> bytes = Archive_.Read(name, Options_.Stop);
                picture = HeldPicture(
                    path->second, {reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()});
            } catch (const TMeshError& e) {
                if (Options_.Stop.stop_requested())
                    throw;
                picture.Name = path->second;
                picture.Problem = Archive_.Has(name) ? e.what() : "not found";
            }
            material.Picture = AddPicture(look, std::move(picture));
        } else {
            TLookPicture picture;
            picture.Name = "texture " + std::to_string(id);
            picture.Problem = "not found";
            material.Picture = AddPicture(look, std::move(picture));
        }
        // The picture is the faces' colour: lit as a colour is, at full
        // strength (where it cannot be had, they are grey as faces
        // without a colour).
        material.HasColour = look.Pictures[std::size_t(material.Picture)].Problem.empty();
        look.Materials.push_back(material);
        return TextureMaterials_[key] = int(look.Materials.size() - 1);
    }

    TMeshInput& Input_;
    const TReadOptions& Options_;
    TArchive Archive_;
    bool Coloured_ = false; // some corner has a colour of its own
    std::map<std::pair<std::string, std::uint64_t>, int> TextureMaterials_;
    std::map<std::string, std::unique_ptr<TModelPart>> Parts_;
    std::set<const TObject*> Checked_;
    std::map<const TObject*, std::vector<std::uint32_t>> Same_;
    std::map<std::pair<std::string, std::uint64_t>, TPlaced> Counted_;
    std::uint64_t Points_ = 0;
};

} // namespace

TFaceArray ReadThreeMf(TMeshInput& input, const TReadOptions& options) {
    return TThreeMfReader(input, options).Read();
}
