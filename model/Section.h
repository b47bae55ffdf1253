#pragma once

// Where a plane cuts a model: the outline its faces leave on the plane,
// joined into loops, with the loops' length and the area they enclose.

#include "model/Face.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// A plane through the model: the points p with Normal . p = Offset. The
// part on the side the normal points to (Normal . p > Offset) is the part
// a section cuts away. The normal is of unit length.
struct TSectionPlane {
    std::array<double, 3> Normal{0, 0, 1};
    double Offset = 0;
    bool operator==(const TSectionPlane&) const = default;
};

// How far a point lies on the cut-away side of the plane (negative: kept).
inline double PlaneSide(const TSectionPlane& plane, const double p[3]) {
    return plane.Normal[0] * p[0] + plane.Normal[1] * p[1] + plane.Normal[2] * p[2] - plane.Offset;
}

// The axis (0, 1, 2: x, y, z) the plane lies across, its normal along it
// either way (Normal[axis] is then 1 or -1), or -1 for any other plane.
int PlaneAxis(const TSectionPlane& plane);

// Two directions along the plane, of unit length and square to each other
// and to the normal (U x V = Normal): the axes a section is drawn flat in.
// A plane across x has U = y and V = z; across y, U = z and V = x; across
// z, U = x and V = y; any other plane, two of its own.
struct TPlaneAxes {
    std::array<double, 3> U, V;
};
TPlaneAxes PlaneAxes(const TSectionPlane& plane);

// One run of the outline: its points in order, closed where its last
// point joins its first (which is not repeated).
struct TSectionLoop {
    std::vector<std::array<double, 3>> Points;
    bool Closed = false;
    std::uint32_t Part = 0; // which of several models' sections it is of (AddSection)
};

struct TSection {
    TSectionPlane Plane;
    std::vector<TSectionLoop> Loops;
    double Perimeter = 0; // of every loop, open or closed
    // Enclosed by the closed loops, holes taken out as the faces' winding
    // tells them (a ring's inner loop runs the other way round its outer).
    double Area = 0;
    std::size_t ClosedLoops() const;
};

// The section of `faces` by `plane`, on `threads` threads (0: the
// processors). A corner exactly on the plane counts as on its cut-away
// side, so a face that only touches the plane leaves no line and one that
// lies in it none either: the faces beside it draw its outline. Points
// are joined where they are the same point of the same edge (or the same
// corner), so a model whose neighbouring faces share their corners gives
// closed loops. Corners that are not finite leave their faces out.
class TSectionRuns;
TSection SectionOf(std::span<const TFace> faces, const TSectionPlane& plane, unsigned threads = 0,
                   const TSectionRuns* runs = nullptr);

// The boxes of a model's runs of consecutive faces (which lie close
// together in real meshes), made once in one pass on `threads` threads
// (0: the processors), so that each section of it looks only through the
// runs the plane passes through: the same section, a plane moved through
// millions of faces cut again in a millisecond or two. Holds a view of the
// faces, which must outlive it unchanged.
class TSectionRuns {
public:
    static constexpr std::size_t RunFaces = 64;
    explicit TSectionRuns(std::span<const TFace> faces, unsigned threads = 0);
    std::span<const TFace> Faces() const { return Faces_; }
    // Whether some face of run `run` may cross the plane.
    bool MayCross(std::size_t run, const TSectionPlane& plane) const;
    std::size_t Runs() const { return Boxes_.size(); }

private:
    struct TBox {
        float Min[3], Max[3]; // of the run's finite corners; Min > Max: none
    };
    std::span<const TFace> Faces_;
    std::vector<TBox> Boxes_;
};

// The area a closed loop encloses, seen from the cut-away side (positive
// where it runs counterclockwise in the plane's axes).
double SignedLoopArea(const TSectionLoop& loop, const TSectionPlane& plane);

// The loops, length and area of `from` added to `into` (the section of
// several models by one plane), its loops marked as of `part`.
void AddSection(TSection& into, const TSection& from, std::uint32_t part = 0);

// The plane as a person reads it, in `unit` (none: bare numbers): across
// an axis "z = 12.5 mm", otherwise "12.5 mm along (0.6, 0, 0.8)".
std::string PlaneText(const TSectionPlane& plane, const std::string& unit);

// The section in one line: "Section at z = 12.5 mm: 3 loops, perimeter
// 187.2 mm, area 1,204.6 mm²" (UTF-8), numbers to 7 digits, thousands
// grouped.
std::string SectionSummary(const TSection& section, const std::string& unit);

// A number to 7 significant digits, thousands grouped: "1,204.6".
std::string GroupedNumber(double value);
