#pragma once

// A section's outline saved as a drawing: SVG (formats/svg) and DXF
// (formats/dxf), flat in the plane's axes (PlaneAxes: U to the right, V
// up), at true scale in the model's unit.

#include "model/Section.h"

#include <array>
#include <filesystem>
#include <string>

// A section's points in the plane's axes, from the model's origin.
std::array<double, 2> FlatPoint(const TPlaneAxes& axes, const std::array<double, 3>& p);

// The drawing's text. `unit` is the model's ("mm", "in"; none is taken
// as millimetres).
std::string SectionSvg(const TSection& section, const std::string& unit);
std::string SectionDxf(const TSection& section, const std::string& unit);

// Writes the section to `path`, as SVG or DXF by its extension (.svg,
// .dxf), whole or not at all. Throws TOutputError (an extension of
// neither: "a section is saved as SVG (.svg) or DXF (.dxf)").
void WriteSectionFile(const TSection& section, const std::string& unit,
                      const std::filesystem::path& path);
