#pragma once

// A tool of the viewport (View > Measure, and those to come): it takes the
// left clicks that do not move and the moves with no button held, draws
// its marks into the frame, and says what it has found on the status bar.
// The window holds which tool is active and hands it these; what a tool
// does is its own.

#include "render/Scene.h"

#include <QString>

class QStatusBar;
class TModelList;

// What a tool is handed with each event: the frame shown, the models (and
// which are shown), and the status bar it writes to.
struct TToolContext {
    const TScene& Frame;
    TModelList& Models;
    QStatusBar& Status;
};

class TViewTool {
public:
    virtual ~TViewTool() = default;

    // The status line while the tool is active and holds nothing.
    virtual QString Prompt() const = 0;
    // Made active: whatever it prepares while the user moves to the model.
    virtual void Start(TToolContext&) {}
    // A left press and release at pixel (x, y) of the viewport, from its
    // top left corner, with no move between.
    virtual void Click(TToolContext& context, int x, int y) = 0;
    // Whether it follows the pointer: only then are the moves with no
    // button held handed to Move (each with the frame, made for it).
    virtual bool FollowsThePointer() const { return false; }
    // The pointer moved over the viewport with no button held.
    virtual void Move(TToolContext&, int /*x*/, int /*y*/) {}
    // Its marks, into the frame about to be drawn.
    virtual void AddToFrame(TScene&) const {}
    // Forgets what it holds (Escape, or the models changed); false where it
    // held nothing.
    virtual bool Clear() = 0;
};
