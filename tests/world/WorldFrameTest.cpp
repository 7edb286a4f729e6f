/*
 * Checks the small decisions behind a world frame: which point is the focus, when a jump of it
 * counts, which near plane and projection apply, how far the player has faded, and when a finished
 * load is acknowledged. All but the last are free functions checked on plain values, mostly in
 * tables that put cases on both sides of a boundary. The acknowledgement keeps its state in
 * WorldState between calls, so those tests depend on call order and observe the outcome through a
 * recording link.
 */
#include "world/WorldFrame.h"
#include "world/WorldState.h"

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <vector>

namespace hvn {
namespace {

TEST(WorldFrameTest, FocusOverrideCountsWhenAnyCoordinateIsSet)
{
    // These doubles are exactly representable as floats, so the narrowed anchor can be compared
    // for equality.
    const double anchor[3] = { 1000.5, 20.0, 3000.25 };
    const Vector3f none = ChooseFocus({ 0.0f, 0.0f, 0.0f }, anchor);
    EXPECT_EQ(none, (Vector3f { 1000.5f, 20.0f, 3000.25f }));
    EXPECT_EQ(ChooseFocus({ 0.0f, 0.0f, 1.0f }, anchor), (Vector3f { 0.0f, 0.0f, 1.0f }));
}

TEST(WorldFrameTest, OnlyAJumpBeyondOneSquareInBuildModeThreeHolds)
{
    struct Case {
        int32_t buildMode;
        float distance;
        bool holds;
    };
    // The limit is strict: exactly 32768 does not hold, and 32769 holds in mode 3 only. Adding
    // either to from.z stays exact in float, so rounding cannot blur the boundary.
    const Case cases[] = {
        // mode  distance   holds
        { 3,     32769.0f,  true },
        { 3,     32768.0f,  false },
        { 4,     50000.0f,  false },
        { 0,     32769.0f,  false },
    };
    const Vector3f from { 1000.0f, 0.0f, 2000.0f };
    for (const Case& c : cases)
        EXPECT_EQ(IsFocusJump(c.buildMode, from, { from.x, 0.0f, from.z + c.distance }), c.holds)
            << c.buildMode << " " << c.distance;
}

TEST(WorldFrameTest, NearPlaneSwitchesOnlyBetweenItsTwoValues)
{
    struct Case {
        bool close;
        float current;
        float chosen;
    };
    // A current value that is neither 204 nor 460, such as 300, is kept whichever way the flag
    // points.
    const Case cases[] = {
        { true, 460.0f, 204.0f }, { false, 204.0f, 460.0f }, { true, 204.0f, 204.0f },
        { false, 460.0f, 460.0f }, { true, 300.0f, 300.0f }, { false, 300.0f, 300.0f },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseNearPlane(c.close, c.current), c.chosen) << c.close << " " << c.current;
}

TEST(WorldFrameTest, ProjectionEqualsTheLeftHandedPerspectiveOfTheCamera)
{
    struct Case {
        float fov;
        float aspect;
        float nearPlane;
        float farPlane;
    };
    // The tolerance below grows with the element: the first case has one of about 933 in
    // magnitude, which may differ by about 0.009, while elements up to 1 get 1e-5.
    const Case cases[] = { { 1.0f, 1.5f, 460.0f, 33792.0f }, { 0.6f, 0.75f, 204.0f, 17408.0f } };
    for (const Case& c : cases) {
        const Matrix44 p = PerspectiveProjection(c.fov, c.aspect, c.nearPlane, c.farPlane);
        const glm::mat4 expected = glm::perspectiveLH_NO(c.fov, c.aspect, c.nearPlane, c.farPlane);
        // Row-vector row i is glm's column i.
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                EXPECT_NEAR(p.m[row * 4 + column], expected[row][column],
                            1e-5f * std::max(1.0f, std::abs(expected[row][column])))
                    << row << "," << column;
    }
    // With a view from glm::lookAtLH, the near and far planes land on -1 and +1.
    const glm::mat4 view = glm::lookAtLH(glm::vec3(0.0f, 0.0f, -1000.0f), glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    const glm::mat4 projection = glm::perspectiveLH_NO(1.0f, 1.5f, 460.0f, 33792.0f);
    // The camera stands at z -1000 looking along +z, so z -540 is 460 units ahead, exactly on the
    // near plane.
    const glm::vec4 nearPoint = projection * view * glm::vec4(0.0f, 0.0f, -540.0f, 1.0f);
    EXPECT_NEAR(nearPoint.z / nearPoint.w, -1.0f, 1e-4f);
}

TEST(WorldFrameTest, PlayerFadesBetweenEighteenSixtyAndSevenSixHundredUnits)
{
    struct Case {
        float distance;
        float fade;
    };
    // The function takes the squared distance but fades linearly in the distance itself: 4730 is
    // halfway from 1860 to 7600 and gives 0.5, where interpolating the squares would give about
    // 0.65.
    const Case cases[] = { { 0.0f, 1.0f }, { 1860.0f, 1.0f }, { 4730.0f, 0.5f }, { 7600.0f, 0.0f }, { 20000.0f, 0.0f } };
    for (const Case& c : cases)
        EXPECT_NEAR(PlayerDistanceFade(c.distance * c.distance), c.fade, 1e-5f) << c.distance;
}

class RecordingLink final : public LoadAcknowledgementLink {
public:
    bool IsConnected() override { return connected; }
    void SendLoadAcknowledgement(const std::array<uint8_t, 4>& body) override { sent.push_back(body); }
    void ResetPicking() override { ++resets; }

    bool connected = true;
    std::vector<std::array<uint8_t, 4>> sent;
    int resets = 0;
};

TEST(WorldFrameTest, LoadAcknowledgementGoesOnceAfterTheHoldEnds)
{
    RecordingLink link;
    WorldState world;
    world.ackPending = 1;
    world.ackStartMs = 1000;
    world.loadingHold.on = true;
    // While the hold is on, the call must leave the acknowledgement pending, or the later one
    // would have nothing to send.
    EXPECT_FALSE(world.AcknowledgeLoad(5000, link));
    EXPECT_TRUE(link.sent.empty());

    world.loadingHold.on = false;
    // The body is the time since ackStartMs, most significant byte first: subtracting 1000 leaves
    // 0x01020304, whose four bytes all differ and so expose a wrong order.
    EXPECT_TRUE(world.AcknowledgeLoad(0x01020304 + 1000, link));
    EXPECT_FALSE(world.AcknowledgeLoad(0x01020304 + 2000, link));
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sent[0], (std::array<uint8_t, 4> { 0x01, 0x02, 0x03, 0x04 }));
    // One reset over three calls: neither the held call nor the repeated one touches picking.
    EXPECT_EQ(link.resets, 1);
    EXPECT_EQ(world.ackPending, 0);
}

TEST(WorldFrameTest, DisconnectedAcknowledgementIsDropped)
{
    RecordingLink link;
    link.connected = false;
    WorldState world;
    world.ackPending = 1;
    EXPECT_FALSE(world.AcknowledgeLoad(100, link));
    EXPECT_TRUE(link.sent.empty());
    // The pending flag is cleared although nothing was sent, so reconnecting later sends no stale
    // acknowledgement; picking is still reset.
    EXPECT_EQ(world.ackPending, 0);
    EXPECT_EQ(link.resets, 1);
}

} // namespace
} // namespace hvn
