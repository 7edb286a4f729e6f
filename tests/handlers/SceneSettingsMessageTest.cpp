// The scene settings override as the server sends it (bodies from tools/server_messages.py
// scene-cases): one pending record for the scene manager, each field where its flag bit says.

#include "HandlerFixture.h"

#include "handlers/SceneSettingsMessage.h"
#include "scene/EnvironmentRecord.h"
#include "scene/SceneManager.h"
#include "scene/SceneSettingsOverride.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace hvn;
using kiln_test::HandlerFixture;

namespace {

// Runs the generator script on the first call only and keeps its parsed output in a function-level
// static, so later calls are map lookups. An unknown name records a non-fatal failure and returns
// an empty body, so the calling test carries on with nothing to send.
std::vector<uint8_t> Body(const std::string& name)
{
    static const std::map<std::string, std::vector<uint8_t>> cases = [] {
        std::map<std::string, std::vector<uint8_t>> out;
        std::string text;
        // The deleter closes the pipe when the lambda returns. If popen fails the pointer is null,
        // the read loop is skipped, the map stays empty and each lookup then fails by name.
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(
            popen(("/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/server_messages.py scene-cases").c_str(), "r"), pclose);
        char chunk[4096];
        for (size_t n; pipe && (n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0;)
            text.append(chunk, n);
        std::istringstream lines(text);
        std::string caseName, hex;
        int opcode = 0;
        // Each case is three whitespace-separated fields. The opcode is read only to step past it,
        // since the tests pass 156 themselves.
        while (lines >> caseName >> opcode >> hex) {
            std::vector<uint8_t>& body = out[caseName];
            // Two hex digits make one byte, so "0aff" gives 0x0a, 0xff. A lone "-" holds the place
            // of an empty body, because the stream extraction cannot read an empty field.
            for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
                body.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        return out;
    }();
    const auto it = cases.find(name);
    EXPECT_NE(it, cases.end()) << "no case " << name;
    return it != cases.end() ? it->second : std::vector<uint8_t> {};
}

// GoogleTest builds a new fixture for each test, so a pending override never carries over from one
// test to the next; only the bodies parsed by Body are shared.
class SceneSettingsMessageTest : public ::testing::Test {
protected:
    void SetUp() override { f.context.scenes = &scenes; }
    // Returns a reference to the manager's own record, so call it again after another Send. With
    // nothing pending it fails the expectation and hands back an empty record, which lets the
    // remaining checks run without dereferencing null.
    const SceneSettingsOverride& Pending() const
    {
        static const SceneSettingsOverride none;
        EXPECT_NE(scenes.PendingOverride(), nullptr);
        return scenes.PendingOverride() != nullptr ? *scenes.PendingOverride() : none;
    }

    HandlerFixture f;
    SceneManager scenes { SceneManager::Services {} };
};

TEST_F(SceneSettingsMessageTest, EmptyFlagWordStillReplacesThePendingRecord)
{
    for (const char* name : { "settings-some", "settings-empty" }) {
        // Cleared by hand so that a 1 afterwards can only come from this pass's message, not from
        // the one before.
        scenes.overridePending = 0;
        ASSERT_EQ(f.Send(156, Body(name)), HandlerStatus::Handled) << name;
        EXPECT_EQ(scenes.overridePending, 1) << name;
    }
    // Empty() holds even though lastShort is 0x1234, so the trailing short does not count as an
    // announced field.
    EXPECT_TRUE(Pending().Empty());
    EXPECT_EQ(Pending().lastShort, 0x1234u);
    // The settings-some body sent first fills this colour; 0 here shows the second message
    // replaced the record instead of merging into it.
    EXPECT_EQ(Pending().colours[0].present, 0);

    // Bits above 44 announce nothing.
    ASSERT_EQ(f.Send(156, Body("settings-high-bits")), HandlerStatus::Handled);
    EXPECT_TRUE(Pending().Empty());
    EXPECT_EQ(Pending().lastShort, 0x4321u);
}

TEST_F(SceneSettingsMessageTest, FieldsTakeTheirTransforms)
{
    ASSERT_EQ(f.Send(156, Body("settings-some")), HandlerStatus::Handled);
    const SceneSettingsOverride& o = Pending();
    EXPECT_EQ(uint32_t(o.colours[0].value), 0xABCDEFFFu);
    EXPECT_EQ(o.vectors[0].value.x, -1.0f);
    EXPECT_EQ(o.vectors[0].value.y, 2.0f);
    EXPECT_EQ(o.vectors[0].value.z, 0.0f);
    // -0.0f compares equal to 0.0f, so the check above passes for either sign; signbit is what
    // pins the negative zero.
    EXPECT_TRUE(std::signbit(o.vectors[0].value.z));
    // The short of bit 16 and its eight unused bytes: U4 reads right after them.
    EXPECT_EQ(o.shorts[2].value, 0x0102u);
    EXPECT_EQ(o.shorts[2].present, 1);
    EXPECT_EQ(o.unitColours[0].value.x, 1.0f);
    // The byte 128 over 255 is about 0.50196. The tolerance is tight enough to reject a division
    // by 256, which would give 0.5.
    EXPECT_NEAR(o.unitColours[0].value.y, 0.502f, 0.0005f);
    EXPECT_EQ(o.unitColours[0].value.z, 0.0f);
    EXPECT_EQ(o.lastShort, 7u);
    // Sections 1, 4 and 8 are the ones present; the failure text counts from 1 while the array
    // counts from 0.
    const uint8_t sections[SceneSettingsOverride::kSections] = { 1, 0, 0, 1, 0, 0, 0, 1 };
    for (int s = 0; s < SceneSettingsOverride::kSections; ++s)
        EXPECT_EQ(o.sectionPresent[s], sections[s]) << "section " << s + 1;
    EXPECT_EQ(o.scalars[0].present, 0);
    EXPECT_EQ(o.shorts[0].present, 0);
}

TEST_F(SceneSettingsMessageTest, EveryFieldLandsInItsPlace)
{
    ASSERT_EQ(f.Send(156, Body("settings-all")), HandlerStatus::Handled);
    const SceneSettingsOverride& o = Pending();
    // Scalars F1..F28 carry their flag bit + 0.5.
    const int scalarBits[SceneSettingsOverride::kScalars] = { 1,  2,  3,  5,  8,  9,  10, 11, 12, 13, 14, 22, 23, 24,
                                                              25, 26, 28, 29, 30, 31, 35, 36, 37, 38, 39, 40, 41, 42 };
    // The values differ per field, so a swapped or shifted read shows up: k = 3 is F4, flag bit 5,
    // value 5.5, and k = 11 is F12, bit 22, value 22.5.
    for (int k = 0; k < SceneSettingsOverride::kScalars; ++k) {
        EXPECT_EQ(o.scalars[k].value, float(scalarBits[k]) + 0.5f) << "F" << k + 1;
        EXPECT_EQ(o.scalars[k].present, 1) << "F" << k + 1;
    }
    EXPECT_EQ(uint32_t(o.colours[0].value), 0x112233FFu);
    EXPECT_EQ(uint32_t(o.colours[1].value), 0x445566FFu);
    EXPECT_EQ(o.shorts[0].value, 0xBEEFu);
    EXPECT_EQ(o.shorts[1].value, 15u);
    EXPECT_EQ(o.shorts[2].value, 16u);
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(o.pairs[p].value.value, uint32_t(17 + p));
        EXPECT_EQ(o.pairs[p].value.scalar, float(17 + p) + 0.25f);
    }
    EXPECT_EQ(o.flags[0].value, 1);
    EXPECT_EQ(o.flags[1].value, 0);
    // A value of 0 alone would look the same as a flag that was never sent; present tells them
    // apart.
    EXPECT_EQ(o.flags[1].present, 1);
    EXPECT_EQ(o.integer.value, -21);
    // Starts at 1 because vectors[0] does not follow this pattern. For v = 1 the expected vector
    // is 32, 32.5, 33.
    for (int v = 1; v <= 3; ++v) {
        EXPECT_EQ(o.vectors[v].value.x, float(31 + v));
        EXPECT_EQ(o.vectors[v].value.y, float(31 + v) + 0.5f);
        EXPECT_EQ(o.vectors[v].value.z, float(32 + v));
    }
    EXPECT_EQ(o.unitColours[1].value.z, 1.0f);
    EXPECT_EQ(o.unitColours[1].value.x, 0.0f);
    for (int s = 0; s < SceneSettingsOverride::kSections; ++s)
        EXPECT_EQ(o.sectionPresent[s], 1) << "section " << s + 1;
    EXPECT_EQ(o.lastShort, 0xFFFFu);
}

// The whole override written over an environment: each value where the environment keeps it.
// The tone values skip the environment's fourth (which no environment file gives), the 16-bit
// ids are read as signed, and a flag sent as 2 is off.
TEST_F(SceneSettingsMessageTest, EveryFieldReachesItsEnvironmentValue)
{
    ASSERT_EQ(f.Send(156, Body("settings-all")), HandlerStatus::Handled);
    EnvironmentRecord e;
    const float untouchedTone = e.rendererValues[3].target;
    // A non-zero end time planted beforehand, so the zero expected below for tone 0 proves that
    // applying the override resets it.
    e.rendererValues[0].endTime = 99;
    ApplySceneSettingsOverride(Pending(), e);

    EXPECT_EQ(e.sunColour, 0x112233FFu);
    EXPECT_EQ((std::vector<float> {e.sunScales[0], e.sunScales[1], e.sunScales[2]}),
              (std::vector<float> {1.5f, 2.5f, 3.5f}));
    EXPECT_EQ((std::vector<float> {e.sunDirection[0], e.sunDirection[1], e.sunDirection[2]}),
              (std::vector<float> {-1.0f, 2.0f, -0.0f}));
    EXPECT_EQ(e.sunlightShadowValue, 5.5f);
    EXPECT_EQ(e.fogColour, 0x445566FFu);
    // Stays the unsigned 48879, unlike the sky id, where 0xFFFF turns into -1.
    EXPECT_EQ(e.fogOffset, 0xBEEF);
    EXPECT_EQ(e.fogDistance, 8.5f);
    EXPECT_EQ((std::vector<float> {e.fogParams[0], e.fogParams[1], e.fogParams[2]}),
              (std::vector<float> {9.5f, 10.5f, 11.5f}));
    EXPECT_EQ((std::vector<float> {e.rendererTriple[0], e.rendererTriple[1], e.rendererTriple[2]}),
              (std::vector<float> {12.5f, 13.5f, 14.5f}));
    EXPECT_EQ(e.skyBoxId, 15);
    EXPECT_EQ(e.environmentTextureId, 16);
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(e.textureLayerIds[size_t(p)], 17 + p);
        EXPECT_EQ(e.textureLayerWeights[size_t(p)], float(17 + p) + 0.25f);
    }
    EXPECT_TRUE(e.rendererFlag);
    EXPECT_EQ(e.rendererMode, -21);
    // Skips index 3, so the fourth value sent, 25.5, is expected in rendererValues[4].
    const size_t tones[] = {0, 1, 2, 4, 5};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(e.rendererValues[tones[i]].target, float(22 + i) + 0.5f) << "tone " << tones[i];
        EXPECT_EQ(e.rendererValues[tones[i]].endTime, 0u) << "tone " << tones[i];
    }
    EXPECT_EQ(e.rendererValues[3].target, untouchedTone);
    EXPECT_FALSE(e.scatteringEnabled);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(e.scatteringParams[i], float(28 + i) + 0.5f);
    // These are the record's vectors 1 to 3; vector 0 went to the sun direction above.
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ((std::vector<float> {e.scatteringColours[c][0], e.scatteringColours[c][1], e.scatteringColours[c][2]}),
                  (std::vector<float> {float(32 + c), float(32 + c) + 0.5f, float(33 + c)}))
            << "scattering colour " << c;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(e.volumetricParams[i], float(35 + i) + 0.5f);
    EXPECT_EQ(e.volumetricColours[0][0], 1.0f);
    EXPECT_NEAR(e.volumetricColours[0][1], 128.0f / 255.0f, 1e-6f);
    EXPECT_EQ(e.volumetricColours[1][2], 1.0f);

    // A sky id of 0xFFFF is none.
    SceneSettingsOverride noSky;
    // Value first, then the present mark. This is the only field set, and the record goes over the
    // already filled environment, so the sun colour must survive.
    noSky.shorts[1] = {0xFFFFu, 1};
    ApplySceneSettingsOverride(noSky, e);
    EXPECT_EQ(e.skyBoxId, -1);
    EXPECT_EQ(e.sunColour, 0x112233FFu) << "an absent value is left alone";
}

TEST_F(SceneSettingsMessageTest, CutBodyLeavesThePendingRecord)
{
    ASSERT_EQ(f.Send(156, Body("settings-some")), HandlerStatus::Handled);
    const SceneSettingsOverride* before = scenes.PendingOverride();
    // The complete message raised this, so it is zeroed to show that the cut one does not raise it
    // again.
    scenes.overridePending = 0;
    EXPECT_EQ(f.Send(156, Body("settings-cut")), HandlerStatus::Error);
    // Compares the address of the record, not its fields.
    EXPECT_EQ(scenes.PendingOverride(), before);
    EXPECT_EQ(scenes.overridePending, 0);
}

} // namespace
