#pragma once

// View > Section: a plane that cuts away the part of every shown model and
// cloud beyond it. It stays on beside the active tool (Measure picks on
// what it leaves), moves by keys, by the wheel with Ctrl held and by
// dragging its outline, and tells its loops, perimeter and area on the
// status bar.

#include "model/Section.h"
#include "render/Scene.h"

#include <QString>

#include <memory>
#include <optional>

class TModelList;

class TSectionTool {
public:
    // Within this many pixels of the outline a left press takes the plane.
    static constexpr double GrabPixels = 6;

    // The plane across axis 0, 1 or 2 through the middle of `box`.
    void Across(int axis, const TModelBox& box);
    // The plane square to the view's direction, through the box's centre,
    // cutting away the part nearer the eye.
    void FacingView(const TScene& frame, const TModelBox& box);
    // The other side cut away.
    void Flip();
    // Moved along its normal by `steps` hundredths of the box.
    void MoveBy(double steps, const TModelBox& box);
    // To a given offset along its normal, as PlaneText tells it.
    void MoveTo(double offset);
    const TSectionPlane& Plane() const { return Plane_; }
    // The plane's place as PlaneText tells it (across an axis: the axis's value).
    double ShownOffset() const;

    // The outline cut again from the shown models, after the plane or the
    // models changed (each model's runs' boxes made the first time).
    void Cut(TModelList& models);
    const std::shared_ptr<const TSection>& Outline() const { return Outline_; }
    // The status line: "Section at z = 12.5 mm: 3 loops, ...".
    QString Status(const QString& unit) const;

    // The section into the frame about to be drawn.
    void AddToFrame(TScene& scene) const;

    // A left press at (x, y): whether it takes the plane (near its
    // outline), to be dragged by Drag until the button is let go.
    bool Press(const TScene& frame, int x, int y);
    bool Dragging() const { return Drag_.has_value(); }
    // The pointer at (x, y) while the plane is held: it follows the pointer
    // along its normal as the view shows it.
    void Drag(int x, int y);
    void Release() { Drag_.reset(); }

private:
    TSectionPlane Plane_;
    std::shared_ptr<const TSection> Outline_;
    struct THeld {
        double StartOffset;
        double X, Y;           // the press
        double AlongX, AlongY; // a unit of offset as pixels on screen
    };
    std::optional<THeld> Drag_;
};
