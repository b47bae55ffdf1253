#pragma once

#include "ui/ViewTool.h"

#include <QStringList>

#include <array>
#include <vector>

// View > Measure: a click picks the point of the shown models under the
// pointer (snapped to a corner of the face met within SnapPixels, unless
// Shift is held; a cloud's point within CloudPickPixels); the first pick
// gives its point, the second the distance between the two. Both are
// marked, joined by a line, until the next pick or Clear.
class TMeasureTool : public TViewTool {
public:
    static constexpr double SnapPixels = 8;      // a pick this near a corner takes the corner
    static constexpr double CloudPickPixels = 6; // a pick this near a cloud's point takes it

    QString Prompt() const override;
    void Start(TToolContext& context) override;
    void Click(TToolContext& context, int x, int y) override;
    void AddToFrame(TScene& scene) const override;
    bool Clear() override;

private:
    // The points picked (none, one or two), as the frame draws them.
    std::vector<std::array<double, 3>> Picks_;
    QStringList PickedIn_; // the file of each point's model
    // Each point as its file has it (a survey's origin added).
    std::vector<std::array<double, 3>> PickedAt_;
};
