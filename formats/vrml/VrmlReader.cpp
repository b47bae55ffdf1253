/*
 * Turns VRML text into one polygon mesh and hands that to BuildFaces. A parser first makes a tree
 * of loosely typed nodes that own copies of their values, so the text can go once it is parsed.
 * The reader then walks the tree twice: once to count the triangles its face sets give, and once
 * to place them, adding to a single mesh. Counting must come first, because it loads the Inline
 * files that placing then finds ready, and because the limits are tested before the mesh grows.
 * The nodes must outlive both walks, since counts and materials are remembered by node address.
 */
#include "formats/vrml/Vrml.h"

#include "files/NamedFile.h"
#include "files/RegularFile.h"
#include "formats/LookPictures.h"
#include "formats/PolygonMesh.h"
#include "formats/ReadLimits.h"
#include "model/Work.h"

#include <fast_float/fast_float.h>
#include <zlib.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A node as the file writes it: its type, and each field's values, numbers,
// strings (and TRUE, FALSE) and nodes, in the file's order.
struct TNode;
using TNodePointer = std::shared_ptr<const TNode>;

// The parser does not know the fields' declared types, so a value goes to the list that suits its
// token. Order is kept within a list but not between lists, and a field written twice in one node
// adds to the same lists.
struct TField {
    std::vector<double> Numbers;
    std::vector<std::string> Words;
    std::vector<TNodePointer> Nodes;
};

// Made by the parser and const from then on, so a USE can share the node its DEF made instead of
// copying it. A field written as NULL or [] is present with empty lists, which is why callers test
// for emptiness as well as for a null pointer.
struct TNode {
    std::string Type;
    std::size_t Line = 0;
    // std::less<> lets a string_view be looked up without making a string of it first.
    std::map<std::string, TField, std::less<>> Fields;

    const TField* Field(std::string_view name) const {
        const auto found = Fields.find(name);
        return found == Fields.end() ? nullptr : &found->second;
    }
    // The first node of a field, or null where the field is missing or holds no node. The node
    // keeps ownership, so the pointer is good for as long as this node lives.
    const TNode* Child(std::string_view name) const {
        const TField* field = Field(name);
        return field != nullptr && !field->Nodes.empty() ? field->Nodes.front().get() : nullptr;
    }
    // A missing field and an empty one both give an empty span. The span looks into this node's
    // own vector and must not outlive it.
    std::span<const double> Numbers(std::string_view name) const {
        const TField* field = Field(name);
        return field != nullptr ? std::span<const double>(field->Numbers)
                                : std::span<const double>();
    }
    // A field of one TRUE or FALSE, or `otherwise` where it has none.
    bool Flag(std::string_view name, bool otherwise) const {
        const TField* field = Field(name);
        if (field == nullptr || field->Words.empty())
            return otherwise;
        // Any word but TRUE counts as false, a quoted string included; further words are ignored.
        return field->Words.front() == "TRUE";
    }
};

// node() and value() call each other, so nesting in the file costs stack here. The top node has
// depth 0 and the test is for more than this, so depth 500 still passes and 501 fails.
constexpr int MostDepth = 500;  // nodes within nodes
constexpr int MostInlines = 16; // files within files, one in another
// The most bytes a gzipped file may unpack to, 4 x 2^30. A small file can unpack to a huge one, so
// the size of the input says nothing about this.
constexpr std::uint64_t MostInflated = std::uint64_t(4) << 30;

[[noreturn]] void fail(std::size_t line, const std::string& what) {
    throw TMeshError("line " + std::to_string(line) + ": " + what);
}

// A gzipped file's text (a .wrz), within the memory the work has.
std::string inflated(std::span<const std::byte> bytes) {
    // Zeroed, so that zlib finds null allocators and uses its own, and so that msg is null until
    // zlib sets it.
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
    // zlib wrapping.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        throw TMeshError("the gzipped file cannot be unpacked");
    std::string text;
    TMemoryCharge charge;
    // zlib declares next_in without const in its default build, but inflate only reads through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(bytes.data()));
    stream.avail_in = uInt(std::min<std::size_t>(bytes.size(), UINT32_MAX));
    int result = Z_OK;
    try {
        while (result != Z_STREAM_END) {
            ThrowIfStopped();
            // Tested before the text grows by another 1 MB. As the limit is a whole number of
            // megabytes, a text of exactly 4 GB passes if its stream ends there.
            if (text.size() >= MostInflated)
                throw TMeshError("it unpacks to more than 4 GB");
            const std::size_t before = text.size();
            // Each round offers zlib 1 MB of fresh room at the end of the text. The resize may
            // move the text, so next_out has to be set again after it.
            text.resize(before + (std::size_t(1) << 20));
            charge.Set(text.capacity());
            stream.next_out = reinterpret_cast<Bytef*>(text.data() + before);
            stream.avail_out = 1 << 20;
            result = inflate(&stream, Z_NO_FLUSH);
            // Cuts off the room that inflate left unused. With 300,000 of the 1,048,576 bytes
            // still free, 748,576 stay, and the next round goes on right behind them.
            text.resize(before + ((std::size_t(1) << 20) - stream.avail_out));
            // Z_BUF_ERROR means that no progress was possible. The room is fresh each round, so
            // with no input left the stream is cut short; without this test the loop would go
            // round for ever on a truncated file.
            if (result == Z_BUF_ERROR && stream.avail_in == 0)
                throw TMeshError("the gzipped file ends before its data does");
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
                throw TMeshError(std::string("the gzipped file is damaged") +
                                 (stream.msg != nullptr ? std::string(": ") + stream.msg : ""));
        }
    } catch (...) {
        // z_stream is a plain C struct with no destructor, so its inner state has to be freed by
        // hand on the way out of a throw too.
        inflateEnd(&stream);
        throw;
    }
    inflateEnd(&stream);
    return text;
}

