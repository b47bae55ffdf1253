#pragma once

#include "formats/krv/KrvFile.h"
#include "loading/ModelImport.h"
#include "model/Work.h"
#include "ui/MainUnit.h"

#include <QElapsedTimer>

#include <memory>
#include <optional>
#include <thread>

// A file read in the background for the LoadFile that follows. The file
// named on the command line is read while the window is being made. A KRV
// file stays open and locked, as LoadFile keeps it, until that LoadFile ends.
// The read's helper threads are held until the window waits for it (on two
// processors, the window is made sooner with one of them to itself).
struct TMain::TPreload {
    TPreload() { Work.HoldHelpers(); }
    ~TPreload() { Work.ReleaseHelpers(); } // before the thread is joined

    QString Name;
    TMeshFormat Format = TMeshFormat::Krv;
    std::unique_ptr<TModelImport> Import; // for any other format
    std::unique_ptr<TKrvFile> File;       // null: it could not be opened
    std::optional<TFaceArray> Faces;      // empty: it could not be read
    TFrameAndBox Framed;                  // of the faces read
    std::optional<TCornerIndex> Index;    // for a large model, in shares' batches
    TWork Work;
    std::jthread Thread; // after Work: ends before it
    QElapsedTimer Clock; // from when reading began
};
