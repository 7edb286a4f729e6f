#pragma once
// Where a model's bounds land on a 36 x 32 item icon, for tests that read icons back from the
// atlas: the atlas cell itself and the outline of the bounds under the icon camera, so that a
// test can say which pixels the box must cover, which it must leave and which lie on its edge.

#include "core/BoundingBox.h"
#include "core/Matrix44.h"
#include "definitions/ItemDefinition.h"
#include "renderer/icons/ObjectSprite.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace hvn::test {

// One atlas cell read back: 36 x 32 RGBA, rows in the page's (bottom-up) order.
struct IconCell {
    std::vector<uint8_t> pixels;
    [[nodiscard]] const uint8_t* At(int32_t x, int32_t y) const
    {
        return &pixels[(size_t(y) * size_t(ObjectSprite::kIconWidth) + size_t(x)) * 4];
    }
};

// The outline of a model's bounds on the icon: its eight corners through the model matrix and the
// projection, in cell pixels (x right, y up), as a convex polygon in counter-clockwise order.
struct IconOutline {
    std::vector<std::array<float, 2>> points;

    // Signed distance of a cell point from the polygon's edges: positive inside.
    [[nodiscard]] float Inside(float x, float y) const
    {
        float nearest = 1e9f;
        for (size_t i = 0; i < points.size(); ++i) {
            const auto& a = points[i];
            const auto& b = points[(i + 1) % points.size()];
            const float ex = b[0] - a[0];
            const float ey = b[1] - a[1];
            const float length = std::sqrt(ex * ex + ey * ey);
            nearest = std::min(nearest, (ex * (y - a[1]) - ey * (x - a[0])) / length);
        }
        return nearest;
    }
    // The cell's pixels whose centres it holds: what a rasteriser covers.
    [[nodiscard]] int32_t CoveredPixels() const
    {
        int32_t covered = 0;
        for (int32_t y = 0; y < ObjectSprite::kIconHeight; ++y)
            for (int32_t x = 0; x < ObjectSprite::kIconWidth; ++x)
                covered += Inside(float(x) + 0.5f, float(y) + 0.5f) > 0.0f ? 1 : 0;
        return covered;
    }
    [[nodiscard]] float Area() const
    {
        float twice = 0.0f;
        for (size_t i = 0; i < points.size(); ++i) {
            const auto& a = points[i];
            const auto& b = points[(i + 1) % points.size()];
            twice += a[0] * b[1] - b[0] * a[1];
        }
        return twice * 0.5f;
    }
};

// The outline of `bounds` on the icon of `item` drawn at `zoom`, through the same model matrix and
// projection the icon camera uses.
inline IconOutline IconOutlineOf(const ItemDefinition& item, const BoundingBox& bounds, int32_t zoom)
{
    const Matrix44 model = ObjectSprite::ModelMatrix(item, bounds, zoom);
    const Matrix44 projection = ObjectSprite::IconProjection(ObjectSprite::IconDepthRange(bounds, model));
    std::vector<std::array<float, 2>> corners;
    for (int corner = 0; corner < 8; ++corner) {
        const Vector4f local {(corner & 1) ? bounds.max.x : bounds.min.x, (corner & 2) ? bounds.max.y : bounds.min.y,
                              (corner & 4) ? bounds.max.z : bounds.min.z, 1.0f};
        const Vector4f clip = Matrix44::Transform(Matrix44::Transform(local, model), projection);
        corners.push_back({(clip.x / clip.w + 1.0f) * 0.5f * float(ObjectSprite::kIconWidth),
                           (clip.y / clip.w + 1.0f) * 0.5f * float(ObjectSprite::kIconHeight)});
    }
    // Gift wrapping from the lowest-left corner.
    std::sort(corners.begin(), corners.end());
    IconOutline outline;
    size_t current = 0;
    do {
        outline.points.push_back(corners[current]);
        size_t next = (current + 1) % corners.size();
        for (size_t i = 0; i < corners.size(); ++i) {
            const auto& a = corners[current];
            const float cross = (corners[next][0] - a[0]) * (corners[i][1] - a[1])
                                - (corners[next][1] - a[1]) * (corners[i][0] - a[0]);
            if (cross < 0.0f)
                next = i;
        }
        current = next;
    } while (current != 0 && outline.points.size() <= corners.size());
    return outline;
}

// tools/glsl_reference.py's outline passes (rings = the outline mode `mode`, ring width 1, the
// shadow colour `shadow`) over `picture`, RGBA floats of the icon's 38 x 34 target, cut back to the
// 36 x 32 cell at (1, 1) in bytes. The files it passes go to `home`.
inline std::vector<uint8_t> IconReferenceOutline(const std::vector<float>& picture, const std::string& home,
                                                 uint8_t mode, uint32_t shadow)
{
    constexpr int32_t kWidth = ObjectSprite::kTargetWidth;
    constexpr int32_t kHeight = ObjectSprite::kTargetHeight;
    const std::string input = home + "/icon-plain.f32";
    const std::string output = home + "/icon-outlined.f32";
    {
        std::ofstream out(input, std::ios::binary);
        out.write(reinterpret_cast<const char*>(picture.data()), std::streamsize(picture.size() * sizeof(float)));
    }
    char shadowText[16];
    std::snprintf(shadowText, sizeof shadowText, "%08x", shadow);
    const std::string command = "python3 " + hvn::test::SourceDir() + "/tools/glsl_reference.py outline " + input
                                + " " + output + " " + std::to_string(kWidth) + " " + std::to_string(kHeight) + " "
                                + std::to_string(int(mode)) + " 1 " + shadowText;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<float> outlined(picture.size());
    std::ifstream in(output, std::ios::binary);
    in.read(reinterpret_cast<char*>(outlined.data()), std::streamsize(outlined.size() * sizeof(float)));
    EXPECT_EQ(size_t(in.gcount()), outlined.size() * sizeof(float)) << "python3 is needed for the reference";
    std::vector<uint8_t> cell;
    for (int32_t y = 1; y <= ObjectSprite::kIconHeight; ++y)
        for (int32_t x = 1; x <= ObjectSprite::kIconWidth; ++x)
            for (int32_t c = 0; c < 4; ++c)
                cell.push_back(uint8_t(
                    std::lround(std::clamp(outlined[(size_t(y) * kWidth + size_t(x)) * 4 + size_t(c)], 0.0f, 1.0f) * 255.0f)));
    return cell;
}

} // namespace hvn::test
