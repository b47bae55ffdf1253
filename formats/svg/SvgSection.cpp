// A section as SVG: each loop a path, at true scale (the root's width and
// height in the model's unit, where SVG has it, else in millimetres).
#include "files/OutputFile.h"
#include "formats/SectionFiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// SVG's own length units, and the model's units in millimetres otherwise.
std::string svgLength(double length, const std::string& unit) {
    struct TUnit {
        const char* Name;
        const char* Svg; // its SVG name, or null
        double Millimetres;
    };
    static const TUnit units[] = {{"mm", "mm", 1},           {"cm", "cm", 10},
                                  {"in", "in", 25.4},        {"m", nullptr, 1000},
                                  {"ft", nullptr, 304.8},    {"um", nullptr, 1e-3},
                                  {"\u00b5m", nullptr, 1e-3}};
    // A unit not in the table keeps this factor of 1, so its lengths are written as millimetres.
    double millimetres = 1;
    for (const TUnit& u : units)
        if (unit == u.Name) {
            // Units SVG knows return here with the length unscaled; the others only set the factor
            // for the millimetre fallback below, so 2 "ft" becomes "609.6mm".
            if (u.Svg != nullptr) {
                char text[64];
                std::snprintf(text, sizeof text, "%.10g%s", length, u.Svg);
                return text;
            }
            millimetres = u.Millimetres;
        }
    char text[64];
    std::snprintf(text, sizeof text, "%.10gmm", length * millimetres);
    return text;
}

std::string number(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v == 0 ? 0.0 : v);
    return text;
}

} // namespace

// Dot products with the plane's two axes; whatever part of the point lies along neither axis is
// dropped.
std::array<double, 2> FlatPoint(const TPlaneAxes& axes, const std::array<double, 3>& p) {
    return {p[0] * axes.U[0] + p[1] * axes.U[1] + p[2] * axes.U[2],
            p[0] * axes.V[0] + p[1] * axes.V[1] + p[2] * axes.V[2]};
}

std::string SectionSvg(const TSection& section, const std::string& unit) {
    const TPlaneAxes axes = PlaneAxes(section.Plane);
    // The drawing's box, in the plane's axes with y turned down as SVG has it.
    double low[2] = {std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::infinity()},
           high[2] = {-low[0], -low[1]};
    for (const TSectionLoop& loop : section.Loops)
        for (const std::array<double, 3>& p : loop.Points) {
            const std::array<double, 2> f = FlatPoint(axes, p);
            const double at[2] = {f[0], -f[1]};
            for (int k = 0; k < 2; ++k)
                low[k] = std::min(low[k], at[k]), high[k] = std::max(high[k], at[k]);
        }
    // With no points the box is still inverted, infinity above minus infinity, and is collapsed to
    // the origin so that no infinity reaches the file.
    if (!(low[0] <= high[0]))
        low[0] = low[1] = high[0] = high[1] = 0;
    // The floor keeps a flat or empty drawing from getting a zero-sized viewBox, which SVG does
    // not render.
    const double width = std::max(high[0] - low[0], 1e-9),
                 height = std::max(high[1] - low[1], 1e-9);
    // In model units, like the coordinates: a drawing 100 wide and 40 high gets a stroke of 0.2.
    const double stroke = std::max(width, height) / 500;
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<!-- " + SectionSummary(section, unit) + " -->\n";
    // The true scale comes from pairing a physical size with a viewBox in model units: a section 2
    // ft wide has width "609.6mm" and a viewBox 2 wide, so path coordinates need no conversion.
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
           svgLength(width, unit) + "\" height=\"" + svgLength(height, unit) + "\" viewBox=\"" +
           number(low[0]) + " " + number(low[1]) + " " + number(width) + " " + number(height) +
           "\">\n";
    svg += "<g fill=\"none\" stroke=\"#000000\" stroke-width=\"" + number(stroke) +
           "\" stroke-linejoin=\"round\">\n";
    for (const TSectionLoop& loop : section.Loops) {
        if (loop.Points.empty())
            continue;
        svg += "<path d=\"";
        bool first = true;
        for (const std::array<double, 3>& p : loop.Points) {
            const std::array<double, 2> f = FlatPoint(axes, p);
            // The y is negated here just as for the box above; the two must agree or the paths
            // fall outside the viewBox.
            svg += (first ? "M" : " L") + number(f[0]) + "," + number(-f[1]);
            first = false;
        }
        svg += loop.Closed ? " Z\"/>\n" : "\"/>\n";
    }
    svg += "</g>\n</svg>\n";
    return svg;
}

void WriteSectionFile(const TSection& section, const std::string& unit,
                      const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    // The cast to unsigned char matters because std::tolower is undefined for negative values
    // other than EOF.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (ext != ".svg" && ext != ".dxf")
        throw TOutputError("a section is saved as SVG (.svg) or DXF (.dxf)");
    // The text is complete before the output is opened, so an exception while building it comes
    // before the path is touched.
    const std::string text = ext == ".svg" ? SectionSvg(section, unit) : SectionDxf(section, unit);
    TOutputFile output(path);
    output.Write(text);
    output.Commit();
}
