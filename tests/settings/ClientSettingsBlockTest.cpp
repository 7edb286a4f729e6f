// The client settings block against an independent model of its table (a python3 struct
// packer), for the settings a client starts with, for stored settings and for values wider than
// their fields.

#include "settings/ClientSettingsBlock.h"

#include "core/PacketBuffer.h"

#include "GraphicsTestSupport.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace hvn {
namespace {

using Values = std::vector<std::pair<std::string, int32_t>>;

// The model's block, as hex, for the named option values.
std::string ModelBlock(const Values& values)
{
    // The command goes through a shell as one line, with each option appended as a bare name=value
    // word, for example " DiskCacheSize=-2". Names are not quoted, so they must not hold spaces or
    // shell characters. Error output is folded into the result, so when the model fails, its
    // message shows up in the failed comparison instead of an unexplained empty text.
    std::string command = std::string(KILN_PYTHON3 " ") + KILN_SETTINGS_BLOCK_MODEL;
    for (const auto& [name, value] : values)
        command += " " + name + "=" + std::to_string(value);
    std::string out = test::RunCommand(command + " 2>&1");
    // Hex() returns no line end, so the newline that closes the model's output has to go before
    // the two texts can be equal.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Two lower-case digits for each byte, high half first, so 0x2C becomes "2c". The comparison with
// the model is a plain text comparison, so the case and the lack of separators must match what the
// model prints.
std::string Hex(const uint8_t* bytes, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// Every option the block reports, by the name the option itself carries.
Values OptionValues(GraphicsSettings& s)
{
    // The base-class pointers let options with different value types share one loop. An option
    // added to the block has to be added here too, or the model is never told its value.
    GraphicsOptionBase* options[] = {
        &s.AntialiasingQuality(), &s.Bloom(), &s.Brightness(), &s.DrawDistance(), &s.FlickeringEffects(),
        &s.GroundBlending(), &s.GroundDecor(), &s.ShadowQuality(), &s.RemoveRoof(), &s.Texturing(),
        &s.WindowMode(), &s.Shadows(), &s.LightingQuality(), &s.AntialiasingMode(), &s.AmbientOcclusion(),
        &s.Reflections(), &s.VSync(), &s.AnisotropicFiltering(), &s.VolumetricLighting(), &s.MaxForegroundFps(),
        &s.MaxBackgroundFps(), &s.GameRenderScale(), &s.InterfaceScale(), &s.CustomCursors(), &s.AutoSetup(),
        &s.DiskCacheSize(), &s.ConsoleKeyPress(), &s.VolumeMainEffects(), &s.VolumeBackgroundEffects(),
        &s.VolumeSpeech(), &s.VolumeMainMusic(), &s.VolumeLoginMusic(),
    };
    Values values;
    // GetValueInt gives a signed 32-bit number whatever type the option holds. That is the full
    // value before any narrowing, so the model has to cut it to the field width by itself.
    for (GraphicsOptionBase* option : options)
        values.emplace_back(option->GetName(), option->GetValueInt());
    return values;
}

// The fixture supplies sub, game, settings, Seed() and Build(), which the test uses to make one
// set of settings after another.
class ClientSettingsBlockTest : public test::GraphicsFixture {};

// Each case builds settings from a store of its own, packs them and compares the bytes with what
// the model makes of the same option values.
TEST_F(ClientSettingsBlockTest, SettingsOfADeviceMatchTheModelByteForByte)
{
    struct Case {
        const char* what;
        std::map<std::string, int32_t> stored;
    } const cases[] = {
        { "defaults", {} },
        // Stored values spread out so that two options written to each other's places differ;
        // the disk cache size is negative and goes as its low 8 bits.
        { "stored", { { "Version", 8 }, { "AntialiasingQuality", 3 }, { "Bloom", 2 }, { "Brightness", 4 },
                      { "DrawDistance", 1 }, { "ShadowQuality", 2 }, { "RemoveRoof", 3 }, { "Texturing", 0 },
                      { "WindowMode", 3 }, { "AnisotropicFiltering", 4 }, { "VolumetricLighting", 3 },
                      { "MaxForegroundFps", 300 }, { "MaxBackgroundFps", 25 }, { "GameRenderScale", 150 },
                      { "InterfaceScale", 275 }, { "DiskCacheSize", -2 }, { "VolumeMainEffects", 11 },
                      { "VolumeBackgroundEffects", 22 }, { "VolumeSpeech", 33 }, { "VolumeMainMusic", 44 },
                      { "VolumeLoginMusic", 55 } } },
    };
    for (const Case& c : cases) {
        // A new name for each case keeps the values stored by one from being loaded by the next.
        // It has to be set before game, which is built from its characters.
        sub = test::UniqueName("block");
        game = GameRecord { 0, sub.c_str(), "block" };
        // Seeding comes before Build(), because the options take their stored values while the
        // settings are being built. The first case seeds nothing and so shows the defaults.
        if (!c.stored.empty())
            Seed(c.stored);
        GraphicsSettings& s = Build();
        ClientSettingsBlock block = MakeClientSettingsBlock(s);
        // Both sides start from the values the options hold now, so this checks the packing alone.
        // Had loading dropped a stored value, both sides would agree on the default, which is why
        // the loop below compares with the stored numbers.
        EXPECT_EQ(Hex(block.data(), block.size()), ModelBlock(OptionValues(s))) << c.what;
        for (const auto& [name, value] : c.stored) {
            // The stored entries are matched by name, and one that no listed option carries is
            // passed over without a check.
            for (const auto& [optionName, optionValue] : OptionValues(s)) {
                if (optionName == name) {
                    EXPECT_EQ(optionValue, value) << c.what << ": " << name << " was not loaded as stored";
                }
            }
        }
        // This case's settings end here, before the next pass gives sub and game new values. The
        // reference s must not be used after this.
        settings.reset();
    }
}

// Needs no fixture or store: the plain value struct is filled directly, so fields can hold numbers
// that an option's range would not let through.
TEST(ClientSettingsBlock, ValuesWiderThanTheirFieldsKeepTheirLowBits)
{
    // Every value above 255 and different from every other, so a field written to the wrong
    // place or with the wrong width shows.
    ClientSettingsValues v;
    // Pairs the name the model knows with the struct member to fill. The order counts, because an
    // entry is picked by its index further down.
    const std::pair<const char*, int32_t ClientSettingsValues::*> fields[] = {
        { "AntialiasingQuality", &ClientSettingsValues::antialiasingQuality },
        { "Bloom", &ClientSettingsValues::bloom },
        { "Brightness", &ClientSettingsValues::brightness },
        { "DrawDistance", &ClientSettingsValues::drawDistance },
        { "FlickeringEffects", &ClientSettingsValues::flickeringEffects },
        { "GroundBlending", &ClientSettingsValues::groundBlending },
        { "GroundDecor", &ClientSettingsValues::groundDecor },
        { "ShadowQuality", &ClientSettingsValues::shadowQuality },
        { "RemoveRoof", &ClientSettingsValues::removeRoof },
        { "Texturing", &ClientSettingsValues::texturing },
        { "WindowMode", &ClientSettingsValues::windowMode },
        { "Shadows", &ClientSettingsValues::shadows },
        { "LightingQuality", &ClientSettingsValues::lightingQuality },
        { "AntialiasingMode", &ClientSettingsValues::antialiasingMode },
        { "AmbientOcclusion", &ClientSettingsValues::ambientOcclusion },
        { "Reflections", &ClientSettingsValues::reflections },
        { "VSync", &ClientSettingsValues::vSync },
        { "AnisotropicFiltering", &ClientSettingsValues::anisotropicFiltering },
        { "VolumetricLighting", &ClientSettingsValues::volumetricLighting },
        { "MaxForegroundFps", &ClientSettingsValues::maxForegroundFps },
        { "MaxBackgroundFps", &ClientSettingsValues::maxBackgroundFps },
        { "GameRenderScale", &ClientSettingsValues::gameRenderScale },
        { "InterfaceScale", &ClientSettingsValues::interfaceScale },
        { "CustomCursors", &ClientSettingsValues::customCursors },
        { "AutoSetup", &ClientSettingsValues::autoSetup },
        { "DiskCacheSize", &ClientSettingsValues::diskCacheSize },
        { "ConsoleKeyPress", &ClientSettingsValues::consoleKeyPress },
        { "VolumeMainEffects", &ClientSettingsValues::volumeMainEffects },
        { "VolumeBackgroundEffects", &ClientSettingsValues::volumeBackgroundEffects },
        { "VolumeSpeech", &ClientSettingsValues::volumeSpeech },
        { "VolumeMainMusic", &ClientSettingsValues::volumeMainMusic },
        { "VolumeLoginMusic", &ClientSettingsValues::volumeLoginMusic },
    };
    Values model;
    // 257 is 0x101 and each step adds 0x10101, so the values run 0x101, 0x10202, 0x20303 and so
    // on. The low byte counts 1, 2, 3 up to 32, which keeps one-byte fields distinct as well. The
    // largest value is about two million, far from overflowing.
    int32_t next = 257;
    for (const auto& [name, member] : fields) {
        v.*member = next;
        next += 0x10101; // changes both bytes of a 16-bit field and the low byte of every field
        model.emplace_back(name, v.*member);
    }
    // In the pattern above the two low bytes are equal, 0x1414 for this field, so swapped bytes
    // would go unseen. 300 is 0x012C, whose bytes differ, and that pins the byte order. Entry 19
    // of the model list is the same field and must be changed with it.
    v.maxForegroundFps = 300;
    model[19].second = 300;

    PacketBuffer buffer(3);
    // A byte already in the buffer: if the writer appended instead of starting over, the length
    // would be one too large and the first byte would be 0xEE.
    buffer.WriteU8(0xEE);
    PacketBuffer& written = WriteClientSettingsBlock(buffer, v);
    // The writer hands back the caller's own buffer and not a copy, hence the comparison of
    // addresses.
    EXPECT_EQ(&written, &buffer);
    // Asserted rather than expected, since the lines below index into the data and must not run on
    // a block that is too short.
    ASSERT_EQ(buffer.Length(), kClientSettingsBlockSize);
    EXPECT_EQ(buffer.Position(), kClientSettingsBlockSize);
    EXPECT_EQ(buffer.Data()[0], 38) << "the block starts afresh, whatever the buffer held";
    // The high byte of 300 comes first: 0x01, then 0x2C.
    EXPECT_EQ(buffer.Data()[36], 0x01);
    EXPECT_EQ(buffer.Data()[37], 0x2C);
    EXPECT_EQ(Hex(buffer.Data(), buffer.Length()), ModelBlock(model));
}

} // namespace
} // namespace hvn
