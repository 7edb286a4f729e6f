/*
 * Checks the model sprite camera against a reference text file and against numbers worked out by
 * hand. A Pose gives the model matrix and, through Scale and Place, the placement in a Frame. With
 * a depth range and clip size added, Projection turns that Frame into a matrix and its inverse.
 * Other cases cover angle units, the occlusion mode, frames that must be refused and the size of
 * the render target. The reference cases need their data file, while the rest run on values
 * written here.
 */
#include "ui/ModelSpriteView.h"
#include "gl/DeviceCapabilities.h"
#include "gl/GpuVendor.h"
#include "ui/ModelSpriteRenderer.h"

#include "core/BoundingBox.h"
#include "core/Vector4f.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

using namespace ModelSpriteView;

// One case of the reference file: its inputs and the three matrices, by key.
struct SpriteViewCase {
    std::string name;
    std::map<std::string, std::vector<double>> values;
    // A key missing from the case throws std::out_of_range here, so a gap in the reference file
    // does not read as an empty list.
    const std::vector<double>& operator[](const std::string& key) const { return values.at(key); }
};

// A "case" line opens a new entry, and the lines after it each hold a key followed by its numbers,
// stored under the newest entry.
std::vector<SpriteViewCase> SpriteViewReadCases()
{
    // If the file cannot be opened the loop does not run and the list comes back empty, which the
    // caller's count check turns into a failure.
    std::ifstream in(std::string(KILN_MODEL_SPRITE_CASES) + "/cases.txt");
    std::vector<SpriteViewCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "case") {
            cases.emplace_back();
            // Skipping the blank first and then taking the rest of the line lets a case name
            // contain spaces.
            std::getline(words >> std::ws, cases.back().name);
            continue;
        }
        // Lines ahead of the first case have no entry to go to, and back() on an empty vector is
        // undefined.
        if (cases.empty())
            continue;
        // A key repeated within one case appends to the same list. Reading stops at the first word
        // that is not a number, so "clip 300 200" yields {300, 200}.
        std::vector<double>& values = cases.back().values[key];
        double v = 0.0;
        while (words >> v)
            values.push_back(v);
    }
    return cases;
}

void SpriteViewExpectNear(const Matrix44& m, const std::vector<double>& expected, const char* what)
{
    // A fatal failure returns from this helper only, before expected is indexed out of range; the
    // calling test carries on.
    ASSERT_EQ(expected.size(), 16u) << what;
    // The tolerance grows with the largest expected element, because float rounding does too. A
    // largest value of 500 allows 1e-3, and the floor of 1 keeps it from dropping below 2e-6.
    double largest = 1.0;
    for (double e : expected)
        largest = std::max(largest, std::abs(e));
    for (size_t i = 0; i < 16; ++i)
        EXPECT_NEAR(m.m[i], expected[i], 2e-6 * largest) << what << " element " << i;
}

// The clip-area pixel a model point lands on.
std::pair<double, double> SpriteViewPixel(const Matrix44& p, const Frame& frame, const Vector3f& point)
{
    const Vector4f clip = Matrix44::Transform(Vector4f {point.x, point.y, point.z, 1.0f}, p);
    const double ndcX = clip.x / clip.w;
    const double ndcY = clip.y / clip.w;
    // Maps -1..1 onto the clip area and flips y, since pixel rows grow downwards. The point (0, 0)
    // after the divide lands on (32, 32) in a 64 x 64 area.
    return {(ndcX + 1.0) * 0.5 * frame.clipWidth, (1.0 - ndcY) * 0.5 * frame.clipHeight};
}

