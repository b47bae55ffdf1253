#include "render/Guides.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>

#include <GL/gl.h>

namespace {

using TPoint = std::array<double, 3>;

// The box's centre, and the length of its diagonal.
TPoint centreOf(const TModelBox& box) {
    return {(double(box.Min[0]) + box.Max[0]) / 2, (double(box.Min[1]) + box.Max[1]) / 2,
            (double(box.Min[2]) + box.Max[2]) / 2};
}
double diagonalOf(const TModelBox& box) {
    return std::hypot(double(box.Max[0]) - box.Min[0], double(box.Max[1]) - box.Min[1],
                      double(box.Max[2]) - box.Min[2]);
}

// Lines of a small stroke font, on a cell one wide and two high: the
// digits, the point, the minus sign and the axes' letters.
struct TStroke {
    float X0, Y0, X1, Y1;
};
std::basic_string_view<TStroke> strokesOf(char c) {
    // The seven segments of a digit, from the top clockwise, the middle last.
    static constexpr TStroke a{0, 2, 1, 2}, b{1, 2, 1, 1}, cc{1, 1, 1, 0}, d{0, 0, 1, 0},
        e{0, 1, 0, 0}, f{0, 2, 0, 1}, g{0, 1, 1, 1};
    static constexpr TStroke digits[10][7] = {{a, b, cc, d, e, f},    {b, cc},
                                              {a, b, g, e, d},        {a, b, g, cc, d},
                                              {f, g, b, cc},          {a, f, g, cc, d},
                                              {a, f, g, e, d, cc},    {a, b, cc},
                                              {a, b, cc, d, e, f, g}, {a, b, cc, d, f, g}};
    static constexpr int counts[10] = {6, 2, 5, 5, 4, 5, 6, 3, 7, 6};
    static constexpr TStroke point[] = {{0.4f, 0, 0.6f, 0}, {0.5f, 0, 0.5f, 0.2f}};
    static constexpr TStroke minus[] = {{0.1f, 1, 0.9f, 1}};
    static constexpr TStroke x[] = {{0, 0, 1, 2}, {0, 2, 1, 0}};
    static constexpr TStroke y[] = {{0, 2, 0.5f, 1}, {1, 2, 0.5f, 1}, {0.5f, 1, 0.5f, 0}};
    static constexpr TStroke z[] = {{0, 2, 1, 2}, {1, 2, 0, 0}, {0, 0, 1, 0}};
    if (c >= '0' && c <= '9')
        return {digits[c - '0'], std::size_t(counts[c - '0'])};
    switch (c) {
    case '.':
        return {point, 2};
    case '-':
        return {minus, 1};
    case 'X':
        return {x, 2};
    case 'Y':
        return {y, 3};
    case 'Z':
        return {z, 3};
    default:
        return {};
    }
}

// Text in the stroke font, its bottom left at pixel (x, y) from the bottom
// left corner, `height` pixels high, as lines in the current colour.
// Needs a projection in pixels.
void drawText(std::string_view text, double x, double y, double height) {
    const double scale = height / 2, advance = height * 0.8;
    glBegin(GL_LINES);
    for (char c : text) {
        for (const TStroke& s : strokesOf(c)) {
            glVertex2d(x + s.X0 * scale, y + s.Y0 * scale);
            glVertex2d(x + s.X1 * scale, y + s.Y1 * scale);
        }
        x += advance;
    }
    glEnd();
}

// A projection in the viewport's pixels from its bottom left corner.
void pixelView(const TScene& scene) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, scene.Width, 0, scene.Height, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void plainState() {
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_BLEND);
}

} // namespace

void BeginSectionClip(const TScene& scene) {
    if (!scene.Section.On)
        return;
    // Kept where -n . p + offset >= 0.
    const TSectionPlane& plane = scene.Section.Plane;
    const double equation[4] = {-plane.Normal[0], -plane.Normal[1], -plane.Normal[2], plane.Offset};
    glClipPlane(GL_CLIP_PLANE0, equation);
    glEnable(GL_CLIP_PLANE0);
}

void EndSectionClip() {
    glDisable(GL_CLIP_PLANE0);
}