// A file's text: its bytes, or where they are gzipped (a .wrz) what they
// unpack to, held in `unpacked`; after a byte-order mark where it has one.
std::string_view textOf(std::span<const std::byte> bytes, std::string& unpacked) {
    // The result looks into `bytes` or into `unpacked`, so the caller has to keep both alive while
    // it uses the view.
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // 1F 8B is the gzip signature. The content decides and not the file's name, so a gzipped .wrl
    // is unpacked as well.
    if (bytes.size() >= 2 && bytes[0] == std::byte(0x1F) && bytes[1] == std::byte(0x8B)) {
        unpacked = inflated(bytes);
        text = unpacked;
    }
    // Looked for after unpacking, so a mark inside the gzipped data goes too. Left in place, it
    // would stand before #VRML and the header test would fail.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    return text;
}

// The file's nodes, read from its text.
class TParser {
public:
    // Keeps a view of the text and a reference to the names, so both must outlive the parser. DEF
    // adds to the caller's map, and the names are still there when the parser is gone.
    TParser(std::string_view text, std::map<std::string, TNodePointer>& names)
        : Text_(text), Names_(names) {}

    // The nodes at the top of the file, in order. The header is only looked at, not taken: it
    // begins with #, so skipSpace() passes over it as a comment and line numbers still start at 1.
    // A top-level NULL adds nothing.
    std::vector<TNodePointer> Scene() {
        const std::size_t header = Text_.find('\n');
        const std::string_view first = Text_.substr(0, header);
        if (!first.starts_with("#VRML V2.0"))
            throw TMeshError(first.starts_with("#VRML V1.0")
                                 ? "VRML 1.0 is not read: only VRML 2.0 (VRML97)"
                                 : "not a VRML 2.0 file (it does not begin with #VRML V2.0)");
        std::vector<TNodePointer> nodes;
        while (!peek().empty()) {
            if (statement())
                continue;
            if (TNodePointer node = this->node(0))
                nodes.push_back(std::move(node));
        }
        return nodes;
    }

