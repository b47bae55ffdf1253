// The CAD reader proper, built as a module of its own (krv-cad.so) that
// krv-convert's child loads only when it reads a CAD file: Open CASCADE's
// libraries, and the thousands of classes they register as they load,
// cost every other start of the converter nothing.
#include "convert/CadImport.h"

#include <BRepBndLib.hxx>
#include <BRepGProp.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <GProp_GProps.hxx>
#include <GeomLProp_SLProps.hxx>
#include <IGESCAFControl_Reader.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <OSD_ThreadPool.hxx>
#include <Poly_Triangulation.hxx>
#include <Quantity_Color.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <Standard_Failure.hxx>
#include <TDF_Label.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDataStd_Name.hxx>
#include <TDocStd_Document.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopTools_MapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include <sched.h>

namespace {

// A colour as the look holds it.
using TColour = std::array<float, 3>;

// One placed instance of a part: its shape (its own faces, where the
// tessellation lies), where it is placed, and the colour it has as a whole.
struct TInstance {
    TopoDS_Shape Shape;
    TopLoc_Location Place;
    std::optional<TColour> Colour;
    std::string Name;
};

std::string nameOf(const TDF_Label& label) {
    Handle(TDataStd_Name) name;
    if (!label.FindAttribute(TDataStd_Name::GetID(), name))
        return {};
    const TCollection_ExtendedString& text = name->Get();
    std::string utf8(std::size_t(text.LengthOfCString()) + 1, '\0');
    Standard_PCharacter out = utf8.data();
    text.ToUTF8CString(out);
    utf8.resize(std::strlen(utf8.c_str()));
    return utf8;
}

// The colour the file gives a label or a shape (of its surface, else its
// own), as sRGB: Open CASCADE holds colours linear.
template <class TWhat>
std::optional<TColour> colourOf(const Handle(XCAFDoc_ColorTool) & colours, const TWhat& what) {
    Quantity_Color c;
    if (!colours->GetColor(what, XCAFDoc_ColorSurf, c) &&
        !colours->GetColor(what, XCAFDoc_ColorGen, c))
        return std::nullopt;
    double r = 0, g = 0, b = 0;
    c.Values(r, g, b, Quantity_TOC_sRGB);
    return TColour{float(r), float(g), float(b)};
}

// The parts under `label`, each instance placed by the locations on the
// way down, in the colour nearest it on that way.
void collect(const Handle(XCAFDoc_ShapeTool) & shapes, const Handle(XCAFDoc_ColorTool) & colours,
             const TDF_Label& label, const TopLoc_Location& place, std::optional<TColour> colour,
             std::vector<TInstance>& out, int depth) {
    if (depth > 64)
        throw TImportError("its assembly nests more than 64 deep");
    if (const std::optional<TColour> own = colourOf(colours, label))
        colour = own;
    if (shapes->IsAssembly(label)) {
        TDF_LabelSequence components;
        XCAFDoc_ShapeTool::GetComponents(label, components);
        for (Standard_Integer i = 1; i <= components.Length(); ++i) {
            const TDF_Label& component = components.Value(i);
            TDF_Label referred;
            if (!XCAFDoc_ShapeTool::GetReferredShape(component, referred))
                continue;
            std::optional<TColour> instance = colour;
            if (const std::optional<TColour> own = colourOf(colours, component))
                instance = own;
            collect(shapes, colours, referred, place * XCAFDoc_ShapeTool::GetLocation(component),
                    instance, out, depth + 1);
        }
        return;
    }
    TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(label);
    if (shape.IsNull())
        return;
    out.push_back({shape, place, colour, nameOf(label)});
}

std::string formatted(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.12g", value);
    return text;
}

// Open CASCADE's own reports go nowhere: our output is the protocol with
// the program that asked for the faces.
void quiet() {
    const Handle(Message_Messenger)& messenger = Message::DefaultMessenger();
    Message_SequenceOfPrinters& printers = messenger->ChangePrinters();
    printers.Clear();
}

} // namespace

