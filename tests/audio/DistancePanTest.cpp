// Level and pan of positional voices against the independent model of tools/pan_reference.py,
// and the cases that matter most spelled out.

#include "audio/AudioManager.h"

#include "AudioTestSupport.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace hvn {
namespace {

// One scenario: the voice's place, the listener's place, the sound's settings, the pan before the
// callback (pan0) and the level and pan expected after it. The text goes into failure messages.
struct PanCase {
    float x, z, lx, ly, lz;
    int32_t volume, inner, outer, mode, camera;
    float yaw, pan0;
    float level, pan;
    std::string text;
};

// Reads cases as pairs of lines: "case" fills in the inputs, "expect" adds the results and stores
// the case. Lines starting with another word are skipped. A file that cannot be opened gives an
// empty list, which the caller's size check catches.
std::vector<PanCase> LoadCases()
{
    std::ifstream in(std::string(KILN_PAN_REFERENCE) + "/cases.txt");
    std::vector<PanCase> cases;
    std::string line;
    PanCase c{};
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "case") {
            // Starting from zeroes keeps the values of the previous case out of this one.
            c = PanCase{};
            c.text = line;
            words >> c.x >> c.z >> c.lx >> c.ly >> c.lz >> c.volume >> c.inner >> c.outer >> c.mode >> c.camera >> c.yaw
                >> c.pan0;
        } else if (word == "expect") {
            words >> c.level >> c.pan;
            cases.push_back(c);
        }
    }
    return cases;
}

// Places one voice as the case says and runs the distance callback on it.
AudioVoice* Apply(test::ManagerHarness& h, test::FakeCamera& camera, const PanCase& c)
{
    h.manager->SetListener(c.lx, c.ly, c.lz, 0);
    camera.yaw = c.yaw;
    h.manager->SetListenerCamera(c.camera ? &camera : nullptr);
    const float position[3] = {c.x, 123.0f, c.z}; // y is not read
    AudioVoice* voice = h.manager->PlaySound(h.manager.get(), 9, 1, 1, c.volume, 6, c.mode, c.inner, c.outer, position,
                                             -1, 256, false);
    if (!voice)
        return nullptr;
    EXPECT_EQ(voice->updateCallback, &AudioManager::ApplyDistanceAndPan);
    // The starting pan is set after PlaySound and just before the callback, so a case can tell a
    // pan that was kept from one that was computed.
    voice->pan = c.pan0;
    // The callback is called directly, so no manager update is needed and the results can be read
    // at once.
    voice->updateCallback(voice);
    return voice;
}

TEST(DistancePan, MatchesTheReferenceModel)
{
    test::ManagerHarness h;
    test::FakeCamera camera;
    std::vector<PanCase> cases = LoadCases();
    ASSERT_GT(cases.size(), 700u);
    for (const PanCase& c : cases) {
        AudioVoice* voice = Apply(h, camera, c);
        ASSERT_TRUE(voice) << c.text;
        EXPECT_NEAR(voice->level, c.level, 1e-5f) << c.text;
        // A float atan2 may truncate to the neighbouring angle unit.
        EXPECT_NEAR(voice->pan, c.pan, 1e-3f) << c.text;
        // Handing the voice back after each case keeps voices from piling up over more than 700
        // cases.
        h.manager->Voices().Release(voice);
    }
}

TEST(DistancePan, TheCasesThatMatter)
{
    struct Named {
        const char* name;
        PanCase c;
    };
    constexpr float kQuarterTurn = 1.5707964f;
    // A negative expected level means that the level is not checked, only the pan. Where the pan
    // should be overwritten or kept, pan0 differs from 0 to make that visible: without a camera
    // 0.6 becomes 0, while at the outer radius 0.4 stays 0.4.
    const Named cases[] = {
        {"at the listener, facing anywhere", {0, 0, 0, 0, 0, 255, 100, 500, 0, 1, 2.0f, 0.7f, 0.9f, 0.0f, ""}},
        {"radii 0 are silent, pan kept", {10, 10, 0, 0, 0, 255, 0, 0, 0, 1, 0.0f, 0.3f, 0.0f, 0.3f, ""}},
        {"4,096 units to the right", {4096, 0, 0, 0, 0, 255, 0, 9000, 0, 1, 0.0f, 0.0f, -1.0f, 1.0f, ""}},
        {"4,096 units to the left", {-4096, 0, 0, 0, 0, 255, 0, 9000, 0, 1, 0.0f, 0.0f, -1.0f, -1.0f, ""}},
        {"a quarter turn puts ahead fully on one side", {0, 5000, 0, 0, 0, 255, 0, 9000, 0, 1, kQuarterTurn, 0.0f, -1.0f, 1.0f, ""}},
        {"three quarters on the other", {0, 5000, 0, 0, 0, 255, 0, 9000, 0, 1, 3 * kQuarterTurn, 0.0f, -1.0f, -1.0f, ""}},
        {"mode 2 keeps its pan", {4096, 0, 0, 0, 0, 255, 0, 9000, 2, 1, 0.0f, 0.0f, -1.0f, 0.0f, ""}},
        {"no camera: centred", {4096, 0, 0, 0, 0, 255, 0, 9000, 0, 0, 0.0f, 0.6f, -1.0f, 0.0f, ""}},
        {"at the outer radius: silent", {500, 0, 0, 0, 0, 255, 500, 500, 0, 1, 0.0f, 0.4f, 0.0f, 0.4f, ""}},
    };
    test::ManagerHarness h;
    test::FakeCamera camera;
    for (const Named& n : cases) {
        AudioVoice* voice = Apply(h, camera, n.c);
        ASSERT_TRUE(voice) << n.name;
        if (n.c.level >= 0.0f) {
            EXPECT_NEAR(voice->level, n.c.level, 1e-6f) << n.name;
        }
        EXPECT_NEAR(voice->pan, n.c.pan, 1e-6f) << n.name;
        h.manager->Voices().Release(voice);
    }
}

TEST(DistancePan, NearTheListenerThePanStaysWithinItsNarrowSpread)
{
    test::ManagerHarness h;
    test::FakeCamera camera;
    float widest = 0.0f;
    // The voice sits half a unit from the listener while the camera goes through nearly a full
    // turn (6.28 is just under two pi) in steps of 0.1, so the widest pan on either side is found.
    for (float yaw = 0.0f; yaw < 6.28f; yaw += 0.1f) {
        PanCase c{0.5f, 0.0f, 0, 0, 0, 255, 100, 500, 0, 1, yaw, 0.0f, 0, 0, ""};
        AudioVoice* voice = Apply(h, camera, c);
        ASSERT_TRUE(voice);
        widest = std::max(widest, std::abs(voice->pan));
        h.manager->Voices().Release(voice);
    }
    // The lower bound matters as much as the upper: a pan stuck at 0 would pass the upper one
    // alone.
    EXPECT_GT(widest, 0.5f);
    EXPECT_LT(widest, 0.52f);
}

} // namespace
} // namespace hvn
