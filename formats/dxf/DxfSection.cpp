// A section as DXF (release 12, the form every program reads): each loop
// a polyline in the plane's axes, closed where the loop is, the drawing's
// unit in its header.
#include "formats/SectionFiles.h"

#include <cstdio>

namespace {

// $INSUNITS' codes of the units a model may name (0: none given).
int unitCode(const std::string& unit) {
    if (unit == "in")
        return 1;
    if (unit == "ft")
        return 2;
    if (unit == "mm" || unit.empty())
        return 4;
    if (unit == "cm")
        return 5;
    if (unit == "m")
        return 6;
    if (unit == "um" || unit == "\u00b5m")
        return 13;
    return 0;
}

void pair(std::string& dxf, int code, const std::string& value) {
    char text[16];
    std::snprintf(text, sizeof text, "%3d\n", code);
    dxf += text;
    dxf += value;
    dxf += '\n';
}

std::string number(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v == 0 ? 0.0 : v);
    return text;
}

} // namespace

std::string SectionDxf(const TSection& section, const std::string& unit) {
    const TPlaneAxes axes = PlaneAxes(section.Plane);
    std::string dxf;
    pair(dxf, 999, SectionSummary(section, unit));
    pair(dxf, 0, "SECTION");
    pair(dxf, 2, "HEADER");
    pair(dxf, 9, "$ACADVER");
    pair(dxf, 1, "AC1009");
    pair(dxf, 9, "$INSUNITS");
    pair(dxf, 70, std::to_string(unitCode(unit)));
    pair(dxf, 0, "ENDSEC");
    pair(dxf, 0, "SECTION");
    pair(dxf, 2, "ENTITIES");
    for (const TSectionLoop& loop : section.Loops) {
        if (loop.Points.size() < 2)
            continue;
        pair(dxf, 0, "POLYLINE");
        pair(dxf, 8, "SECTION");
        pair(dxf, 66, "1");
        pair(dxf, 10, "0.0");
        pair(dxf, 20, "0.0");
        pair(dxf, 30, "0.0");
        pair(dxf, 70, loop.Closed ? "1" : "0");
        for (const std::array<double, 3>& p : loop.Points) {
            const std::array<double, 2> f = FlatPoint(axes, p);
            pair(dxf, 0, "VERTEX");
            pair(dxf, 8, "SECTION");
            pair(dxf, 10, number(f[0]));
            pair(dxf, 20, number(f[1]));
            pair(dxf, 30, "0.0");
        }
        pair(dxf, 0, "SEQEND");
        pair(dxf, 8, "SECTION");
    }
    pair(dxf, 0, "ENDSEC");
    pair(dxf, 0, "EOF");
    return dxf;
}