// The pose, target, placement and projection of each reference case against the script's double
// precision: the model matrix, the depth range, P and its full inverse.
TEST(ModelSpriteView, MatchesTheReferenceCamera)
{
    const std::vector<SpriteViewCase> cases = SpriteViewReadCases();
    // Without this check an empty list would skip the loop and the test would pass having compared
    // nothing.
    ASSERT_EQ(cases.size(), 5u);
    for (const SpriteViewCase& c : cases) {
        SCOPED_TRACE(c.name);
        Pose pose;
        pose.finePose = c["fine"][0] != 0.0;
        pose.angleX = int32_t(c["angles"][0]);
        pose.angleY = int32_t(c["angles"][1]);
        pose.angleZ = int32_t(c["angles"][2]);
        pose.offsetX = int32_t(c["offsets"][0]);
        pose.offsetY = int32_t(c["offsets"][1]);
        pose.offsetZ = int32_t(c["offsets"][2]);
        pose.viewOffsetX = int32_t(c["view"][0]);
        pose.viewOffsetY = int32_t(c["view"][1]);
        pose.zoom = int32_t(c["zoom"][0]);
        const Matrix44 model = ModelMatrix(pose, int32_t(c["centring"][0]));
        SpriteViewExpectNear(model, c["model"], "model");

        // The four numbers are the component's x, y, width and height, in that order.
        const std::vector<double>& component = c["component"];
        Frame frame;
        frame.clipWidth = int32_t(c["clip"][0]);
        frame.clipHeight = int32_t(c["clip"][1]);
        // A scale is 512 times size over reference size, so Scale(64, 32) is 1024. A reference of
        // 0 gives plain 512.
        frame.scaleX = Scale(int32_t(component[2]), int32_t(c["reference"][0]));
        frame.scaleY = Scale(int32_t(component[3]), int32_t(c["reference"][1]));
        frame.placement = Place(pose, int32_t(component[0]), int32_t(component[1]), int32_t(component[2]),
                                int32_t(component[3]), int32_t(c["origin"][0]), int32_t(c["origin"][1]), frame.scaleX,
                                frame.scaleY);
        frame.orthographic = c["ortho"][0] != 0.0;
        const std::vector<double>& box = c["box"];
        BoundingBox placed;
        placed.min = Vector4f {float(box[0]), float(box[1]), float(box[2]), 0.0f};
        placed.max = Vector4f {float(box[3]), float(box[4]), float(box[5]), 0.0f};
        // The box has to be moved by the model matrix before DepthOf, because the depth range is
        // that of the posed model.
        BoundingBox::Transform(placed, model);
        frame.depth = DepthOf(placed, pose.zoom);
        EXPECT_NEAR(frame.depth.nearPlane, c["depth"][0], 1e-3);
        EXPECT_NEAR(frame.depth.farPlane, c["depth"][1], 1e-3);

        Matrix44 projection;
        Matrix44 inverse;
        // Ends the whole test on refusal, as the matrices would then not have been written.
        ASSERT_TRUE(Projection(frame, projection, inverse));
        SpriteViewExpectNear(projection, c["projection"], "projection");
        SpriteViewExpectNear(inverse, c["inverse"], "inverse");
        Matrix44 product;
        Matrix44::Multiply(product, projection, inverse);
        // Indices 0, 5, 10 and 15 are the diagonal, so the product is compared with the identity.
        for (size_t i = 0; i < 16; ++i)
            EXPECT_NEAR(product.m[i], (i % 5 == 0) ? 1.0f : 0.0f, 1e-5f) << "P x inverse element " << i;
    }
}

TEST(ModelSpriteView, TheOcclusionTechniqueFollowsTheDevice)
{
    // Mode 2 appears with shader level 4 and GL 4.3 or 5.0; each of the other rows breaks one
    // condition. The 3.3 and 5.0 rows show that the minor version counts only together with the
    // major one.
    const struct {
        int32_t shaderLevel;
        GpuVendor vendor;
        int32_t glMajor;
        int32_t glMinor;
        int32_t mode;
    } cases[] = {
        {3, GpuVendor::Unknown, 4, 5, 1}, {4, GpuVendor::ARM, 4, 5, 1}, {4, GpuVendor::Unknown, 4, 3, 2},
        {5, GpuVendor::Unknown, 4, 2, 1}, {4, GpuVendor::Unknown, 3, 3, 1}, {4, GpuVendor::Unknown, 5, 0, 2},
    };
    for (const auto& c : cases) {
        DeviceCapabilities caps;
        caps.shaderLevel = c.shaderLevel;
        caps.vendor = c.vendor;
        caps.glMajor = c.glMajor;
        caps.glMinor = c.glMinor;
        EXPECT_EQ(ModelSpriteRenderer::OcclusionMode(caps), c.mode)
            << c.shaderLevel << " " << int(c.vendor) << " " << c.glMajor << "." << c.glMinor;
    }
}

