#pragma once

// CAD files (STEP, IGES, Open CASCADE's BREP) read through Open CASCADE:
// their boundary representation tessellated into KRV faces, in krv-convert's
// child process like every library format.

#include "convert/MeshImport.h"
#include "formats/MeshFormat.h"
#include "model/Face.h"
#include "model/ModelLook.h"

#include <filesystem>
#include <string>
#include <vector>

struct TCadModel {
    std::vector<TFace> Faces;
    TModelLook Look;  // the colours of its faces, solids, parts and instances
    std::string Unit; // of its lengths: "mm" for STEP and IGES (read in millimetres)
    // What Model Information tells of the B-rep beside the mesh: solids,
    // faces and edges, the exact volume and area, the parts' names.
    std::vector<std::string> About;
};

// Reads `input` (of `format`: Step, Iges or Brep) and tessellates every
// placed instance of every part: each face cut within a deflection of
// 1/2000 of the model's box diagonal and 0.1 radian (on all processors),
// its corners' normals the surface's own (hard at the B-rep's edges, smooth
// across a face), wound as the face is oriented. Colours are the file's
// (a face's own, else its solid's, else its part's or instance's). The
// same file gives the same faces every time. Throws TImportError with the
// reason in one line (a file Open CASCADE cannot read, or one that holds
// no face).
TCadModel ImportCad(const std::filesystem::path& input, TMeshFormat format);
