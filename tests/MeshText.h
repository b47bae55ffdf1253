#pragma once
// Mesh files as text, written by the tests from faces, for readers to read.

#include "model/Face.h"

#include <charconv>
#include <string>
#include <vector>

// The shortest text that reads back as the same float.
inline std::string ShortestText(float value) {
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// A text STL file of the faces: one facet each, with its first corner's normal.
inline std::string TextStl(const std::vector<TFace>& faces) {
    std::string text = "solid model\n";
    for (const TFace& f : faces) {
        const auto& n = f.Vertices[0].Normal;
        text += "  facet normal " + ShortestText(n.x) + " " + ShortestText(n.y) + " " +
                ShortestText(n.z) + "\n    outer loop\n";
        for (const TFaceVertex& v : f.Vertices)
            text += "      vertex " + ShortestText(v.Position.x) + " " +
                    ShortestText(v.Position.y) + " " + ShortestText(v.Position.z) + "\n";
        text += "    endloop\n  endfacet\n";
    }
    return text + "endsolid model\n";
}