void DrawSectionCaps(const TScene& scene) {
    const std::shared_ptr<const TSection>& outline = scene.Section.Outline;
    if (!scene.Section.On || !outline || scene.Box.Empty ||
        std::none_of(scene.Models.begin(), scene.Models.end(),
                     [](const TSceneModel& model) { return model.Closed && !model.Faces.empty(); }))
        return;
    // A square of the plane over all of the box: about the point of the
    // plane nearest the box's centre, as wide as the box's diagonal.
    const TSectionPlane& plane = scene.Section.Plane;
    const TPlaneAxes axes = PlaneAxes(plane);
    const TPoint centre = centreOf(scene.Box);
    const double off = PlaneSide(plane, centre.data()), half = diagonalOf(scene.Box);
    TPoint on;
    for (int k = 0; k < 3; ++k)
        on[k] = centre[k] - off * plane.Normal[k];
    const auto corner = [&](double u, double v) {
        glVertex3d(on[0] + half * (u * axes.U[0] + v * axes.V[0]),
                   on[1] + half * (u * axes.U[1] + v * axes.V[1]),
                   on[2] + half * (u * axes.U[2] + v * axes.V[2]));
    };
    plainState();
    // The fans and the square lie in the plane: not clipped by it.
    EndSectionClip();
    glEnable(GL_STENCIL_TEST);
    glStencilMask(0xFF);
    for (std::size_t m = 0; m < scene.Models.size(); ++m) {
        const TSceneModel& model = scene.Models[m];
        if (!model.Closed || model.Faces.empty())
            continue;
        glClear(GL_STENCIL_BUFFER_BIT);
        // Each closed loop's fan from its first point turns the count over.
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glDepthMask(GL_FALSE);
        glDisable(GL_DEPTH_TEST);
        glStencilFunc(GL_ALWAYS, 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
        for (const TSectionLoop& loop : outline->Loops) {
            if (!loop.Closed || loop.Part != m || loop.Points.size() < 3)
                continue;
            glBegin(GL_TRIANGLE_FAN);
            for (const TPoint& p : loop.Points)
                glVertex3d(p[0], p[1], p[2]);
            glEnd();
        }
        // The plane where the count is odd, in front of nothing drawn nearer.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthMask(GL_TRUE);
        glEnable(GL_DEPTH_TEST);
        glStencilFunc(GL_EQUAL, 1, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
        glColor3f(model.CapColour[0], model.CapColour[1], model.CapColour[2]);
        glBegin(GL_QUADS);
        corner(-1, -1);
        corner(1, -1);
        corner(1, 1);
        corner(-1, 1);
        glEnd();
    }
    glClear(GL_STENCIL_BUFFER_BIT);
    glStencilFunc(GL_ALWAYS, 0, 0xFF);
    glDisable(GL_STENCIL_TEST);
    glColor3f(1, 1, 1);
    BeginSectionClip(scene);
}

void EndSection(const TScene& scene) {
    if (!scene.Section.On)
        return;
    EndSectionClip();
    DrawSectionOutline(scene);
}

void DrawSectionOutline(const TScene& scene) {
    if (!scene.Section.On || !scene.Section.Outline)
        return;
    plainState();
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    // A little nearer than the cap it lies on.
    glDepthRange(0, 1 - 1.0 / 4096);
    glLineWidth(2.0f);
    glColor3f(1.0f, 0.45f, 0.1f);
    for (const TSectionLoop& loop : scene.Section.Outline->Loops) {
        glBegin(loop.Closed ? GL_LINE_LOOP : GL_LINE_STRIP);
        for (const TPoint& p : loop.Points)
            glVertex3d(p[0], p[1], p[2]);
        glEnd();
    }
    glLineWidth(1.0f);
    glDepthRange(0, 1);
    glDepthFunc(GL_LESS);
    glColor3f(1, 1, 1);
}

double GridStep(const TModelBox& box, bool zUp) {
    if (box.Empty)
        return 0;
    const int across[2] = {0, zUp ? 1 : 2};
    double extent = 0;
    for (int k : across)
        extent = std::max(extent, double(box.Max[k]) - box.Min[k]);
    if (!(extent > 0) || !std::isfinite(extent))
        extent = std::max({std::abs(double(box.Max[0])), std::abs(double(box.Max[1])),
                           std::abs(double(box.Max[2])), 1e-3});
    // The least 1-2-5 step that makes at most ten squares.
    const double decade = std::pow(10.0, std::floor(std::log10(extent / 10)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (extent / (m * decade) <= 10)
            return m * decade;
    return 10 * decade;
}

void DrawGrid(const TScene& scene) {
    const double step = GridStep(scene.Box, scene.ZUp);
    if (!scene.Grid || !(step > 0))
        return;
    const TModelBox& box = scene.Box;
    // The ground's two axes, and the one up from it.
    const int a = 0, b = scene.ZUp ? 1 : 2, up = scene.ZUp ? 2 : 1;
    const double low[2] = {std::floor(box.Min[a] / step) * step - step,
                           std::floor(box.Min[b] / step) * step - step},
                 high[2] = {std::ceil(box.Max[a] / step) * step + step,
                            std::ceil(box.Max[b] / step) * step + step};
    const int lines[2] = {int(std::lround((high[0] - low[0]) / step)),
                          int(std::lround((high[1] - low[1]) / step))};
    if (lines[0] > 1000 || lines[1] > 1000)
        return;
    const auto at = [&](double u, double v) {
        TPoint p{};
        p[a] = u, p[b] = v, p[up] = box.Min[up];
        return p;
    };
    plainState();
    glEnable(GL_DEPTH_TEST);
    glColor3f(0.5f, 0.55f, 0.6f);
    glBegin(GL_LINES);
    for (int i = 0; i <= lines[0]; ++i) {
        const TPoint p = at(low[0] + i * step, low[1]), q = at(low[0] + i * step, high[1]);
        glVertex3d(p[0], p[1], p[2]);
        glVertex3d(q[0], q[1], q[2]);
    }
    for (int j = 0; j <= lines[1]; ++j) {
        const TPoint p = at(low[0], low[1] + j * step), q = at(high[0], low[1] + j * step);
        glVertex3d(p[0], p[1], p[2]);
        glVertex3d(q[0], q[1], q[2]);
    }
    glEnd();
    // The places of the lines across the first axis, along the grid's near
    // edge: five or so of them.
    const TViewProjection view(scene);
    const int every = std::max(1, (lines[0] + 4) / 5);
    pixelView(scene);
    glDisable(GL_DEPTH_TEST);
    glColor3f(0.75f, 0.8f, 0.85f);
    for (int i = 1; i < lines[0]; i += every) {
        const double place = low[0] + i * step;
        const TPoint p = at(place, scene.ZUp ? low[1] : high[1]);
        const std::optional<std::array<double, 2>> pixel = view.Pixel(p.data());
        if (!pixel)
            continue;
        char text[32];
        std::snprintf(text, sizeof text, "%.6g", std::abs(place) < step / 2 ? 0.0 : place);
        drawText(text, (*pixel)[0] - 4, scene.Height - (*pixel)[1] - 14, 9);
    }
    glColor3f(1, 1, 1);
}

void DrawAxes(const TScene& scene) {
    if (!scene.Axes || scene.Width <= 0 || scene.Height <= 0)
        return;
    // Each axis as the view turns it: the eye's right and up.
    const double origin[3] = {0, 0, 0};
    const std::array<double, 3> o = EyePoint(scene, origin);
    struct TAxis {
        double Right, Up, Toward;
        float Colour[3];
        char Name;
    };
    std::array<TAxis, 3> axes;
    const float colours[3][3] = {{0.95f, 0.2f, 0.2f}, {0.2f, 0.85f, 0.2f}, {0.3f, 0.45f, 1.0f}};
    for (int k = 0; k < 3; ++k) {
        double unit[3] = {0, 0, 0};
        unit[k] = 1;
        const std::array<double, 3> e = EyePoint(scene, unit);
        axes[std::size_t(k)] = {e[0] - o[0],
                                e[1] - o[1],
                                e[2] - o[2],
                                {colours[k][0], colours[k][1], colours[k][2]},
                                char('X' + k)};
    }
    // The far ones first, so the near ones cross over them.
    std::sort(axes.begin(), axes.end(),
              [](const TAxis& p, const TAxis& q) { return p.Toward < q.Toward; });
    plainState();
    glDisable(GL_DEPTH_TEST);
    pixelView(scene);
    const double cx = 48, cy = 48, length = 34;
    glLineWidth(2.0f);
    for (const TAxis& axis : axes) {
        glColor3fv(axis.Colour);
        glBegin(GL_LINES);
        glVertex2d(cx, cy);
        glVertex2d(cx + length * axis.Right, cy + length * axis.Up);
        glEnd();
    }
    glLineWidth(1.0f);
    for (const TAxis& axis : axes) {
        glColor3fv(axis.Colour);
        drawText(std::string_view(&axis.Name, 1), cx + (length + 8) * axis.Right - 4,
                 cy + (length + 8) * axis.Up - 6, 11);
    }
    glColor3f(1, 1, 1);
}
