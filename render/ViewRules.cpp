#include "render/ViewRules.h"

#include "render/FrameRenderer.h"

TScene BuildScene(const TSceneView& view, int width, int height,
                  std::span<const TModelToDraw> models, std::size_t cloudPointsAtMost) {
    TScene scene;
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