    // Numbers and words held, for the memory they take.
    std::size_t Held() const { return Held_; }

private:
    // The next token, without taking it: a bracket or brace, a string with
    // its quotes, or a run of other characters; empty at the end.
    std::string_view peek() {
        // One token is held back so that callers can look before they decide. Line_ moves on with
        // the look: after a peek() it is the line on which that token ends, not the line of the
        // token taken before it.
        if (!Next_) {
            skipSpace();
            Next_ = take();
        }
        return *Next_;
    }
    std::string_view next() {
        const std::string_view token = peek();
        Next_.reset();
        return token;
    }
    void skipSpace() {
        while (At_ < Text_.size()) {
            const char c = Text_[At_];
            if (c == '\n') {
                ++Line_;
                ++At_;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == ',' || c == '\f' || c == '\v') {
                // Commas count as white space in VRML, so "1, 2" and "1 2" read the same.
                ++At_;
            } else if (c == '#') {
                while (At_ < Text_.size() && Text_[At_] != '\n')
                    ++At_;
            } else {
                break;
            }
        }
    }
    // Takes one token from At_, where skipSpace() has stopped. An empty result stands for the end
    // of the text and for nothing else, which the callers rely on to leave their loops.
    std::string_view take() {
        if (At_ >= Text_.size())
            return {};
        const std::size_t start = At_;
        const char c = Text_[At_];
        if (c == '{' || c == '}' || c == '[' || c == ']') {
            ++At_;
        } else if (c == '"') {
            // A string keeps its quotes, so the string "{" can't be mistaken for a brace nor
            // "ROUTE" for the keyword. A backslash carries the next character with it, so \" does
            // not end the string. Strings may run over several lines, and the newlines inside them
            // are counted to keep later messages on the right line.
            for (++At_; At_ < Text_.size() && Text_[At_] != '"'; ++At_) {
                if (Text_[At_] == '\\')
                    ++At_;
                if (At_ < Text_.size() && Text_[At_] == '\n')
                    ++Line_;
            }
            if (At_ >= Text_.size())
                fail(Line_, "a string that does not end");
            ++At_;
        } else {
            // strchr also finds the terminating NUL of its set, so a NUL byte ends the run as
            // well. A # ends it too: in 12#note the number is 12 and the rest is a comment.
            while (At_ < Text_.size() && !std::strchr(" \t\r\n,{}[]\"#\f\v", Text_[At_]) &&
                   Text_[At_] != '\0')
                ++At_;
            // Without this the token would be empty and the parser would take it for the end of
            // the file, silently dropping what follows.
            if (At_ == start) // a NUL byte
                fail(Line_, "a NUL byte in the text");
        }
        return Text_.substr(start, At_ - start);
    }
    void expect(std::string_view token) {
        const std::string_view got = next();
        if (got != token)
            fail(Line_, "\"" + std::string(token) + "\" expected, found " + shown(got));
    }
    // A token made fit for a message: at most 40 characters, with control characters turned to
    // question marks.
    static std::string shown(std::string_view token) {
        if (token.empty())
            return "the end of the file";
        std::string text = "\"";
        for (const char c : token.substr(0, 40))
            text += (static_cast<unsigned char>(c) < 32 || c == 127) ? '?' : c;
        return text + (token.size() > 40 ? "...\"" : "\"");
    }
    // Goes by the first character alone, which is enough to tell a number from a name or a
    // bracket. Something like -abc passes here and is then refused by number().
    static bool isNumber(std::string_view token) {
        if (token.empty())
            return false;
        const char c = token[0];
        return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
    }
    // The whole token has to be a number: 1.5x is refused because parsing stops before the x.
    // Words such as -inf and -nan are accepted by fast_float, so a value is not sure to be finite,
    // and later range tests are written so that a NaN fails them.
    double number(std::string_view token) {
        double value = 0;
        if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
            // An SFImage's pixels.
            const auto [end, error] =
                std::from_chars(token.data() + 2, token.data() + token.size(), Hex_, 16);
            if (error != std::errc() || end != token.data() + token.size())
                fail(Line_, "not a number: " + shown(token));
            return double(Hex_);
        }
        // fast_float refuses a leading plus by default, though VRML allows one, so it is stepped
        // over.
        const char* begin = token.data() + (token[0] == '+' ? 1 : 0);
        const auto result = fast_float::from_chars(begin, token.data() + token.size(), value);
        if (result.ec != std::errc() || result.ptr != token.data() + token.size())
            fail(Line_, "not a number: " + shown(token));
        return value;
    }
    // A balanced run from an opening bracket or brace, passed over.
    void skipBalanced() {
        // The caller has made sure that the next token opens something; the do loop takes it and
        // brings the depth to 1. Both kinds of bracket share one count, so [ { } ] goes 1, 2, 1, 0
        // and stops after the last.
        int depth = 0;
        do {
            const std::string_view token = next();
            if (token.empty())
                fail(Line_, "the file ends inside a declaration");
            if (token == "{" || token == "[")
                ++depth;
            else if (token == "}" || token == "]")
                --depth;
        } while (depth > 0);
    }
    // A ROUTE, PROTO or EXTERNPROTO, passed over: true where it was one.
    bool statement() {
        // This view looks into the text and not into the parser's state, so it can still be
        // compared after next() has moved on.
        const std::string_view token = peek();
        if (token == "ROUTE") {
            // ROUTE a.b TO c.d: the dots are part of the words, so each end is a single token.
            next();
            next();
            expect("TO");
            next();
            return true;
        }
        if (token == "PROTO" || token == "EXTERNPROTO") {
            next();
            next(); // its name: instances of it draw nothing here
            if (peek() != "[")
                fail(Line_, "\"[\" expected after a " + std::string(token) + "'s name");
            skipBalanced();
            if (token == "PROTO") {
                if (peek() != "{")
                    fail(Line_, "\"{\" expected after a PROTO's fields");
                skipBalanced();
            } else if (peek() == "[") {
                // An EXTERNPROTO has no body; after its fields comes its URL, as a list or as a
                // single string.
                skipBalanced();
            } else {
                next(); // its URL
            }
            return true;
        }
        return false;
    }
    // A node, DEF'd, USE'd or NULL (none).
    TNodePointer node(int depth) {
        if (depth > MostDepth)
            fail(Line_, "nodes nested more than " + std::to_string(MostDepth) + " deep");
        const std::string_view token = next();
        if (token == "NULL")
            return nullptr;
        // Gives the very node that the DEF made, so the tree becomes a graph with shared parts.
        // The addresses being equal is what lets count() and materialOf() do their work once for a
        // node used many times.
        if (token == "USE") {
            const std::string name(next());
            const auto found = Names_.find(name);
            if (found == Names_.end())
                fail(Line_, "USE " + shown(name) + " before any DEF of it");
            return found->second;
        }
        if (token == "DEF") {
            const std::string name(next());
            // The name is entered after its node is complete, so a USE inside the node can't mean
            // the node itself, only an earlier DEF of that name. This keeps cycles out of the
            // graph, which the walks over it need. A later DEF of the same name replaces the
            // earlier one for what follows.
            TNodePointer defined = node(depth);
            Names_[name] = defined;
            return defined;
        }
        if (token.empty() || isNumber(token) || token[0] == '"' || token == "{" || token == "}" ||
            token == "[" || token == "]")
            fail(Line_, "a node expected, found " + shown(token));
        auto made = std::make_shared<TNode>();
        made->Type = token;
        // Taken before the brace is looked for, since that look can move Line_ on to a later line.
        made->Line = Line_;
        expect("{");
        while (peek() != "}") {
            if (peek().empty())
                fail(made->Line, "the " + made->Type + " node does not end");
            if (statement())
                continue;
            // A copy and not a view, because `name` may be replaced below and serves as the key of
            // the field.
            std::string name(next());
            if (name == "eventIn" || name == "eventOut") { // a script's: type and name
                next();
                next();
                continue;
            }
            // In a Script's "field SFFloat x 1" the type comes between the keyword and the name.
            // It is dropped, as the value's own tokens tell what it is.
            if (name == "field" || name == "exposedField") {
                next();
                name = next();
            }
            if (isNumber(name) || name[0] == '"' || name == "{" || name == "[" || name == "]")
                fail(Line_, "a field's name expected in the " + made->Type + " node, found " +
                                shown(name));
            value(made->Fields[name], depth);
        }
        next();
        return made;
    }
    // Reads one value, or a bracketed list of them, into the field. `depth` is that of the node
    // owning the field; nodes found here are one deeper.
    void value(TField& field, int depth) {
        ThrowIfStopped();
        const std::string_view token = peek();
        // One item, sorted by its first token. What is neither a number, a string nor a truth
        // value must be a node, and node() refuses it if it isn't. NULL comes back as a null
        // pointer and is not stored, so Nodes holds no null and its users need no test for one.
        const auto one = [&]() {
            const std::string_view item = peek();
            if (isNumber(item)) {
                field.Numbers.push_back(number(next()));
                ++Held_;
            } else if (item[0] == '"') {
                const std::string_view quoted = next();
                field.Words.emplace_back(unquoted(quoted.substr(1, quoted.size() - 2)));
                // A string counts as much as four numbers in the memory estimate, whatever its
                // length.
                Held_ += 4;
            } else if (item == "TRUE" || item == "FALSE") {
                field.Words.emplace_back(next());
            } else if (TNodePointer child = node(depth + 1)) {
                field.Nodes.push_back(std::move(child));
            }
        };
        if (token.empty())
            fail(Line_, "the file ends where a field's value belongs");
        if (token == "[") {
            next();
            std::size_t items = 0;
            while (peek() != "]") {
                if (peek().empty())
                    fail(Line_, "a list that does not end");
                if (++items % 4096 == 0)
                    ThrowIfStopped();
                if (statement())
                    continue;
                one();
            }
            next();
        } else if (isNumber(token)) {
            // How many numbers a bare field takes depends on its type, unknown here, so the run
            // goes on to the first token that isn't a number. "translation 1 2 3 children" gives
            // three and stops at the name.
            while (isNumber(peek())) {
                field.Numbers.push_back(number(next()));
                ++Held_;
            }
        } else {
            one();
        }
    }
    static std::string unquoted(std::string_view text) {
        std::string plain;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 1 < text.size())
                ++i;
            plain += text[i];
        }
        return plain;
    }

    std::string_view Text_;
    std::map<std::string, TNodePointer>& Names_;
    // Unset means that no token has been looked at yet; set but empty means that the text has
    // ended.
    std::optional<std::string_view> Next_;
    std::size_t At_ = 0, Line_ = 1, Held_ = 0;
    unsigned long long Hex_ = 0;
};