// A full turn is 16384 fine or 2048 coarse units, so one coarse unit equals eight fine ones.
// Results lie above minus pi and up to plus pi.
TEST(ModelSpriteView, AQuarterTurnIs4096FineOr512CoarseUnits)
{
    const float quarter = float(std::numbers::pi / 2);
    EXPECT_NEAR(PoseAngle(4096, true), quarter, 1e-6f);
    EXPECT_NEAR(PoseAngle(512, false), quarter, 1e-6f);
    EXPECT_NEAR(PoseAngle(-512, false), -quarter, 1e-6f);
    EXPECT_NEAR(PoseAngle(1024, false), float(std::numbers::pi), 1e-5f) << "a half turn stays positive";
    // 1025 coarse units are 8200 fine ones, 8 past the half turn at 8192, so the angle wraps to
    // -8184 units.
    EXPECT_NEAR(PoseAngle(1025, false), -float(std::numbers::pi) + 8 * 0.0003834952f, 1e-5f);
    // Three full turns drop out and leave the quarter.
    EXPECT_NEAR(PoseAngle(16384 * 3 + 4096, true), quarter, 1e-6f);
    // INT32_MIN is a whole number of coarse turns, hence zero, but multiplying it by eight in 32
    // bits would overflow.
    EXPECT_NEAR(PoseAngle(INT32_MIN, false), 0.0f, 1e-6f) << "large values wrap without overflow";
}

// Orthographic: one model unit covers sx / zoom pixels, the coarse zoom being four times the
// pose's; doubling the component's width against a fixed reference width doubles it.
TEST(ModelSpriteView, OrthographicPixelsPerUnit)
{
    struct Case {
        bool fine;
        int32_t width;
        int32_t referenceWidth;
        double pixelsPerUnit;
    };
    // With the pose's default zoom of 100, 512 / 100 is 5.12, and the coarse zoom of 400 gives
    // 1.28. Width 128 against reference 64 doubles the scale to 1024, hence 10.24.
    for (const Case& c : {Case {true, 64, 0, 5.12}, Case {false, 64, 0, 1.28}, Case {true, 64, 64, 5.12},
                          Case {true, 128, 64, 10.24}}) {
        SCOPED_TRACE(std::to_string(c.width) + (c.fine ? " fine" : " coarse"));
        Pose pose;
        pose.finePose = c.fine;
        Frame frame;
        frame.clipWidth = c.width;
        frame.clipHeight = 64;
        frame.scaleX = Scale(c.width, c.referenceWidth);
        frame.scaleY = Scale(64, 0);
        frame.placement = Place(pose, 0, 0, c.width, 64, 0, 0, frame.scaleX, frame.scaleY);
        frame.depth = {1.0f, 1000.0f};
        frame.orthographic = true;
        Matrix44 p;
        Matrix44 inverse;
        ASSERT_TRUE(Projection(frame, p, inverse));
        const auto a = SpriteViewPixel(p, frame, {0.0f, 0.0f, 500.0f});
        // Ten units right and ten down from the axis, so both pixel differences come out positive.
        const auto b = SpriteViewPixel(p, frame, {10.0f, -10.0f, 500.0f});
        EXPECT_NEAR(a.first, c.width / 2.0, 1e-3) << "the axis meets the component's centre";
        EXPECT_NEAR((b.first - a.first) / 10.0, c.pixelsPerUnit, 1e-4);
        EXPECT_NEAR((b.second - a.second) / 10.0, 5.12 * (c.fine ? 1.0 : 0.25), 1e-4) << "y grows upwards";
    }
}

