// make-cad-files FOLDER: the CAD files the tests read, made with Open
// CASCADE itself, as CAD programs write them:
//   plate.step     a 100 x 60 x 20 mm plate with a hole of 20 mm through it, red
//   assembly.step  a blue block and a green peg placed twice beside it, named
//   cylinder.igs   a cylinder of 100 mm across and 100 mm high
//   box.brep       a 10 x 20 x 30 box, in Open CASCADE's own format
// make-cad-files --large FILE.step: for the benchmarks, a 400 x 400 x 10 mm
// plate with 30 x 30 holes of 8 mm and 30 x 30 round bosses on its back,
// some megabytes of STEP, as a large part is.
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <BRep_Builder.hxx>
#include <TopoDS_Compound.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepTools.hxx>
#include <IGESControl_Controller.hxx>
#include <IGESControl_Writer.hxx>
#include <Interface_Static.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Quantity_Color.hxx>
#include <STEPCAFControl_Writer.hxx>
#include <TDataStd_Name.hxx>
#include <TDocStd_Document.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <gp_Ax2.hxx>

#include <cstdio>
#include <string>

namespace {

Handle(TDocStd_Document) newDocument() {
    Handle(TDocStd_Document) document;
    XCAFApp_Application::GetApplication()->NewDocument("MDTV-XCAF", document);
    return document;
}

bool writeStep(const Handle(TDocStd_Document) & document, const std::string& path) {
    STEPCAFControl_Writer writer;
    writer.SetColorMode(true);
    writer.SetNameMode(true);
    return writer.Transfer(document, STEPControl_AsIs) &&
           writer.Write(path.c_str()) == IFSelect_RetDone;
}

Quantity_Color srgb(double r, double g, double b) {
    return Quantity_Color(r, g, b, Quantity_TOC_sRGB);
}

} // namespace

// The benchmarks' large part.
int makeLarge(const std::string& path) {
    const TopoDS_Shape plate = BRepPrimAPI_MakeBox(400, 400, 10).Shape();
    TopoDS_Compound holes, bosses;
    BRep_Builder builder;
    builder.MakeCompound(holes);
    builder.MakeCompound(bosses);
    for (int i = 0; i < 30; ++i)
        for (int j = 0; j < 30; ++j) {
            const double x = 10 + i * 13.0, y = 10 + j * 13.0;
            builder.Add(holes, BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(x, y, -1), gp_Dir(0, 0, 1)),
                                                        4, 12)
                                   .Shape());
            builder.Add(bosses,
                        BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(x + 6.5, y + 6.5, -5), gp_Dir(0, 0, 1)),
                                                 2.5, 5.5)
                            .Shape());
        }
    const TopoDS_Shape cut = BRepAlgoAPI_Cut(plate, holes).Shape();
    const TopoDS_Shape part = BRepAlgoAPI_Fuse(cut, bosses).Shape();
    const Handle(TDocStd_Document) document = newDocument();
    const Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(document->Main());
    const TDF_Label label = shapes->AddShape(part, false);
    TDataStd_Name::Set(label, "Perforated plate");
    return writeStep(document, path) ? 0 : 1;
}

int main(int argc, char** argv) {
    Message::DefaultMessenger()->ChangePrinters().Clear();
    if (argc == 3 && std::string(argv[1]) == "--large")
        return makeLarge(argv[2]);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-cad-files FOLDER | --large FILE.step\n");
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = true;

    // The plate: a box with a hole through it, red.
    {
        const TopoDS_Shape box = BRepPrimAPI_MakeBox(100, 60, 20).Shape();
        const TopoDS_Shape hole =
            BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(50, 30, -1), gp_Dir(0, 0, 1)), 10, 22).Shape();
        const TopoDS_Shape plate = BRepAlgoAPI_Cut(box, hole).Shape();
        const Handle(TDocStd_Document) document = newDocument();
        const Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(document->Main());
        const Handle(XCAFDoc_ColorTool) colours = XCAFDoc_DocumentTool::ColorTool(document->Main());
        const TDF_Label label = shapes->AddShape(plate, false);
        TDataStd_Name::Set(label, "Plate");
        colours->SetColor(label, srgb(1, 0, 0), XCAFDoc_ColorGen);
        ok = writeStep(document, folder + "/plate.step") && ok;
    }
    // The assembly: a block and a peg, the peg placed twice.
    {
        const Handle(TDocStd_Document) document = newDocument();
        const Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(document->Main());
        const Handle(XCAFDoc_ColorTool) colours = XCAFDoc_DocumentTool::ColorTool(document->Main());
        const TDF_Label block = shapes->AddShape(BRepPrimAPI_MakeBox(40, 40, 40).Shape(), false);
        TDataStd_Name::Set(block, "Block");
        colours->SetColor(block, srgb(0, 0, 1), XCAFDoc_ColorGen);
        const TDF_Label peg = shapes->AddShape(BRepPrimAPI_MakeCylinder(5, 30).Shape(), false);
        TDataStd_Name::Set(peg, "Peg");
        colours->SetColor(peg, srgb(0, 1, 0), XCAFDoc_ColorGen);
        const TDF_Label assembly = shapes->NewShape();
        TDataStd_Name::Set(assembly, "Fixture");
        shapes->AddComponent(assembly, block, TopLoc_Location());
        for (const double x : {60.0, 90.0}) {
            gp_Trsf move;
            move.SetTranslation(gp_Vec(x, 20, 0));
            shapes->AddComponent(assembly, peg, TopLoc_Location(move));
        }
        shapes->UpdateAssemblies();
        ok = writeStep(document, folder + "/assembly.step") && ok;
    }
    // The cylinder, as IGES.
    {
        IGESControl_Controller::Init();
        Interface_Static::SetCVal("write.iges.unit", "MM");
        Interface_Static::SetIVal("write.iges.brep.mode", 1);
        IGESControl_Writer writer("MM", 1);
        writer.AddShape(BRepPrimAPI_MakeCylinder(50, 100).Shape());
        writer.ComputeModel();
        ok = writer.Write((folder + "/cylinder.igs").c_str()) && ok;
    }
    // The box, as BREP.
    ok =
        BRepTools::Write(BRepPrimAPI_MakeBox(10, 20, 30).Shape(), (folder + "/box.brep").c_str()) &&
        ok;
    if (!ok)
        std::fprintf(stderr, "make-cad-files: a file could not be written in %s\n", folder.c_str());
    return ok ? 0 : 1;
}
