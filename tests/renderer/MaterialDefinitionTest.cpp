// Material and texture-definition files written by tools/material_fixtures.py, decoded one by
// one and compared with the builder's records; every truncation of every file must be refused.

#include "TableFixtures.h"

#include "textures/MaterialDefinition.h"

namespace hvn {
namespace {

using test::Expected;
using test::ExpectRecord;
using test::ReadBytes;
using test::TablePath;

// The fixture name is built from kind and id, so material 3 is read from files/material-3.bin.
std::vector<uint8_t> FileOf(const char* kind, int id)
{
    return ReadBytes(TablePath(std::string("files/") + kind + "-" + std::to_string(id) + ".bin"));
}

TEST(MaterialDefinitionTest, BothFormsDecodeToTheBuildersRecords)
{
    const Json::Value& expected = Expected();
    const int level = expected["deviceLevel"].asInt();
    int decoded = 0;
    for (Json::ArrayIndex id = 0; id < expected["materials"].size(); ++id) {
        const std::vector<uint8_t> bytes = FileOf("material", int(id));
        if (bytes.empty())
            continue;  // an id the group skips
        MaterialDefinition definition;
        const bool ok = MaterialDefinition::Decode(definition, int32_t(id), bytes);
        const Json::Value& record = expected["materials"][id];
        ASSERT_EQ(ok, !record.isNull()) << "material " << id;
        if (!ok)
            continue;
        EXPECT_EQ(definition.loaded, 1);
        EXPECT_EQ(definition.id, int32_t(id));
        MaterialRecord converted;
        MaterialRecord::Convert(converted, int32_t(id), definition, level);
        ExpectRecord(converted, record, "material " + std::to_string(id));
        ++decoded;
    }
    // Empty files are passed over above without a look at their record, so this count is what
    // notices a fixture that failed to load.
    EXPECT_EQ(decoded, 10);
}

TEST(MaterialDefinitionTest, EveryTruncationLeavesTheDefinitionNotLoaded)
{
    const Json::Value& expected = Expected();
    for (Json::ArrayIndex id = 0; id < expected["materials"].size(); ++id) {
        if (expected["materials"][id].isNull())
            continue;
        const std::vector<uint8_t> bytes = FileOf("material", int(id));
        for (size_t length = 0; length < bytes.size(); ++length) {
            MaterialDefinition definition;
            EXPECT_FALSE(MaterialDefinition::Decode(definition, int32_t(id), { bytes.data(), length }))
                << "material " << id << " cut to " << length;
            // Even a cut just before the last byte, after the mode bytes have gone by, must leave
            // these defaults in place.
            EXPECT_EQ(definition.loaded, 0);
            EXPECT_EQ(definition.id, -1);
            EXPECT_EQ(definition.textureMode, 1);
        }
    }
}

// Worked values: the extended form with F = 0x40 reads slot 1 and, after the bit-15 value, the
// scalar; F = 0 reads only the wrap byte, three mode bytes, the colour and a trailing byte.
TEST(MaterialDefinitionTest, BitSixCarriesBothTextureSlotOneAndItsScalar)
{
    // Read in order: form 1, F as a big-endian 0x40, size code 3 for 512, texture id 0x0102, the
    // float bytes 41 20 00 00 for 10.0, then wrap byte 0x09, whose bits 0-2 and 3-5 each hold 1.
    // The modes 2, 1, 0 and the colour 0x1234 follow, and 0xEE is the trailing byte.
    const uint8_t slotAndScalar[] = { 1, 0, 0, 0, 0x40, 3, 0, 0, 0x01, 0x02, 0x41, 0x20, 0, 0,
                                      0x09, 2, 1, 0, 0x12, 0x34, 0xEE };
    MaterialDefinition d;
    ASSERT_TRUE(MaterialDefinition::Decode(d, 5, slotAndScalar));
    EXPECT_EQ(d.altTextureSizes[1], 512);
    EXPECT_EQ(d.altTextureIds[1], 0x0102);
    EXPECT_EQ(d.scalar40, 10.0f);
    EXPECT_EQ(d.wrapU, 1);
    EXPECT_EQ(d.wrapV, 1);
    EXPECT_EQ(d.textureMode, 2);
    EXPECT_EQ(d.visibilityRule, VisibilityRule::WhileEffectOff);
    EXPECT_EQ(d.colourHsl, 0x1234);

    // Wrap byte 0x1A is 011 010 in binary: bits 0-2 give 2 for U and bits 3-5 give 3 for V. The
    // modes 3, 2, 1 are followed here by an alpha byte, 77, which the array above does not have;
    // the colour comes after it.
    const uint8_t bare[] = { 1, 0, 0, 0, 0, 0x1A, 3, 2, 1, 77, 0xAB, 0xCD, 0 };
    MaterialDefinition e;
    ASSERT_TRUE(MaterialDefinition::Decode(e, 6, bare));
    EXPECT_EQ(e.wrapU, 2);
    EXPECT_EQ(e.wrapV, 3);
    EXPECT_EQ(e.blendMode, BlendMode::Masked);
    EXPECT_EQ(e.alphaByte, 77);
    EXPECT_EQ(e.colourHsl, 0xABCD);
    // Neither this scalar nor the texture id below was in the bytes, so both show the definition's
    // defaults.
    EXPECT_EQ(e.scalar40, 32.0f);
    EXPECT_EQ(e.altTextureIds[1], -1);
}

TEST(MaterialDefinitionTest, RatesAndSizeCodes)
{
    struct Rate {
        int16_t raw;
        float value;
    };
    // The scale maps 32767 to 1.984375, so one raw step is about 6.06e-5. The tolerance of 5e-6 is
    // well below that and would show a value off by a single step.
    const Rate rates[] = { { 32767, 1.984375f }, { -32768, -1.9844356f }, { 16512, 0.99997f }, { 0, 0.0f } };
    for (const Rate& r : rates)
        EXPECT_NEAR(float(r.raw) * kMaterialRateScale, r.value, 5e-6f) << r.raw;
    // Codes 0 to 4 give 64 shifted left by the code, such as 64 << 3 = 512 for code 3; larger ones
    // give 0.
    const int32_t sizes[] = { 64, 128, 256, 512, 1024, 0, 0 };
    for (uint8_t code = 0; code < 7; ++code)
        EXPECT_EQ(MaterialSizeFromCode(code), sizes[code]) << int(code);
    EXPECT_EQ(MaterialSizeFromCode(255), 0);
}

// Every enumeration byte of both forms set to 200 decodes to the field's default.
TEST(MaterialDefinitionTest, OutOfRangeEnumerationBytesDecodeToDefaults)
{
    const uint8_t extended[] = { 1, 0, 0, 0, 0, 0xC7, 200, 200, 200, 0, 0, 0 };
    MaterialDefinition d;
    ASSERT_TRUE(MaterialDefinition::Decode(d, 1, extended));
    EXPECT_EQ(d.textureMode, 1);
    EXPECT_EQ(d.visibilityRule, VisibilityRule::Always);
    EXPECT_EQ(d.blendMode, BlendMode::Opaque);
    EXPECT_EQ(d.wrapU, 0);  // bits 0-2 hold 7
    EXPECT_EQ(d.alphaByte, 255);

    // Legacy: size 0, skipped byte, A = 0, wrap, B = 0, marker, mode 200, blend 200, C = 0, no block.
    const uint8_t legacy[] = { 0, 0, 0, 0, 0, 0, 0, 0x38, 0, 0, 0, 0, 1, 200, 200, 0, 0 };
    MaterialDefinition l;
    ASSERT_TRUE(MaterialDefinition::Decode(l, 2, legacy));
    EXPECT_EQ(l.textureMode, 1);
    EXPECT_EQ(l.blendMode, BlendMode::Opaque);
    // 0x38 puts 7 in bits 3-5, out of range for V just as 7 is for U above.
    EXPECT_EQ(l.wrapV, 0);
    // The marker directly precedes the two 200 bytes, so a correct 1 shows that the reader was in
    // step when it reached them.
    EXPECT_EQ(l.legacyMarker, 1);
    EXPECT_EQ(l.colourHsl, 0);
    EXPECT_EQ(l.visibilityRule, VisibilityRule::Always);
}

TEST(MaterialRecordTest, InitArrayAndTheTierFlagFollowTheDeviceLevel)
{
    MaterialRecord records[3];
    records[1].valid = 1;
    records[1].scalar40 = 7.0f;
    records[2].id = 9;
    // The values written beforehand show that the call resets used records and does not rely on
    // their initial state.
    MaterialRecord::InitArray(records, 2);
    EXPECT_EQ(records[1].valid, 0);
    EXPECT_EQ(records[1].scalar40, 1.0f);
    EXPECT_EQ(records[1].altTextureIds[2], -1);
    EXPECT_EQ(records[2].id, 9);  // beyond the count: untouched

    MaterialDefinition extended;
    extended.altLayout = 1;
    extended.extFlag10 = 1;
    MaterialDefinition legacy;
    struct Case {
        const MaterialDefinition* definition;
        int32_t level;
        uint8_t tier;
    };
    const Case cases[] = { { &extended, 3, 1 }, { &extended, 2, 0 }, { &legacy, 3, 1 }, { &legacy, 2, 0 } };
    for (const Case& c : cases) {
        MaterialRecord r;
        MaterialRecord::Convert(r, 4, *c.definition, c.level);
        EXPECT_EQ(r.tierFlag, c.tier) << c.level;
        EXPECT_EQ(r.valid, 1);
        // The id comes from the argument, since neither definition was given one.
        EXPECT_EQ(r.id, 4);
    }
}

TEST(TextureDefinitionTest, OpcodeFilesDecodeToTheBuildersEntries)
{
    const Json::Value& expected = Expected();
    for (Json::ArrayIndex i = 0; i < expected["textureDefinitions"].size(); ++i) {
        const std::vector<uint8_t> bytes = FileOf("texdef", int(i));
        TextureDefinition d;
        const bool valid = TextureDefinition::Decode(d, bytes);
        const Json::Value& entry = expected["textureDefinitions"][i];
        ASSERT_EQ(valid, !entry.isNull()) << "texture definition " << i;
        if (valid) {
            // Decode gets only the bytes and cannot know the position, so the index is filled in
            // before the comparison.
            d.index = int32_t(i);
            test::ExpectTextureDefinition(d, entry, "texture definition " + std::to_string(i));
            for (size_t length = 0; length < bytes.size(); ++length) {
                TextureDefinition cut;
                EXPECT_FALSE(TextureDefinition::Decode(cut, { bytes.data(), length })) << i << " cut to " << length;
                EXPECT_EQ(cut.valid, 0);
            }
        }
    }
}

TEST(TextureDefinitionTest, UnknownOpcodeStopsDecoding)
{
    // 6 sets flagA, 9 is the unknown opcode, and 7 would have set flagB. What was decoded before
    // the stop stays, so callers must go by valid and not by the fields.
    const uint8_t bytes[] = { 6, 9, 7, 0 };
    TextureDefinition d;
    EXPECT_FALSE(TextureDefinition::Decode(d, bytes));
    EXPECT_EQ(d.valid, 0);
    EXPECT_EQ(d.flagA, 1);
    EXPECT_EQ(d.flagB, 0);  // never reached
}

} // namespace
} // namespace hvn
