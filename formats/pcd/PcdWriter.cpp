/*
 * Writes a cloud as a text header and then one binary record a point, through one buffer. FIELDS,
 * SIZE, TYPE, COUNT and the point loop all follow the same flags in the same order, so a column
 * added to one must be added to all. The buffer is offered for spilling after each point, and
 * Commit comes last.
 */
#include "formats/pcd/Pcd.h"

#include "formats/MeshOutput.h"

#include <string>

void WritePcd(const TPointCloud& cloud, const std::filesystem::path& output) {
    const bool colours = !cloud.Colours.empty(), normals = !cloud.Normals.empty();
    const std::string points = std::to_string(cloud.Size());
    // A cloud held about an origin is written about none, in double precision.
    const bool placed = Placed(cloud);
    TBufferedOutput out(output);
    std::string& bytes = out.Buffer();
    bytes += "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\nFIELDS x y z";
    bytes += colours ? " rgb" : "";
    bytes += normals ? " normal_x normal_y normal_z" : "";
    bytes += placed ? "\nSIZE 8 8 8" : "\nSIZE 4 4 4";
    bytes += colours ? " 4" : "";
    bytes += normals ? " 4 4 4" : "";
    bytes += "\nTYPE F F F";
    bytes += colours ? " F" : "";
    bytes += normals ? " F F F" : "";
    bytes += "\nCOUNT 1 1 1";
    bytes += colours ? " 1" : "";
    bytes += normals ? " 1 1 1" : "";
    // An organised cloud keeps its rows and columns.
    const bool organised = cloud.Organised();
    bytes += "\nWIDTH " + (organised ? std::to_string(cloud.Width) : points) + "\nHEIGHT " +
             (organised ? std::to_string(cloud.Height) : std::string("1")) +
             "\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS " + points + "\nDATA binary\n";
    for (std::size_t i = 0; i < cloud.Size(); ++i) {
        AppendCloudPosition(bytes, cloud, i);
        if (colours) {
            const TCornerColour& c = cloud.Colours[i];
            // Red 255, green 128, blue 0 become 0x00FF8000, the form colourOf in the reader
            // unpacks; the corner's alpha is not written.
            AppendBinary(bytes, std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b);
        }
        if (normals)
            AppendBinary(bytes, cloud.Normals[i]);
        out.Spill();
    }
    out.Commit();
}