// A placement: x' = M x + t, as a 3 x 4 matrix, row by row.
struct TPlacement {
    double M[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

    // The placement that applies `inner` first and this one after it. Moved(1, 0,
    // 0).Then(Scaled(2, 2, 2)) takes the point (1, 0, 0) to 2 by scaling and then to 3 by moving.
    TPlacement Then(const TPlacement& inner) const {
        TPlacement out;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) {
                // The row 0 0 0 1 that would make the matrix square is not stored. Its one effect
                // is that this placement's own shift is added in the last column.
                double sum = c == 3 ? M[r][3] : 0;
                for (int k = 0; k < 3; ++k)
                    sum += M[r][k] * inner.M[k][c];
                out.M[r][c] = sum;
            }
        return out;
    }
    TPoint3 Point(double x, double y, double z) const {
        return {float(M[0][0] * x + M[0][1] * y + M[0][2] * z + M[0][3]),
                float(M[1][0] * x + M[1][1] * y + M[1][2] * z + M[1][3]),
                float(M[2][0] * x + M[2][1] * y + M[2][2] * z + M[2][3])};
    }
    double Determinant() const {
        return M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) -
               M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
               M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]);
    }
    // A normal carried by the inverse transpose (the cofactors), of unit length.
    TPoint3 Normal(double x, double y, double z) const {
        // A cofactor of the 3 x 3 part. Stepping the rows and columns round in a circle gives the
        // alternating sign by itself. Under a scale of (2, 1, 1) the diagonal is 1, 2, 2, so a
        // normal along (1, 1, 0) turns to (1, 2, 0), square to the stretched surface. Nothing is
        // divided by the determinant, so a flattening scale causes no division by zero.
        const auto co = [&](int r, int c) {
            const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
            return M[r1][c1] * M[r2][c2] - M[r1][c2] * M[r2][c1];
        };
        double n[3];
        for (int r = 0; r < 3; ++r)
            n[r] = co(r, 0) * x + co(r, 1) * y + co(r, 2) * z;
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // Written as "not greater" so that a NaN length is caught along with zero.
        if (!(length > 0))
            return {0, 0, 0};
        return {float(n[0] / length), float(n[1] / length), float(n[2] / length)};
    }

    static TPlacement Moved(double x, double y, double z) {
        TPlacement p;
        p.M[0][3] = x, p.M[1][3] = y, p.M[2][3] = z;
        return p;
    }
    static TPlacement Scaled(double x, double y, double z) {
        TPlacement p;
        p.M[0][0] = x, p.M[1][1] = y, p.M[2][2] = z;
        return p;
    }
    // Turned by `angle` (radians) about the axis, counter-clockwise seen
    // from its tip (Rodrigues).
    static TPlacement Turned(double x, double y, double z, double angle) {
        TPlacement p;
        const double length = std::sqrt(x * x + y * y + z * z);
        // An axis without length has no direction to turn about, so the placement stays the
        // identity instead of filling with NaN.
        if (!(length > 0) || !std::isfinite(angle))
            return p;
        x /= length, y /= length, z /= length;
        const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
        // About the z axis by a quarter turn, c is 0 and s and t are 1: the first column is (0, 1,
        // 0), so x goes to y.
        const double m[3][3] = {{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
                                {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
                                {t * x * z - s * y, t * y * z + s * x, t * z * z + c}};
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                p.M[r][k] = m[r][k];
        return p;
    }
};

// A Transform's own placement: T C R SR S -SR -C, as the format defines it.
TPlacement placementOf(const TNode& node) {
    // A field's first n numbers, or the default as a whole where it has fewer. A rotation of three
    // numbers is therefore ignored, not half used.
    const auto vec = [&](std::string_view name, std::array<double, 4> otherwise, std::size_t n) {
        const std::span<const double> given = node.Numbers(name);
        if (given.size() >= n)
            for (std::size_t i = 0; i < n; ++i)
                otherwise[i] = given[i];
        return otherwise;
    };
    const auto t = vec("translation", {0, 0, 0, 0}, 3), c = vec("center", {0, 0, 0, 0}, 3);
    const auto r = vec("rotation", {0, 0, 1, 0}, 4), s = vec("scale", {1, 1, 1, 0}, 3);
    const auto so = vec("scaleOrientation", {0, 0, 1, 0}, 4);
    // Then() applies its argument first, so a point goes through this chain from the bottom up.
    // With centre (1, 0, 0) and scale 2, the point (1, 0, 0) goes to 0, stays there under the
    // scale and comes back to 1: the centre does not move.
    return TPlacement::Moved(t[0], t[1], t[2])
        .Then(TPlacement::Moved(c[0], c[1], c[2]))
        .Then(TPlacement::Turned(r[0], r[1], r[2], r[3]))
        .Then(TPlacement::Turned(so[0], so[1], so[2], so[3]))
        .Then(TPlacement::Scaled(s[0], s[1], s[2]))
        .Then(TPlacement::Turned(so[0], so[1], so[2], -so[3]))
        .Then(TPlacement::Moved(-c[0], -c[1], -c[2]));
}

// A face set's corners by polygon: runs of coordIndex between -1s (a
// last run without its -1 too), with the numbers of its polygons'
// triangles.
struct TPolygons {
    std::vector<std::pair<std::size_t, std::size_t>> Runs; // first, corners
    std::uint64_t Triangles = 0;
};

// For 0 1 2 3 -1 4 5 6 the runs are (0, 4) and (5, 3), and a polygon of n corners gives n - 2
// triangles, here 2 + 1 = 3. Runs of one or two corners give none but are kept, so the faces after
// them keep their numbers; an empty run between two -1s is dropped.
TPolygons polygonsOf(std::span<const double> index) {
    TPolygons polygons;
    std::size_t first = 0;
    // Goes one step past the end, which closes a last run that has no -1 of its own.
    for (std::size_t i = 0; i <= index.size(); ++i)
        if (i == index.size() || index[i] < 0) {
            if (i > first) {
                polygons.Runs.emplace_back(first, i - first);
                if (i - first >= 3)
                    polygons.Triangles += i - first - 2;
            }
            first = i + 1;
        }
    return polygons;
}

// An index as the file writes it, for a message: a whole number with its
// thousands marked, anything else (too large, a fraction, not a number) as
// a number.
std::string indexText(double i) {
    // The comparisons come before the cast, as converting a NaN, a negative or a too large number
    // to an integer is undefined. They all fail for a NaN, which is then printed by %g.
    if (i >= 0 && i < 1e15 && i == std::floor(i))
        return WithThousands(std::uint64_t(i));
    char text[32];
    std::snprintf(text, sizeof text, "%g", i);
    return text;
}

class TVrmlReader {
public:
    TVrmlReader(TMeshInput& input, const TReadOptions& options)
        : Input_(input), Options_(options) {}

    TFaceArray Read() {
        std::string unpacked;
        // The view made by textOf() is needed during parse() alone, as the nodes copy what they
        // keep.
        std::vector<TNodePointer> scene = parse(textOf(Input_.Bytes(), unpacked));
        // Counted before anything is made: a node USE'd many times counts
        // each time it is placed.
        std::map<const TNode*, std::uint64_t> counted;
        std::uint64_t triangles = 0;
        for (const TNodePointer& node : scene)
            triangles =
                std::min<std::uint64_t>(UINT64_MAX / 2, triangles + count(*node, counted, 0));
        if (triangles > std::uint64_t(TFaceArray::MaxLength))
            throw TMeshError("the scene places " + WithThousands(triangles) +
                             " triangles, more than a model holds (2,147,483,647)");
        CheckPlacedTriangles(triangles);
        for (const TNodePointer& node : scene)
            place(*node, TPlacement(), 0);
        // The nodes' numbers are in the mesh now: their memory goes first.
        counted.clear();
        // The swap frees the vector's own storage too, which clear() would keep. Names_ and
        // Inlined_ share ownership of nodes, so memory comes back only when they are emptied as
        // well.
        std::vector<TNodePointer>().swap(scene);
        Names_.clear();
        Inlined_.clear();
        MaterialOf_.clear();
        Charge_.Set(0);
        Mesh_.Parts = Parts_;
        // Where no face set brought colours of its own, the list just repeats the materials'
        // colours, and the materials carry those already.
        if (!AnyColour_)
            Mesh_.Colours = {};
        TFaceArray faces = BuildFaces(Mesh_, Options_);
        if (faces.empty())
            throw TMeshError(NothingToDraw(Mesh_.Positions.size(), 0));
        if (Options_.Look != nullptr) {
            TModelLook& look = *Options_.Look;
            look.Materials = Materials_;
            look.Pictures = Pictures_.Pictures;
            if (look.Parts.empty() && !AnyColour_ && Materials_.empty())
                look.Clear();
        }
        return faces;
    }

private:
    std::vector<TNodePointer> parse(std::string_view text) {
        TParser parser(text, Names_);
        std::vector<TNodePointer> scene = parser.Scene();
        Held_ += parser.Held();
        // Held_ adds up over the main file and its Inlines, as their trees are alive together.
        // This makes 16 bytes a number and 64 a string.
        Charge_.Set(Held_ * sizeof(double) * 2);
        return scene;
    }

    // The nodes of an Inline's file (its first URL that can be read),
    // read once however often it is placed.
    const std::vector<TNodePointer>* inlined(const TNode& node, int depth) {
        // Only the first entry of `url` is tried, and a failure to open it ends the reading. An
        // Inline without a URL gives null and places nothing.
        const TField* url = node.Field("url");
        if (url == nullptr || url->Words.empty())
            return nullptr;
        const std::string& name = url->Words.front();
        // The name as written is enough of a key, because names are resolved from the model's
        // folder and not from that of the file holding the Inline.
        if (const auto found = Inlined_.find(name); found != Inlined_.end())
            return &found->second;
        if (depth >= MostInlines)
            fail(node.Line, "Inline files within each other more than " +
                                std::to_string(MostInlines) + " deep");
        std::optional<TMappedInput> input;
        try {
            const std::filesystem::path file = NamedFile(Options_.Folder, name);
            input.emplace(file);
            if (Options_.FileOpened)
                if (const std::optional<TFileId> id = FileIdOf(file))
                    Options_.FileOpened(input->Bytes().size(), *id);
        } catch (const TFileError& e) {
            fail(node.Line, "Inline \"" + name + "\": " + std::string(e.what()));
        }
        std::string unpacked;
        const std::string_view text = textOf(input->Bytes(), unpacked);
        // Its DEF names are its own.
        std::map<std::string, TNodePointer> outer;
        // The parser writes to Names_ by reference, so an empty map is put in its place while the
        // Inline's file is read. Otherwise its DEFs would replace the outer file's names of the
        // same spelling.
        outer.swap(Names_);
        std::vector<TNodePointer> nodes;
        try {
            nodes = parse(text);
        } catch (const TMeshError& e) {
            Names_.swap(outer);
            throw TMeshError(name + ": " + e.what());
        }
        // `outer` now holds the inner file's names and goes with this call; the nodes they named
        // live on in the tree that uses them.
        Names_.swap(outer);
        // Callers go through this list while deeper calls load further files. That works because a
        // std::map does not move its elements when others are added.
        return &(Inlined_[name] = std::move(nodes));
    }

    // The children a grouping node places, in order.
    template <class Each> void eachChild(const TNode& node, Each each) {
        if (node.Type == "Switch") {
            const std::span<const double> which = node.Numbers("whichChoice");
            // The range is tested on the double, before the cast: -1, the format's way to choose
            // nothing, would otherwise be an undefined conversion, and a NaN fails the tests too.
            // A Switch without whichChoice shows nothing.
            const TField* choice = node.Field("choice");
            if (choice != nullptr && !which.empty() && which[0] >= 0 &&
                which[0] < double(choice->Nodes.size()))
                each(*choice->Nodes[std::size_t(which[0])]);
            return;
        }
        if (node.Type == "LOD") {
            const TField* level = node.Field("level");
            if (level != nullptr && !level->Nodes.empty())
                each(*level->Nodes.front());
            return;
        }
        if (const TField* children = node.Field("children"))
            for (const TNodePointer& child : children->Nodes)
                each(*child);
    }

    static bool grouping(const TNode& node) {
        return node.Type == "Transform" || node.Type == "Group" || node.Type == "Anchor" ||
               node.Type == "Billboard" || node.Type == "Collision" || node.Type == "Switch" ||
               node.Type == "LOD";
    }

    // The triangles under a node, kept by its address. Without that, 40 groups that each USE the
    // one before twice would take 2^40 visits instead of about 40. The sum still counts each use:
    // a node of 12 triangles used twice adds 24.
    std::uint64_t count(const TNode& node, std::map<const TNode*, std::uint64_t>& counted,
                        int inlines) {
        if (const auto found = counted.find(&node); found != counted.end())
            return found->second;
        std::uint64_t sum = 0;
        if (grouping(node)) {
            eachChild(node, [&](const TNode& child) {
                sum = std::min<std::uint64_t>(UINT64_MAX / 2, sum + count(child, counted, inlines));
            });
        } else if (node.Type == "Inline") {
            if (const auto* nodes = inlined(node, inlines + 1))
                for (const TNodePointer& child : *nodes)
                    sum = std::min<std::uint64_t>(UINT64_MAX / 2,
                                                  sum + count(*child, counted, inlines + 1));
        } else if (node.Type == "Shape") {
            const TNode* geometry = node.Child("geometry");
            if (geometry != nullptr && geometry->Type == "IndexedFaceSet")
                sum = polygonsOf(geometry->Numbers("coordIndex")).Triangles;
        }
        counted[&node] = sum;
        return sum;
    }

    // The second walk. Unlike count() it goes through a shared node again for each use, since each
    // has a placement of its own. Files needed by Inlines were loaded by count(), so inlined()
    // answers from memory here.
    void place(const TNode& node, const TPlacement& placement, int inlines) {
        ThrowIfStopped();
        if (grouping(node)) {
            const TPlacement inner =
                node.Type == "Transform" ? placement.Then(placementOf(node)) : placement;
            eachChild(node, [&](const TNode& child) { place(child, inner, inlines); });
        } else if (node.Type == "Inline") {
            if (const auto* nodes = inlined(node, inlines + 1))
                for (const TNodePointer& child : *nodes)
                    place(*child, placement, inlines + 1);
        } else if (node.Type == "Shape") {
            const TNode* geometry = node.Child("geometry");
            if (geometry != nullptr && geometry->Type == "IndexedFaceSet")
                faceSet(*geometry, node.Child("appearance"), placement);
        }
    }

    // The material of an appearance, made once for each distinct one.
    int materialOf(const TNode* appearance) {
        if (appearance == nullptr || Options_.Look == nullptr)
            return -1;
        if (const auto found = MaterialOf_.find(appearance); found != MaterialOf_.end())
            return found->second;
        TMaterial material;
        if (const TNode* m = appearance->Child("material")) {
            material.HasColour = true;
            const std::span<const double> diffuse = m->Numbers("diffuseColor");
            // A missing diffuseColor takes the format's default grey of 0.8 in the three channels.
            for (int i = 0; i < 3; ++i)
                material.Colour[i] = diffuse.size() >= 3 ? float(diffuse[std::size_t(i)]) : 0.8f;
            const std::span<const double> transparency = m->Numbers("transparency");
            // Transparency is the opposite of the alpha kept here: 0.25 gives 0.75, and none gives
            // 1.
            material.Colour[3] = transparency.empty() ? 1.0f : float(1 - transparency[0]);
            for (float& c : material.Colour)
                c = std::isfinite(c) ? std::clamp(c, 0.0f, 1.0f) : 1.0f;
        }
        if (const TNode* texture = appearance->Child("texture");
            texture != nullptr && texture->Type == "ImageTexture") {
            if (const TField* url = texture->Field("url"); url != nullptr && !url->Words.empty())
                material.Picture =
                    AddPicture(Pictures_, PictureFile(Options_.Folder, PicturePath(url->Words[0])));
        }
        int number = -1;
        if (material.HasColour || material.Picture >= 0) {
            number = int(Materials_.size());
            Materials_.push_back(material);
        }
        MaterialOf_[appearance] = number;
        return number;
    }

    // Adds one IndexedFaceSet to the mesh as a part of its own. Sizes gets one entry a polygon;
    // Position, Normal and TexCoord get one entry a corner and must stay in step.
    void faceSet(const TNode& set, const TNode* appearance, const TPlacement& placement) {
        const TNode* coord = set.Child("coord");
        const std::span<const double> points =
            coord ? coord->Numbers("point") : std::span<const double>();
        const std::span<const double> coordIndex = set.Numbers("coordIndex");
        const TPolygons polygons = polygonsOf(coordIndex);
        // Left before anything is added, so an empty face set leaves no empty part behind.
        if (polygons.Runs.empty())
            return;
        const std::size_t pointCount = points.size() / 3;
        const TNode* normalNode = set.Child("normal");
        const std::span<const double> normals =
            normalNode ? normalNode->Numbers("vector") : std::span<const double>();
        const TNode* texNode = set.Child("texCoord");
        const std::span<const double> texCoords =
            texNode ? texNode->Numbers("point") : std::span<const double>();
        const TNode* colourNode = set.Child("color");
        const std::span<const double> colours =
            colourNode && Options_.Look ? colourNode->Numbers("color") : std::span<const double>();
        const std::span<const double> normalIndex = set.Numbers("normalIndex");
        const std::span<const double> texIndex = set.Numbers("texCoordIndex");
        const std::span<const double> colourIndex = set.Numbers("colorIndex");
        const bool normalPerVertex = set.Flag("normalPerVertex", true);
        const bool colourPerVertex = set.Flag("colorPerVertex", true);
        const bool hasNormals = !normals.empty(), hasTex = !texCoords.empty();
        const bool hasColours = !colours.empty();
        const std::span<const double> crease = set.Numbers("creaseAngle");
        // Angles up to 0.01 radians count as none. The negated test makes a NaN flat as well.
        const bool flat = crease.empty() || !(crease[0] > 0.01);
        // A mirroring placement turns the faces over: their corners go the other way.
        const bool ccw = set.Flag("ccw", true) == (placement.Determinant() >= 0);
        const int material = materialOf(appearance);
        TCornerColour base;
        if (material >= 0 && Materials_[std::size_t(material)].HasColour) {
            const float* c = Materials_[std::size_t(material)].Colour;
            base = {ColourByte(c[0]), ColourByte(c[1]), ColourByte(c[2]), ColourByte(c[3])};
        }

        // A corner's index into the data `what` by its own index list
        // (where it has one) or the coordinates', checked.
        const auto indexed = [&](std::span<const double> own, std::size_t at, std::size_t count,
                                 const char* what) -> std::size_t {
            // An index list of its own is read at the same position as coordIndex, -1s included,
            // so it needs its separators in the same places. With coordIndex 0 1 2 -1 3 4 5, the
            // second face reads from position 4 in both.
            const std::span<const double> list = own.empty() ? coordIndex : own;
            if (at >= list.size())
                fail(set.Line, std::string(what) + "Index has " + std::to_string(list.size()) +
                                   " numbers, too few for the faces");
            const double i = list[at];
            // Refuses a NaN and a stray -1 among the corners as well as numbers too large, before
            // the cast and before the value is used to reach into a list. A fraction is cut down.
            if (!(i >= 0 && i < double(count)))
                fail(set.Line, std::string(own.empty() ? "coord" : what) + "Index names " +
                                   std::string(what) + " " + indexText(i) + ", but there are " +
                                   WithThousands(count));
            return std::size_t(i);
        };
        // A face's index into the data `what`, one a face: by its own index
        // list where it has one, otherwise the face's number.
        const auto perFace = [&](std::span<const double> own, std::size_t face, std::size_t count,
                                 const char* what) -> std::size_t {
            if (!own.empty())
                return indexed(own, face, count, what);
            // Faces are numbered by their runs in coordIndex, short ones included.
            if (face >= count)
                fail(set.Line, "a " + std::string(what) + " a face, and fewer (" +
                                   WithThousands(count) + ") than faces");
            return face;
        };
        // A Color node holds red, green and blue only, so the alpha stays that of the material.
        const auto colourAt = [&](std::size_t c) {
            return TCornerColour{ColourByte(colours[3 * c]), ColourByte(colours[3 * c + 1]),
                                 ColourByte(colours[3 * c + 2]), base.a};
        };

        // The face set's points are placed once and shared by its corners,
        // with their colours where it colours its points; a face set whose
        // colours go by face or by an index of their own has a point for
        // each corner instead.
        const bool colourByPoint =
            !hasColours || (colourPerVertex && (colourIndex.empty() ||
                                                std::equal(colourIndex.begin(), colourIndex.end(),
                                                           coordIndex.begin(), coordIndex.end())));
        const std::size_t firstPoint = Mesh_.Positions.size();
        if (colourByPoint) {
            for (std::size_t p = 0; p < pointCount; ++p)
                Mesh_.Positions.push_back(
                    placement.Point(points[3 * p], points[3 * p + 1], points[3 * p + 2]));
            // With a look asked for, Colours keeps one entry for each entry of Positions over the
            // whole mesh. So a set without colours fills in its base colour, as another set may
            // bring real ones.
            if (Options_.Look != nullptr) {
                if (hasColours && colours.size() / 3 < pointCount)
                    fail(set.Line, "fewer colours (" + WithThousands(colours.size() / 3) +
                                       ") than points (" + WithThousands(pointCount) + ")");
                for (std::size_t p = 0; p < pointCount; ++p)
                    Mesh_.Colours.push_back(hasColours ? colourAt(p) : base);
                AnyColour_ = AnyColour_ || hasColours;
            }
        }
        // Normals and texture coordinates go through indices of their own,
        // into their lists placed once.
        const std::size_t firstNormal = Mesh_.Normals.size(), firstTex = Mesh_.TexCoords.size();
        // An incomplete triple at the end is left out: 7 numbers give two normals. This agrees
        // with the size() / 3 that the indices are checked against.
        for (std::size_t n = 0; n + 2 < normals.size(); n += 3)
            Mesh_.Normals.push_back(placement.Normal(normals[n], normals[n + 1], normals[n + 2]));
        for (std::size_t t = 0; t + 1 < texCoords.size(); t += 2)
            Mesh_.TexCoords.push_back({float(texCoords[t]), float(texCoords[t + 1])});

        TPolygonMesh::TPart part;
        part.FirstPolygon = Mesh_.Sizes.size();
        part.HasNormals = hasNormals;
        part.HasTexCoords = hasTex;
        part.Material = material;
        part.FlatNormals = flat;
        for (std::size_t face = 0; face < polygons.Runs.size(); ++face) {
            const auto [first, corners] = polygons.Runs[face];
            if (face % 4096 == 0)
                ThrowIfStopped();
            Mesh_.Sizes.push_back(std::uint32_t(corners));
            for (std::size_t k = 0; k < corners; ++k) {
                // Turns the face over by reading its corners backwards: a run of four from 5 is
                // read 8, 7, 6, 5. The normals, texture coordinates and colours of the corners use
                // the same `at`, so they stay with their points.
                const std::size_t at = first + (ccw ? k : corners - 1 - k);
                const std::size_t p = indexed({}, at, pointCount, "coord");
                if (colourByPoint) {
                    Mesh_.Position.push_back(std::uint32_t(firstPoint + p));
                } else {
                    // The new point's number is the list's length before it is added. Colours
                    // exist only when a look was asked for, so adding a colour with each point
                    // keeps the two lists level.
                    Mesh_.Position.push_back(std::uint32_t(Mesh_.Positions.size()));
                    Mesh_.Positions.push_back(
                        placement.Point(points[3 * p], points[3 * p + 1], points[3 * p + 2]));
                    const std::size_t count = colours.size() / 3;
                    Mesh_.Colours.push_back(
                        colourAt(colourPerVertex ? indexed(colourIndex, at, count, "color")
                                                 : perFace(colourIndex, face, count, "color")));
                    AnyColour_ = true;
                }
                Mesh_.Normal.push_back(
                    !hasNormals
                        ? TPolygonMesh::None
                        : std::uint32_t(
                              firstNormal +
                              (normalPerVertex
                                   ? indexed(normalIndex, at, normals.size() / 3, "normal")
                                   : perFace(normalIndex, face, normals.size() / 3, "normal"))));
                Mesh_.TexCoord.push_back(
                    !hasTex ? TPolygonMesh::None
                            : std::uint32_t(firstTex + indexed(texIndex, at, texCoords.size() / 2,
                                                               "texCoord")));
            }
        }
        // The numbers above were cut to 32 bits before this test. A wrapped one does no harm, as
        // the throw here discards the mesh.
        if (Mesh_.Positions.size() > std::size_t(UINT32_MAX - 1) ||
            Mesh_.Normals.size() > std::size_t(UINT32_MAX - 1) ||
            Mesh_.TexCoords.size() > std::size_t(UINT32_MAX - 1))
            throw TMeshError("more points than a model holds (4,294,967,294)");
        part.Polygons = Mesh_.Sizes.size() - part.FirstPolygon;
        Parts_.push_back(part);
    }

    TMeshInput& Input_;
    const TReadOptions& Options_;
    std::map<std::string, TNodePointer> Names_;
    // By the name in the file; keeps the Inlines' nodes alive until Read() has placed them.
    std::map<std::string, std::vector<TNodePointer>> Inlined_;
    std::size_t Held_ = 0;
    TMemoryCharge Charge_;
    TPolygonMesh Mesh_;
    // Gathered apart from the mesh and handed over once the last face set is in.
    std::vector<TPolygonMesh::TPart> Parts_;
    bool AnyColour_ = false;
    // Keyed by address, so it is of use only while the nodes live; Read() empties it when it lets
    // them go.
    std::map<const TNode*, int> MaterialOf_;
    std::vector<TMaterial> Materials_;
    // A whole look, of which only the list of pictures is used, until Read() copies it to the
    // caller's.
    TModelLook Pictures_;
};

} // namespace

// The reader keeps references to both arguments and lives for this one call, so nothing it
// remembers is carried from one model to the next.
TFaceArray ReadVrml(TMeshInput& input, const TReadOptions& options) {
    return TVrmlReader(input, options).Read();
}
