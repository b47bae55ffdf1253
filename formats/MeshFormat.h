#pragma once

// The mesh formats the programs tell apart (formats/Formats.h says what
// each is). Other: a file of none of them, which the asset library may
// still know.
enum class TMeshFormat {
    Krv,
    Stl,
    Ply,
    Obj,
    Gltf,
    Glb,
    ThreeMf,
    Off,
    Collada,
    ThreeDs,
    X3d,
    Vrml, // VRML 2.0 (VRML97)
    Xyz, // points as text
    Pcd, // the Point Cloud Library's points
    Las, // survey points (ASPRS LAS)
    Step, // CAD files, read through Open CASCADE: STEP,
    Iges, // IGES,
    Brep, // and Open CASCADE's own boundary representation
    Other
};

// Whether the format is a CAD one (Step, Iges, Brep), read through Open
// CASCADE.
constexpr bool IsCadFormat(TMeshFormat format) {
    return format == TMeshFormat::Step || format == TMeshFormat::Iges ||
           format == TMeshFormat::Brep;
}
