#include "formats/x3d/X3d.h"

#include "formats/MeshOutput.h"

#include <string>

void WriteX3d(std::span<const TFace> faces, const std::filesystem::path& output) {
    const TDistinctCorners corners(faces, TurnedCorner);
    TBufferedOutput out(output);
    std::string& text = out.Buffer();
    text += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE X3D PUBLIC \"ISO//Web3D//DTD X3D 3.3//EN\" "
            "\"http://www.web3d.org/specifications/x3d-3.3.dtd\">\n"
            "<X3D profile=\"Interchange\" version=\"3.3\">\n"
            "<head><meta name=\"generator\" content=\"krv-convert\"/></head>\n<Scene>\n"
            "<Shape DEF=\"model\">\n"
            "<Appearance><Material DEF=\"grey\" diffuseColor=\"0.8 0.8 0.8\"/></Appearance>\n"
            "<IndexedFaceSet solid=\"false\" normalPerVertex=\"true\" coordIndex=\"";
    // Each face's three, then -1: the faces every reader knows.
    AppendIndices(out, corners, faces.size(), " -1");
    text += "\">\n<Coordinate point=\"";
    AppendVertices(out, corners, PositionOf);
    text += "\"/>\n<Normal vector=\"";
    AppendVertices(out, corners, NormalOf);
    text += "\"/>\n<TextureCoordinate point=\"";
    AppendVertices(out, corners, TexCoordOf);
    text += "\"/>\n</IndexedFaceSet>\n</Shape>\n</Scene>\n</X3D>\n";
    out.Commit();
}