// In perspective a point lands at the centre plus scale times its offset over its depth. The
// centre (72, 52) is not the middle of the 300 x 200 clip area, so an off-centre projection is
// covered too.
TEST(ModelSpriteView, PerspectivePlacesPointsAroundTheCentre)
{
    Pose pose;
    pose.finePose = true;
    pose.offsetX = 40;  // a 3D offset with fine pose: the centre stays
    Frame frame;
    frame.clipWidth = 300;
    frame.clipHeight = 200;
    frame.scaleX = Scale(64, 32);
    frame.scaleY = Scale(64, 0);
    frame.placement = Place(pose, 50, 40, 64, 64, 10, 20, frame.scaleX, frame.scaleY);
    // Component position plus half its size minus the origin: 50 + 32 - 10 is 72, and 40 + 32 - 20
    // is 52.
    EXPECT_EQ(frame.placement.centreX, 72);
    EXPECT_EQ(frame.placement.centreY, 52);
    frame.depth = {10.0f, 900.0f};
    Matrix44 p;
    Matrix44 inverse;
    ASSERT_TRUE(Projection(frame, p, inverse));
    const auto pixel = SpriteViewPixel(p, frame, {3.0f, 2.0f, 200.0f});
    EXPECT_NEAR(pixel.first, 72.0 + 1024.0 * 3.0 / 200.0, 1e-3);
    EXPECT_NEAR(pixel.second, 52.0 - 512.0 * 2.0 / 200.0, 1e-3);

    // Without fine pose the pose's offsets shift the centre by scale x offset / 512.
    Pose coarse;
    coarse.offsetX = 10;
    coarse.offsetY = -3;
    // The scales 1024 and 512 turn the offsets 10 and -3 into shifts of 20 and -3 pixels.
    const Placement shifted = Place(coarse, 50, 40, 64, 64, 10, 20, 1024, 512);
    EXPECT_EQ(shifted.centreX, 72 + 20);
    EXPECT_EQ(shifted.centreY, 52 - 3);
    EXPECT_EQ(shifted.zoom, 400);
}

TEST(ModelSpriteView, NothingToDrawLeavesTheMatricesAlone)
{
    // A frame that Projection accepts. Each case below spoils a copy of it, so a refusal can be
    // traced to that one change.
    Frame good;
    good.clipWidth = 64;
    good.clipHeight = 64;
    good.placement = {32, 32, 100};
    good.depth = {1.0f, 100.0f};
    struct Case {
        const char* name;
        void (*spoil)(Frame&);
    };
    const Case cases[] = {
        {"empty clip width", [](Frame& f) { f.clipWidth = 0; }},
        {"negative clip height", [](Frame& f) { f.clipHeight = -4; }},
        {"zero scale", [](Frame& f) { f.scaleX = 0; }},
        {"far equals near", [](Frame& f) { f.depth = {5.0f, 5.0f}; }},
        {"an empty box's range", [](Frame& f) { f.depth = DepthOf(BoundingBox::Empty(), 100); }},
        {"orthographic zoom 0", [](Frame& f) { f.orthographic = true; f.placement.zoom = 0; }},
    };
    for (const Case& c : cases) {
        for (bool orthographic : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (orthographic ? " orthographic" : " perspective"));
            Frame frame = good;
            // Set before spoil runs, because the zoom 0 case switches to orthographic itself and
            // must not be overridden.
            frame.orthographic = orthographic;
            c.spoil(frame);
            Matrix44 p;
            // The 7 is a marker: if it survives in both matrices, the refused call did not
            // overwrite that element.
            p.m[0] = 7.0f;
            Matrix44 inverse = p;
            EXPECT_FALSE(Projection(frame, p, inverse));
            EXPECT_EQ(p.m[0], 7.0f);
            EXPECT_EQ(inverse.m[0], 7.0f);
        }
    }
    // The unspoiled frame has to succeed, or the refusals above would prove nothing.
    Matrix44 p;
    Matrix44 inverse;
    EXPECT_TRUE(Projection(good, p, inverse));
}

// Sizes that fit 512 x 512 or 1024 x 1024 get that square. Once either side passes 1024, each side
// goes up to its own power of two, so 1500 x 300 becomes 2048 x 512 and 1025 x 1 becomes 2048 x 1.
TEST(ModelSpriteView, TargetSizes)
{
    struct Case {
        int32_t w, h;
        uint32_t tw, th;
    };
    for (const Case& c : {Case {300, 200, 512, 512}, Case {800, 600, 1024, 1024}, Case {1500, 800, 2048, 1024},
                          Case {1500, 300, 2048, 512}, Case {0, 0, 512, 512}, Case {512, 513, 1024, 1024},
                          Case {1025, 1, 2048, 1}, Case {64, 3000, 64, 4096}}) {
        const TargetSize size = ChooseTargetSize(c.w, c.h);
        EXPECT_EQ(size.width, c.tw) << c.w << " x " << c.h;
        EXPECT_EQ(size.height, c.th) << c.w << " x " << c.h;
    }
}

} // namespace
} // namespace hvn
