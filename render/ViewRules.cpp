/*
 * Turns a view, a viewport size and a list of models into one scene, and holds the small formulas
 * for opening a model and for placing, stepping and colouring a section. Nothing is kept between
 * calls, and only FrameOpened changes an object passed to it. It reads the scene's ZUp, so that
 * flag has to be set before the call.
 */
#include "render/ViewRules.h"

#include "render/FrameRenderer.h"

#include <algorithm>
#include <cmath>

TScene BuildScene(const TSceneView& view, int width, int height,
                  std::span<const TModelToDraw> models, std::size_t cloudPointsAtMost) {
    TScene scene;
    // Assigns only the TSceneView part; what TScene adds keeps its defaults until filled below.
    static_cast<TSceneView&>(scene) = view;
    scene.Width = width;
    scene.Height = height;
    std::size_t points = 0;
    for (const TModelToDraw& model : models) {
        TSceneModel& into = scene.Models.emplace_back(model.Model);
        if (into.Cloud != nullptr && into.Cloud->Empty())
            into.Cloud = nullptr;
        points += into.Cloud != nullptr ? into.Cloud->Size() : 0;
        scene.Box = BoxUnion(scene.Box, model.Box);
        scene.TightDepth = scene.TightDepth || !model.Krv;
    }
    if (cloudPointsAtMost != 0 && points > cloudPointsAtMost) {
        // Rounded up, so 2500 points with a limit of 1000 give 3499 / 1000 = 3. All models share
        // one step, which is why it waits for the total.
        const std::size_t step = (points + cloudPointsAtMost - 1) / cloudPointsAtMost;
        for (TSceneModel& model : scene.Models)
            model.CloudStep = step;
    }
    return scene;
}

TOpening OpeningOf(bool krv, bool standsOnZ) {
    TOpening opening;
    opening.BothSides = !krv;
    opening.ZUp = standsOnZ;
    opening.Fit = !krv;
    return opening;
}

void FrameOpened(TScene& scene, const TViewFrame& frame, const TModelBox& box, bool fit,
                 const TBoundingSphere& sphere) {
    scene.Distance = frame.Distance;
    scene.CenterX = frame.CenterX;
    scene.CenterY = frame.CenterY;
    scene.RotX = 0;
    scene.RotY = 0;
    if (scene.ZUp)
        scene.CenterY = ZUpCenterY(box, scene.CenterY);
    if (fit)
        FitScene(scene, sphere);
}

std::array<float, 3> CapColourOf(const TModelLook* look) {
    std::array<float, 3> colour{0.8f, 0.8f, 0.8f};
    if (look != nullptr)
        for (const TMaterial& material : look->Materials)
            if (material.HasColour) {
                colour = {material.Colour[0], material.Colour[1], material.Colour[2]};
                break;
            }
    // The plain grey comes out as 0.8 x 0.55 = 0.44.
    for (float& c : colour)
        c *= 0.55f;
    return colour;
}

double SectionSlab(const TModelBox& box) {
    if (box.Empty)
        return 0;
    return std::hypot(double(box.Max[0]) - box.Min[0], double(box.Max[1]) - box.Min[1],
                      double(box.Max[2]) - box.Min[2]) /
           500;
}

double SectionStep(const TModelBox& box, const TSectionPlane& plane) {
    if (box.Empty)
        return 0;
    double extent = 0;
    for (int k = 0; k < 3; ++k)
        extent += std::abs(plane.Normal[std::size_t(k)]) * (double(box.Max[k]) - box.Min[k]);
    // The negated test also catches NaN. A flat or non-finite extent counts as 1, so the plane
    // still moves, by 0.01.
    if (!(extent > 0) || !std::isfinite(extent))
        extent = 1;
    return extent / 100;
}

TSectionPlane AxisPlane(int axis, const TModelBox& box) {
    TSectionPlane plane;
    plane.Normal = {0, 0, 0};
    plane.Normal[std::size_t(axis)] = 1;
    plane.Offset = box.Empty ? 0 : (double(box.Min[axis]) + box.Max[axis]) / 2;
    return plane;
}