namespace {

// The file's instances, and the colours its faces and solids have of their
// own (by the faces' shapes, which instances of one part share).
struct TRead {
    std::vector<TInstance> Instances;
    std::map<const void*, TColour> FaceColours;
    std::string Unit;
};

// The file read by an XCAF reader of STEP or IGES into `document`, with
// its colours and names: how the read went, and whether its entities made
// shapes.
template <class TReader>
std::pair<IFSelect_ReturnStatus, bool> readInto(const std::filesystem::path& input,
                                                Handle(TDocStd_Document) & document) {
    TReader reader;
    reader.SetColorMode(true);
    reader.SetNameMode(true);
    reader.SetLayerMode(false);
    const IFSelect_ReturnStatus status = reader.ReadFile(input.c_str());
    return {status, status == IFSelect_RetDone && reader.Transfer(document)};
}

TRead readShapes(const std::filesystem::path& input, TMeshFormat format) {
    TRead read;
    if (format == TMeshFormat::Brep) {
        TopoDS_Shape shape;
        BRep_Builder builder;
        if (!BRepTools::Read(shape, input.c_str(), builder) || shape.IsNull())
            throw TImportError("it is not a BREP file Open CASCADE reads");
        read.Instances.push_back({shape, TopLoc_Location(), std::nullopt, {}});
        return read;
    }
    Handle(TDocStd_Document) document;
    XCAFApp_Application::GetApplication()->NewDocument("MDTV-XCAF", document);
    const auto [status, transferred] = format == TMeshFormat::Step
                                           ? readInto<STEPCAFControl_Reader>(input, document)
                                           : readInto<IGESCAFControl_Reader>(input, document);
    const std::string kind = format == TMeshFormat::Step ? "STEP" : "IGES";
    if (status == IFSelect_RetVoid)
        throw TImportError("it holds no " + kind + " entity Open CASCADE reads");
    if (status != IFSelect_RetDone)
        throw TImportError("it is not a " + kind + " file Open CASCADE reads");
    if (!transferred)
        throw TImportError("Open CASCADE made no shape of its " + kind + " entities");
    const Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(document->Main());
    const Handle(XCAFDoc_ColorTool) colours = XCAFDoc_DocumentTool::ColorTool(document->Main());
    TDF_LabelSequence free;
    shapes->GetFreeShapes(free);
    for (Standard_Integer i = 1; i <= free.Length(); ++i)
        collect(shapes, colours, free.Value(i), TopLoc_Location(), std::nullopt, read.Instances, 0);
    // Read in millimetres, whatever the file's own unit.
    read.Unit = "mm";
    for (const TInstance& instance : read.Instances) {
        for (TopExp_Explorer solid(instance.Shape, TopAbs_SOLID); solid.More(); solid.Next())
            if (const std::optional<TColour> c = colourOf(colours, solid.Current()))
                for (TopExp_Explorer face(solid.Current(), TopAbs_FACE); face.More(); face.Next())
                    read.FaceColours.emplace(face.Current().TShape().get(), *c);
        for (TopExp_Explorer face(instance.Shape, TopAbs_FACE); face.More(); face.Next())
            if (const std::optional<TColour> c = colourOf(colours, face.Current()))
                read.FaceColours[face.Current().TShape().get()] = *c;
    }
    return read;
}

// The triangles of one tessellated face of an instance, into `faces`: its
// nodes placed, each with the surface's normal there (none where the
// surface has none, as at a cone's apex), wound and turned as the face is
// oriented.
void addFace(const TopoDS_Face& face, const TopLoc_Location& instance, std::vector<TFace>& faces) {
    TopLoc_Location at;
    const Handle(Poly_Triangulation)& triangles = BRep_Tool::Triangulation(face, at);
    if (triangles.IsNull() || triangles->NbTriangles() == 0)
        return;
    const gp_Trsf move = (instance * at).Transformation();
    TopLoc_Location surfaceAt;
    const Handle(Geom_Surface)& surface = BRep_Tool::Surface(face, surfaceAt);
    const bool reversed = face.Orientation() == TopAbs_REVERSED;
    const bool uv = triangles->HasUVNodes() && !surface.IsNull();
    const Standard_Integer count = triangles->NbNodes();
    std::vector<TFaceVertex> nodes(static_cast<std::size_t>(count));
    for (Standard_Integer n = 1; n <= count; ++n) {
        gp_Pnt p = triangles->Node(n);
        p.Transform(move);
        TFaceVertex& v = nodes[std::size_t(n - 1)];
        v = TFaceVertex{};
        v.Position = {float(p.X()), float(p.Y()), float(p.Z())};
        if (uv) {
            const gp_Pnt2d where = triangles->UVNode(n);
            GeomLProp_SLProps props(surface, where.X(), where.Y(), 1, 1e-9);
            if (props.IsNormalDefined()) {
                gp_Dir d = props.Normal();
                d.Transform((instance * surfaceAt).Transformation());
                if (reversed)
                    d.Reverse();
                v.Normal = {float(d.X()), float(d.Y()), float(d.Z())};
            }
        }
    }
    for (Standard_Integer t = 1; t <= triangles->NbTriangles(); ++t) {
        Standard_Integer a = 0, b = 0, c = 0;
        triangles->Triangle(t).Get(a, b, c);
        if (reversed)
            std::swap(b, c);
        if (a < 1 || b < 1 || c < 1 || a > count || b > count || c > count)
            continue;
        faces.push_back(
            {{nodes[std::size_t(a - 1)], nodes[std::size_t(b - 1)], nodes[std::size_t(c - 1)]}});
    }
}

// Whether every edge of the solid bounds two of its faces (or is a face's
// seam, or a point: a cone's apex): no free edge, so it encloses a volume.
bool closedSolid(const TopoDS_Shape& solid) {
    TopTools_IndexedDataMapOfShapeListOfShape faces;
    TopExp::MapShapesAndAncestors(solid, TopAbs_EDGE, TopAbs_FACE, faces);
    for (Standard_Integer i = 1; i <= faces.Extent(); ++i) {
        const TopoDS_Edge& edge = TopoDS::Edge(faces.FindKey(i));
        const TopTools_ListOfShape& around = faces.FindFromIndex(i);
        if (BRep_Tool::Degenerated(edge))
            continue;
        TopTools_MapOfShape distinct;
        for (const TopoDS_Shape& face : around)
            distinct.Add(face);
        if (distinct.Extent() >= 2)
            continue;
        if (distinct.Extent() == 1 && BRep_Tool::IsClosed(edge, TopoDS::Face(around.First())))
            continue; // a seam
        return false;
    }
    return faces.Extent() != 0;
}

std::string counted(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What Model Information tells of the B-rep: its solids (and how many are
// closed), faces and edges, the exact volume and area from the surfaces,
// of every placed instance; the parts by name.
std::vector<std::string> measures(const TRead& read) {
    // Of each distinct part once: its solids, closed solids, faces and
    // edges, volume and area.
    struct TPart {
        std::size_t Solids = 0, Closed = 0, Faces = 0, Edges = 0;
        double Volume = 0, Area = 0;
    };
    std::map<const void*, TPart> known;
    TPart all;
    std::map<std::string, std::size_t> names;
    for (const TInstance& instance : read.Instances) {
        auto [it, added] = known.try_emplace(instance.Shape.TShape().get());
        TPart& part = it->second;
        if (added) {
            for (TopExp_Explorer solid(instance.Shape, TopAbs_SOLID); solid.More(); solid.Next()) {
                ++part.Solids;
                part.Closed += closedSolid(solid.Current()) ? 1 : 0;
            }
            TopTools_IndexedMapOfShape map;
            TopExp::MapShapes(instance.Shape, TopAbs_FACE, map);
            part.Faces = std::size_t(map.Extent());
            map.Clear();
            TopExp::MapShapes(instance.Shape, TopAbs_EDGE, map);
            part.Edges = std::size_t(map.Extent());
            GProp_GProps props;
            BRepGProp::VolumeProperties(instance.Shape, props);
            part.Volume = props.Mass();
            GProp_GProps surface;
            BRepGProp::SurfaceProperties(instance.Shape, surface);
            part.Area = surface.Mass();
        }
        all.Solids += part.Solids, all.Closed += part.Closed;
        all.Faces += part.Faces, all.Edges += part.Edges;
        all.Volume += part.Volume, all.Area += part.Area;
        if (!instance.Name.empty())
            ++names[instance.Name];
    }
    std::vector<std::string> about;
    about.push_back("B-rep: " + counted(all.Solids, "solid", "solids") + " (" +
                    std::to_string(all.Closed) + " closed), " +
                    counted(all.Faces, "face", "faces") + ", " +
                    counted(all.Edges, "edge", "edges") + ", " +
                    counted(read.Instances.size(), "part placed", "parts placed"));
    about.push_back("B-rep volume: " + formatted(all.Volume) + " (exact, from its surfaces)");
    about.push_back("B-rep surface area: " + formatted(all.Area) + " (exact)");
    if (!names.empty()) {
        std::string parts = "Parts: ";
        bool first = true;
        for (const auto& [name, times] : names) {
            parts +=
                (first ? "" : ", ") + name + (times > 1 ? " (x" + std::to_string(times) + ")" : "");
            first = false;
        }
        about.push_back(parts);
    }
    return about;
}

} // namespace

namespace {

TCadModel readCad(const std::filesystem::path& input, TMeshFormat format) {
    quiet();
    // Open CASCADE's threads one a processor this process may use (its
    // own count is the machine's, pinned or not).
    static const bool pooled = [] {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        const int processors =
            sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
        OSD_ThreadPool::DefaultPool(std::max(processors, 1));
        return true;
    }();
    (void)pooled;
    TCadModel model;
    try {
        const TRead read = readShapes(input, format);
        model.Unit = read.Unit;
        // Each distinct part tessellated once, all of them together on
        // every processor, finely enough for the whole model's size.
        TopoDS_Compound all;
        BRep_Builder builder;
        builder.MakeCompound(all);
        std::set<const void*> parts;
        for (const TInstance& instance : read.Instances)
            if (parts.insert(instance.Shape.TShape().get()).second)
                builder.Add(all, instance.Shape);
        Bnd_Box box;
        BRepBndLib::Add(all, box);
        if (box.IsVoid())
            throw TImportError("it holds no face");
        const double diagonal = std::sqrt(box.SquareExtent());
        IMeshTools_Parameters parameters;
        parameters.Deflection = diagonal / 2000;
        parameters.Angle = 0.5;
        parameters.InParallel = true;
        parameters.MeshAlgo = IMeshTools_MeshAlgoType_Delabella;
        const BRepMesh_IncrementalMesh mesh(all, parameters);
        // Every instance's faces, a run of the look a face of one colour.
        std::map<TColour, std::int32_t> materials;
        for (const TInstance& instance : read.Instances)
            for (TopExp_Explorer explorer(instance.Shape, TopAbs_FACE); explorer.More();
                 explorer.Next()) {
                const TopoDS_Face& face = TopoDS::Face(explorer.Current());
                const std::size_t first = model.Faces.size();
                addFace(face, instance.Place, model.Faces);
                const auto own = read.FaceColours.find(face.TShape().get());
                const std::optional<TColour> colour = own != read.FaceColours.end()
                                                          ? std::optional<TColour>(own->second)
                                                          : instance.Colour;
                if (!colour || model.Faces.size() == first)
                    continue;
                const auto [it, added] =
                    materials.try_emplace(*colour, std::int32_t(model.Look.Materials.size()));
                if (added) {
                    TMaterial material;
                    material.HasColour = true;
                    std::copy(colour->begin(), colour->end(), material.Colour);
                    material.Colour[3] = 1;
                    model.Look.Materials.push_back(material);
                }
                const std::int32_t count = std::int32_t(model.Faces.size() - first);
                TLookPart* last = model.Look.Parts.empty() ? nullptr : &model.Look.Parts.back();
                if (last != nullptr && last->Material == it->second &&
                    last->FirstFace + last->Faces == std::int32_t(first))
                    last->Faces += count;
                else
                    model.Look.Parts.push_back({std::int32_t(first), count, it->second});
            }
        model.About = measures(read);
    } catch (const TImportError&) {
        throw;
    } catch (const Standard_Failure& failure) {
        throw TImportError(std::string("Open CASCADE failed: ") + failure.GetMessageString());
    }
    if (model.Faces.empty())
        throw TImportError("it holds no face Open CASCADE can tessellate");
    return model;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int
krv_cad_import(const char* path, int format, TCadModel* model, std::string* error) {
    try {
        *model = readCad(path, TMeshFormat(format));
        return 0;
    } catch (const std::bad_alloc&) {
        throw; // the child's own handling: the memory limit named
    } catch (const std::exception& e) {
        *error = e.what();
    } catch (...) {
        *error = "Open CASCADE failed";
    }
    return 1;
}
