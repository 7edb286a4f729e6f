// Whole-model edits: scale, move, turn, boxes, 16-bit packing, ground fitting and tile stamping,
// against the independent reference of tools/world/model_edits.py where it applies.

#include "WorldModels.h"
#include "core/PacketBuffer.h"
#include "models/Model.h"
#include "models/SaturatingCast.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace hvn {
namespace {

using test::ReadModelFile;

// Returns the parsed reference results that the bounds, ground and tile tests share. The file is
// read on the first call and kept in a static, so the returned references, and the child values
// taken from them, stay valid for the rest of the run. A parse error is recorded once, as a
// non-fatal failure in whichever test asks first.
const Json::Value& Edits()
{
    static const Json::Value root = [] {
        Json::Value value;
        std::ifstream in(std::string(KILN_MODEL_EDITS) + "/model-edits.json");
        Json::CharReaderBuilder builder;
        std::string errors;
        EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors;
        return value;
    }();
    return root;
}

// Fills the given model from a named test file. It returns void because ASSERT_EQ needs that, and
// a failed assertion leaves only this helper: the calling test carries on with whatever the model
// then holds.
void DecodeWorldModel(Model& model, const std::string& name)
{
    // The bytes stay in a named local so that the storage handed to View lives until Decode has
    // finished.
    std::vector<uint8_t> bytes = ReadModelFile(name + ".bin");
    PacketBuffer data = PacketBuffer::View(bytes.data(), bytes.size());
    ASSERT_EQ(model.Decode(data), ModelDecodeStatus::Decoded) << name;
}

// Compares a box with six reference numbers in the order min x, y, z, then max x, y, z. The match
// is exact, with no tolerance: asFloat narrows the JSON number to single precision first, so the
// reference has to round the way the model code does. Here -0 and +0 count as equal.
void ExpectBox(const BoundingBox& box, const Json::Value& expected, const std::string& what)
{
    const float actual[6] = {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z};
    for (Json::ArrayIndex k = 0; k < 6; ++k)
        EXPECT_EQ(actual[k], expected[k].asFloat()) << what << " bound " << k;
}

// Turns a JSON array of columns into nested vectors, so the first index picks the column and the
// second the height within it.
std::vector<std::vector<int32_t>> Grid(const Json::Value& columns)
{
    std::vector<std::vector<int32_t>> grid;
    for (const Json::Value& column : columns) {
        // The reference into the outer vector holds only until the next emplace_back, which comes
        // after this column is filled.
        std::vector<int32_t>& heights = grid.emplace_back();
        for (const Json::Value& h : column)
            heights.push_back(h.asInt());
    }
    return grid;
}

// Runs each reference case through the whole sequence: optional scale, float boxes, packing, then
// boxes again from the packed data. The order matters, because packing takes its factor from the
// boxes and empties the float positions that the first boxes are made from.
TEST(ModelEdits, BoundsAndPackedPositionsEqualTheReference)
{
    for (const Json::Value& c : Edits()["bounds"]) {
        const std::string what = c["model"].asString() + (c["scale"].isNull() ? "" : " scaled");
        Model model;
        // A case without a scale entry yields a null value here and is tested at its decoded size.
        DecodeWorldModel(model, c["model"].asString());
        if (!c["scale"].isNull())
            model.Scale(c["scale"][0].asFloat(), c["scale"][1].asFloat(), c["scale"][2].asFloat());
        // Needed after Scale, which changes positions but leaves the boxes as they were.
        model.ComputeBounds();
        ExpectBox(model.bounds, c["box"], what + " model box");
        ASSERT_EQ(model.meshParts.Size(), c["parts"].size()) << what;
        for (Json::ArrayIndex i = 0; i < c["parts"].size(); ++i)
            ExpectBox(model.meshParts[i]->geometry->bounds, c["parts"][i]["box"], what + " part box");

        model.QuantisePartPositions();
        for (Json::ArrayIndex i = 0; i < c["parts"].size(); ++i) {
            const Json::Value& part = c["parts"][i];
            const MeshGeometry& g = *model.meshParts[i]->geometry;
            // From here on the packed positions are the part's only ones; a box or a vertex can no
            // longer be taken from the floats.
            EXPECT_TRUE(g.positions.IsEmpty()) << what;
            EXPECT_EQ(g.positionScale, part["position_scale"].asFloat()) << what;
            ASSERT_EQ(g.packedPositions.Size(), part["packed"].size()) << what;
            for (Json::ArrayIndex v = 0; v < part["packed"].size(); ++v) {
                const Json::Value& p = part["packed"][v];
                const PackedPosition& q = g.packedPositions[v];
                EXPECT_EQ(q.x, p[0].asInt()) << what << " vertex " << v;
                EXPECT_EQ(q.y, p[1].asInt()) << what << " vertex " << v;
                EXPECT_EQ(q.z, p[2].asInt()) << what << " vertex " << v;
                EXPECT_EQ(q.boneSlot, p[3].asUInt()) << what << " vertex " << v;
                EXPECT_EQ(q.labelSlot, p[4].asUInt()) << what << " vertex " << v;
            }
        }
        // Computed again, the boxes come from the packed positions scaled back.
        model.ComputeBounds();
        for (Json::ArrayIndex i = 0; i < c["parts"].size(); ++i) {
            // The reference keeps a separate packed box, since truncating to whole steps can move
            // a bound away from its float value.
            ExpectBox(model.meshParts[i]->geometry->bounds, c["parts"][i]["packed_box"], what + " packed box");
            EXPECT_EQ(model.meshParts[i]->geometry->bounds.max.w, BoundingBox::NoRadius);
        }
    }
}

// One mesh part whose float positions are the given points; the box is computed from them.
void OnePart(Model& model, const std::vector<VertexPosition>& points)
{
    // The part is appended, but the points go to meshParts[0], so the model passed in must not
    // have a mesh part yet. Computing the boxes at the end is what lets callers pack or move the
    // model straight away.
    model.meshParts.PushBack(MeshPartPool::Create(&model, 1));
    for (const VertexPosition& p : points)
        model.meshParts[0]->geometry->positions.PushBack(p);
    model.ComputeBounds();
}

// Checks how the packing factor is chosen. A box that lies within -32768 to 32767 keeps factor 1;
// otherwise the factor is the largest absolute bound times 3.0518509e-05, which is about 1/32767,
// so that bound lands on 32767 or -32767.
TEST(ModelEdits, PackingFactorAtTheEdgesOfThe16BitRange)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<VertexPosition> points;
        float scale;
        std::vector<int16_t> first; // the packed x, y, z of the first point
    };
    // In "one below" the factor is about 1.00006: -32769 becomes -32767, and 100 becomes 99.99,
    // which truncates to 99. In "all negative" the factor is about 2.136, so -50000 becomes -23405
    // and -40000 becomes -18724. There the largest magnitude comes from the minimum, so looking at
    // the maximum alone would give the wrong factor.
    const Case cases[] = {
        {"exact range", {{-32768, 0, 0, 1, 2, {}}, {32767, 5.9f, -7.9f, 0, 0, {}}}, 1.0f, {-32768, 0, 0}},
        {"one below", {{-32769, 100, 0, 0, 0, {}}, {10, 0, 0, 0, 0, {}}}, 32769.0f * 3.0518509e-05f, {-32767, 99, 0}},
        {"all negative", {{-70000, -50000, -40000, 0, 0, {}}}, 70000.0f * 3.0518509e-05f, {-32767, -23405, -18724}},
        {"one above", {{0, 32768, 0, 0, 0, {}}}, 32768.0f * 3.0518509e-05f, {0, 32767, 0}},
        // A NaN box (from a NaN position) fits nothing and packs to zeros, never to undefined
        // conversions.
        {"NaN", {{kNaN, 1, 1, 0, 0, {}}}, kNaN, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        Model model;
        OnePart(model, c.points);
        model.QuantisePartPositions();
        const MeshGeometry& g = *model.meshParts[0]->geometry;
        // NaN is unequal even to itself, so EXPECT_EQ could not pass for it. This form accepts any
        // factor other than 1, NaN included.
        if (std::isnan(c.scale))
            EXPECT_TRUE(g.positionScale != 1.0f) << c.name;
        else
            EXPECT_EQ(g.positionScale, c.scale) << c.name;
        ASSERT_EQ(g.packedPositions.Size(), c.points.size()) << c.name;
        EXPECT_EQ(g.packedPositions[0].x, c.first[0]) << c.name;
        EXPECT_EQ(g.packedPositions[0].y, c.first[1]) << c.name;
        EXPECT_EQ(g.packedPositions[0].z, c.first[2]) << c.name;
        // The slots are carried over as they are; the factor applies to the coordinates alone.
        EXPECT_EQ(g.packedPositions[0].boneSlot, c.points[0].boneSlot) << c.name;
        EXPECT_EQ(g.packedPositions[0].labelSlot, c.points[0].labelSlot) << c.name;
    }
}

// The box of many float positions is what BoundingBox::AddPoint gives one point after another,
// bit for bit: the order decides which of -0 and +0 a tie keeps, and a NaN coordinate resets the
// minimum but never the maximum. Lengths around the sizes the box is computed in pieces at.
TEST(ModelEdits, BoxOfManyPositionsEqualsAddingThemOneByOne)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        size_t count;
        // 0: coordinates of both signs; 1: all at least 1; -1: all at most -1 (so the zeros
        // written over them are the minima or maxima and their ties decide the result).
        int sign;
        // Values written over the generated positions: vertex, coordinate, value.
        std::vector<std::tuple<size_t, int, float>> overrides;
    };
    // Four equal runs of 64 points are 16 long: points 3 and 40 fall in the first and third run,
    // points 20 and 21 both in the second. With 67 points, 65 and 66 lie in the tail after the
    // runs. A tie can thus be decided inside a run, between runs or in the tail, and each has to
    // agree with the plain order.
    const Case cases[] = {
        // A part without positions has no storage for them at all.
        {"none", 0, 0, {}},
        {"fifteen", 15, 0, {}},
        {"sixteen", 16, 0, {}},
        {"a tail past four equal runs", 103, 0, {}},
        {"-0 before +0 in another run", 64, 1, {{3, 0, -0.0f}, {40, 0, 0.0f}, {5, 1, 0.0f}, {50, 1, -0.0f}}},
        {"-0 and +0 as maxima", 64, -1, {{10, 2, 0.0f}, {60, 2, -0.0f}, {2, 0, -0.0f}, {63, 0, 0.0f}}},
        {"ties within the tail", 67, 1, {{65, 2, -0.0f}, {66, 2, 0.0f}}},
        {"ties within one run", 64, 1, {{20, 0, -0.0f}, {21, 0, 0.0f}, {22, 1, 0.0f}, {29, 1, -0.0f}}},
        {"maxima tied within one run", 64, -1, {{33, 1, -0.0f}, {34, 1, 0.0f}, {40, 2, 0.0f}, {47, 2, -0.0f}}},
        {"a NaN in the second run", 64, 0, {{20, 0, kNaN}}},
        {"a NaN last", 67, 0, {{66, 1, kNaN}}},
        {"huge values", 40, 0, {{7, 0, 3e38f}, {30, 1, -3e38f}, {31, 2, std::numeric_limits<float>::infinity()}}},
    };
    for (const Case& c : cases) {
        // Gives a repeatable scatter of values that end in .5, so none is zero. For i = 1, prime
        // 7919 and span 100 the remainder is 80 and the value -19.5; sign 1 turns it into 20.5 and
        // sign -1 into -20.5. The cast to int comes before the subtraction, which would otherwise
        // wrap round in size_t.
        auto coordinate = [&c](size_t i, size_t prime, int span) {
            const float v = float(int(i * prime % size_t(2 * span + 1)) - span) + 0.5f;
            return c.sign == 0 ? v : float(c.sign) * (1.0f + std::fabs(v));
        };
        std::vector<VertexPosition> points;
        for (size_t i = 0; i < c.count; ++i) {
            // The slot wraps at 256, so point 7 gets 259 - 256 = 3. With 0xFF in both pad bytes
            // the last four bytes of a record spell a NaN when read as a little-endian float,
            // which would show if they got mixed into a coordinate.
            const auto slot = uint8_t(i * 37);
            points.push_back({coordinate(i, 7919, 100), coordinate(i, 104729, 150), coordinate(i, 31, 48), slot,
                              uint8_t(255 - slot), {0xFF, 0xFF}});
        }
        for (const auto& [vertex, axis, value] : c.overrides) {
            VertexPosition& p = points[vertex];
            (axis == 0 ? p.x : axis == 1 ? p.y : p.z) = value;
        }
        // The expected box starts empty and takes the points in index order, so with no points it
        // stays the empty box.
        BoundingBox expected = BoundingBox::Empty();
        for (const VertexPosition& p : points)
            BoundingBox::AddPoint(expected, {p.x, p.y, p.z});

        Model model;
        OnePart(model, points);
        const BoundingBox& box = model.meshParts[0]->geometry->bounds;
        // Compares bit patterns, because == calls -0 and +0 equal and calls a NaN different from
        // itself, and both are what these cases are about.
        auto bits = [](float value) {
            uint32_t out = 0;
            std::memcpy(&out, &value, sizeof out);
            return out;
        };
        const float got[6] = {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z};
        const float want[6] = {expected.min.x, expected.min.y, expected.min.z,
                               expected.max.x, expected.max.y, expected.max.z};
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(bits(got[k]), bits(want[k])) << c.name << " coordinate " << k;
        EXPECT_EQ(box.max.w, BoundingBox::NoRadius) << c.name;
    }
}

// The bounding pass that scales as it reads (the build's last position edit) against Scale and
// then ComputeBounds: every position byte (slot bytes too, one of them a signalling-NaN pattern
// that arithmetic would quieten), every box bit and the changed flags.
TEST(ModelEdits, ScaleAndComputeBoundsEqualsScaleThenComputeBounds)
{
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        size_t count;
        float scale[3];
        // Set for the case in which scaling leaves the mesh positions alone, so that only the box
        // and the changed flag are left to compare.
        bool packed; // the part's positions packed first: its box comes from the packed ones
        std::vector<std::tuple<size_t, int, float>> overrides;
    };
    // A zero times -1 becomes -0, and -0 becomes +0. Zero times infinity gives the NaN, and point
    // 20 has to be set to zero by hand for that because the generated x values all end in .5. With
    // 3e38 an x of 1.5 already passes the float range and becomes infinite, while 0.5 stays
    // finite.
    const Case cases[] = {
        {"none", 0, {2.0f, 2.0f, 2.0f}, false, {}},
        {"fifteen, the scalar road", 15, {2.0f, -1.0f, 0.5f}, false, {}},
        {"sixteen", 16, {2.0f, -1.0f, 0.5f}, false, {}},
        {"a tail past four runs", 103, {-3.0f, 0.25f, 7.0f}, false, {}},
        {"zeros turned to -0", 64, {-1.0f, -1.0f, -1.0f}, false, {{3, 0, 0.0f}, {40, 0, -0.0f}, {9, 2, 0.0f}}},
        {"a NaN made by the scale", 64, {kInf, 1.0f, 1.0f}, false, {{20, 0, 0.0f}}},
        {"a NaN already there", 67, {2.0f, 2.0f, 2.0f}, false, {{66, 1, kNaN}}},
        {"overflow to infinity", 40, {3e38f, 1.0f, -3e38f}, false, {}},
        {"packed positions", 50, {2.0f, 3.0f, 0.5f}, true, {}},
    };
    for (const Case& c : cases) {
        std::vector<VertexPosition> points;
        for (size_t i = 0; i < c.count; ++i) {
            const auto slot = uint8_t(i * 37);
            // 0x7FBF in the two pad bytes with slot bytes below makes the record's last four
            // bytes a signalling NaN when read as a float.
            points.push_back({float(int(i * 7919 % 201) - 100) + 0.5f, float(int(i * 31 % 97) - 48),
                              float(int(i * 104729 % 301) - 150) * 0.25f, slot, uint8_t(255 - slot),
                              {uint8_t(i % 3 == 0 ? 0xBF : i), uint8_t(i % 3 == 0 ? 0x7F : 0)}});
        }
        for (const auto& [vertex, axis, value] : c.overrides) {
            VertexPosition& p = points[vertex];
            (axis == 0 ? p.x : axis == 1 ? p.y : p.z) = value;
        }
        // Both models are built from the same points in the same way, so any difference afterwards
        // comes from the two ways of scaling.
        Model twoSteps;
        Model fused;
        for (Model* model : {&twoSteps, &fused}) {
            OnePart(*model, points);
            if (c.packed)
                model->QuantisePartPositions();
            // Set to 0 before the edit, so that the 1 expected in changed further down comes from
            // the edit and not from building or packing the part.
            model->SetPartsRenderFlag(0);
        }
        twoSteps.Scale(c.scale[0], c.scale[1], c.scale[2]);
        twoSteps.ComputeBounds();
        fused.ScaleAndComputeBounds(c.scale[0], c.scale[1], c.scale[2]);

        const MeshGeometry& want = *twoSteps.meshParts[0]->geometry;
        const MeshGeometry& got = *fused.meshParts[0]->geometry;
        ASSERT_EQ(got.positions.Size(), want.positions.Size()) << c.name;
        const size_t kept = got.positions.Size(); // packing may drop the float positions
        // After packing, or with no points, there are no positions and possibly no storage behind
        // them, and memcmp may not be given a null pointer even for zero bytes.
        if (kept != 0) {
            // A byte comparison also covers NaN coordinates, the sign of zeros and the slot and
            // pad bytes, which a comparison of floats would miss.
            EXPECT_EQ(std::memcmp(got.positions.Data(), want.positions.Data(), kept * sizeof(VertexPosition)), 0)
                << c.name;
        }
        auto boxBits = [](const BoundingBox& box) {
            std::vector<uint32_t> out(6);
            const float corners[6] = {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z};
            std::memcpy(out.data(), corners, sizeof corners);
            return out;
        };
        EXPECT_EQ(boxBits(got.bounds), boxBits(want.bounds)) << c.name;
        EXPECT_EQ(boxBits(fused.bounds), boxBits(twoSteps.bounds)) << c.name;
        EXPECT_EQ(got.bounds.max.w, want.bounds.max.w) << c.name;
        EXPECT_EQ(got.changed, 1) << c.name;
        // The slot bytes, signalling-NaN patterns included, come back as they went in.
        for (size_t i = 0; i < kept; ++i) {
            // Four bytes from boneSlot on take in labelSlot and the two pad bytes too, so this
            // relies on the four lying side by side at the end of the record.
            ASSERT_EQ(std::memcmp(&got.positions[i].boneSlot, &points[i].boneSlot, 4), 0) << c.name << " vertex " << i;
        }
    }
}

// The move of mesh positions keeps the slot bytes bit for bit, whatever float they spell.
TEST(ModelEdits, TranslateKeepsSlotBytesAndAddsEachCoordinateOnce)
{
    // The pad bytes 0xBF and 0x7F make the last four bytes of each record a signalling NaN when
    // read as a little-endian float; adding even zero to such a value as a float would change its
    // bits.
    std::vector<VertexPosition> points;
    for (size_t i = 0; i < 21; ++i)
        points.push_back({float(i) - 10.0f, -0.0f, 1e-40f, uint8_t(i + 1), uint8_t(3 * i), {0xBF, 0x7F}});
    Model model;
    OnePart(model, points);
    // Each offset shows something different. Point 0 goes from -10 to -9.5, where adding twice
    // would give -9. The zero offset still has to be added, since skipping it would leave y at -0.
    // The z offset cancels the subnormal 1e-40 exactly, so the result is 0 whether or not the
    // processor flushes subnormals.
    model.Translate(0.5f, 0.0f, -1e-40f);
    const MeshGeometry& g = *model.meshParts[0]->geometry;
    for (size_t i = 0; i < points.size(); ++i) {
        const VertexPosition& p = g.positions[i];
        EXPECT_EQ(p.x, points[i].x + 0.5f) << i;
        EXPECT_FALSE(std::signbit(p.y)) << i; // -0 + +0 is +0
        EXPECT_EQ(p.z, 0.0f) << i;
        EXPECT_EQ(std::memcmp(&p.boneSlot, &points[i].boneSlot, 4), 0) << i;
    }
}

// The conversion the weld's position hash and the box tiles use: truncation toward zero, the
// range's ends past it, 0 for NaN, whatever the processor's own conversion answers.
TEST(ModelEdits, SaturatingInt64TruncatesAndHoldsTheRange)
{
    struct Case {
        float value;
        int64_t expected;
    };
    // The float 9223372036854775808 is 2^63, one more than INT64_MAX, so it has to be held at the
    // end of the range, while -2^63 is INT64_MIN itself and converts exactly. The next float below
    // 2^63 is smaller by 2^39, which gives the 9223371487098961920 in the table. The product with
    // 199 is about 1.47e10, well past 32 bits.
    const Case cases[] = {
        {0.0f, 0},
        {-0.0f, 0},
        {1.75f, 1},
        {-1.75f, -1},
        {73856096.0f * 199.0f, int64_t(73856096.0f * 199.0f)},
        {-9223372036854775808.0f, INT64_MIN},
        {std::nextafter(9223372036854775808.0f, 0.0f), int64_t(9223371487098961920LL)},
        {9223372036854775808.0f, INT64_MAX},
        {-1e30f, INT64_MIN},
        {1e30f, INT64_MAX},
        {std::numeric_limits<float>::infinity(), INT64_MAX},
        {-std::numeric_limits<float>::infinity(), INT64_MIN},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {-std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SaturatingInt64(c.value), c.expected) << c.value;
}

// Packing rebuilds the packed list from the float positions, and the first call has emptied those.
// The second call therefore packs nothing and the two packed points are lost, so a mesh is to be
// packed once, after its last position edit.
TEST(ModelEdits, PackingAgainWithoutFloatPositionsDropsThePackedOnes)
{
    Model model;
    OnePart(model, {{1, 2, 3, 0, 0, {}}, {4, 5, 6, 0, 0, {}}});
    model.QuantisePartPositions();
    ASSERT_EQ(model.meshParts[0]->geometry->packedPositions.Size(), 2u);
    model.QuantisePartPositions();
    EXPECT_EQ(model.meshParts[0]->geometry->packedPositions.Size(), 0u);
}

// Once a mesh is packed, Scale and ConformToGround leave its packed positions alone but still set
// its changed flag. Quads have no packed form here and keep following the edits, so scaling a
// model after packing pulls the two kinds of part apart.
TEST(ModelEdits, EditsAfterPackingKeepTheMeshShapeAndStillMarkItChanged)
{
    Model model;
    DecodeWorldModel(model, "tree");
    model.ComputeBounds();
    model.QuantisePartPositions();
    model.SetPartsRenderFlag(0);
    const MeshGeometry& mesh = *model.meshParts[0]->geometry;
    const QuadGeometry& quads = *model.quadParts[0]->geometry;
    const int16_t packedX = mesh.packedPositions[0].x;
    const float quadX = quads.vertices[0].centreX;

    model.Scale(2.0f, 1.0f, 1.0f);
    EXPECT_EQ(mesh.packedPositions[0].x, packedX);
    EXPECT_EQ(quads.vertices[0].centreX, 2.0f * quadX);
    EXPECT_EQ(mesh.changed, 1);
    EXPECT_EQ(quads.changed, 1);

    model.SetPartsRenderFlag(0);
    // Both grids are empty and the flag was set to 0 just before, so the 1 that follows shows that
    // the flag is set even when there is no ground to fit and no float position to change.
    model.ConformToGround(3, 0, 512, 512, 0, {}, {}, 0);
    EXPECT_EQ(mesh.changed, 1);
    EXPECT_EQ(mesh.packedPositions[0].x, packedX);
}

// Follows one attachment record and the model box through Scale, Translate, ComputeBounds and
// Rotate, to pin down which edits carry the box along and which leave it for a later
// ComputeBounds.
TEST(ModelEdits, ScaleMovesAllThreePointsAndTranslateLeavesAnEmptyBoxEmpty)
{
    Model model;
    DecodeWorldModel(model, "attachments");
    ASSERT_EQ(model.pointAttachments[0]->hasThreePoints, 0);
    // The third point is filled by hand although the record does not count it as used. Scale
    // changes it all the same, to 1 * 2, 2 * 3 and 3 * -1, whereas Translate checks hasThreePoints
    // and leaves it alone.
    model.pointAttachments[0]->points[2] = ModelPoint {1.0f, 2.0f, 3.0f, -1};
    model.Scale(2.0f, 3.0f, -1.0f);
    EXPECT_EQ(model.pointAttachments[0]->points[2].x, 2.0f);
    EXPECT_EQ(model.pointAttachments[0]->points[2].y, 6.0f);
    EXPECT_EQ(model.pointAttachments[0]->points[2].z, -3.0f);
    // The box is not scaled with the model.
    EXPECT_TRUE(model.bounds.IsEmpty());

    model.Translate(5.0f, 5.0f, 5.0f);
    EXPECT_EQ(model.bounds.min.x, std::numeric_limits<float>::max());
    EXPECT_EQ(model.bounds.max.x, -std::numeric_limits<float>::max());
    EXPECT_EQ(model.pointAttachments[0]->points[2].x, 2.0f); // hasThreePoints clear: only the first moves

    // Gives the box real bounds. From here Translate shifts them by the same offsets as the
    // positions, so no new ComputeBounds is needed after a move.
    model.ComputeBounds();
    const BoundingBox before = model.bounds;
    model.Translate(1.0f, -2.0f, 0.5f);
    EXPECT_EQ(model.bounds.min.x, before.min.x + 1.0f);
    EXPECT_EQ(model.bounds.max.y, before.max.y - 2.0f);
    EXPECT_EQ(model.bounds.max.w, BoundingBox::NoRadius);

    // A rotation leaves the box as it was, stale until computed again.
    const BoundingBox moved = model.bounds;
    // This is a quarter turn about y, which would exchange the x and z extents if the box
    // followed. Callers that need the box after a rotation have to compute it again.
    model.Rotate(Quaternion {0.0f, 0.70710677f, 0.0f, 0.70710677f});
    EXPECT_EQ(model.bounds.min.x, moved.min.x);
    EXPECT_EQ(model.bounds.max.z, moved.max.z);
}

// A rotation has to turn mesh normals along with the positions, or the lighting would no longer
// match the shape. The corner offsets of a quad are not turned.
TEST(ModelEdits, RotateTurnsMeshNormalsButNotQuads)
{
    Model model;
    DecodeWorldModel(model, "tree");
    const int8_t normalX = model.meshParts[0]->geometry->attributes[0].normal[0];
    const float cornerX = model.quadParts[0]->geometry->vertices[0].cornerX;
    model.Rotate(Quaternion {0.0f, 1.0f, 0.0f, 0.0f}); // half a turn about y
    // Half a turn about y negates x. The cast is needed because the minus sign promotes the value
    // to int.
    EXPECT_EQ(model.meshParts[0]->geometry->attributes[0].normal[0], int8_t(-normalX));
    EXPECT_EQ(model.quadParts[0]->geometry->vertices[0].cornerX, cornerX);
}

// The half size comes from the larger signed corner offset, not the larger magnitude: of -4 and -6
// it takes -4, so r is -2. The centre 10 then gives the points 12 and 8, and adding both to the
// box yields 8 to 12. Going by magnitude would take 6 and give 7 to 13.
TEST(ModelEdits, QuadBoxesGrowByHalfTheLargerCornerOffset)
{
    Model model;
    model.quadParts.PushBack(QuadBatchPartPool::Create(&model, 1));
    QuadVertex v {};
    v.centreX = 10.0f;
    v.cornerX = -4.0f;
    v.cornerY = -6.0f; // both negative: the pair comes out inverted but still spans |r| = 2
    model.quadParts[0]->geometry->vertices.PushBack(v);
    model.ComputeBounds();
    EXPECT_EQ(model.bounds.min.x, 8.0f);
    EXPECT_EQ(model.bounds.max.x, 12.0f);
    EXPECT_EQ(model.bounds.min.y, -2.0f);
    EXPECT_EQ(model.bounds.max.z, 2.0f);
}

// Fits each reference model to the same two height grids, varying mode, threshold and turns, and
// compares the height of each mesh vertex and attachment point exactly.
TEST(ModelEdits, GroundFittingEqualsTheReference)
{
    const Json::Value& ground = Edits()["ground"];
    const std::vector<std::vector<int32_t>> lower = Grid(ground["ground"]);
    const std::vector<std::vector<int32_t>> upper = Grid(ground["upper"]);
    for (const Json::Value& c : ground["cases"]) {
        const std::string what = c["model"].asString() + " mode " + c["mode"].asString() + " turns " +
                                 c["turns"].asString();
        Model model;
        DecodeWorldModel(model, c["model"].asString());
        // Done before the fit, since some modes work from the model's top or its span in height.
        model.ComputeBounds();
        model.ConformToGround(c["mode"].asInt(), c["threshold"].asInt(), ground["size"][0].asInt(),
                              ground["size"][1].asInt(), uint8_t(c["turns"].asUInt()), lower, upper,
                              ground["base"].asInt());
        for (Json::ArrayIndex i = 0; i < c["part_ys"].size(); ++i) {
            const MeshGeometry& g = *model.meshParts[i]->geometry;
            EXPECT_EQ(g.changed, 1);
            ASSERT_EQ(g.positions.Size(), c["part_ys"][i].size());
            for (Json::ArrayIndex v = 0; v < g.positions.Size(); ++v)
                EXPECT_EQ(g.positions[v].y, c["part_ys"][i][v].asFloat()) << what << " vertex " << v;
        }
        // Counts on through both lists, because the reference stores the triangle records first
        // and the point records after them in a single array. All three points of a record are
        // compared, whether or not it uses them.
        Json::ArrayIndex record = 0;
        for (auto* list : {&model.triangleAttachments, &model.pointAttachments}) {
            for (const SharedPtr<ModelPointRecord>& r : *list) {
                for (int k = 0; k < 3; ++k) {
                    EXPECT_EQ(r->points[k].y, c["attachment_ys"][record][k].asFloat())
                        << what << " record " << record << " point " << k;
                }
                ++record;
            }
        }
        // Makes sure the reference has no records left over that the model lacks.
        EXPECT_EQ(record, c["attachment_ys"].size());
    }
}

// A three-vertex model from y = bottom to y = top; each fit below starts from its own copy.
void Column(Model& model, float bottom, float middle, float top)
{
    // All three vertices stand at x = z = 0, so they meet the same spot of ground and differ in
    // height alone. Their order, bottom, middle, top, is the order of the expected values in the
    // cases.
    OnePart(model, {{0, bottom, 0, 0, 0, {}}, {0, middle, 0, 0, 0, {}}, {0, top, 0, 0, 0, {}}});
}

// Covers inputs for which a mode has nothing to divide by or no ground to read. The heights are
// then only cut to whole numbers toward zero, so -1.5 becomes -1 and not -2.
TEST(ModelEdits, GroundFittingWithoutADivisorOrGroundOnlyTruncates)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    // The ground is flat at 100, so the expected heights do not depend on where in the grid a
    // vertex falls.
    const std::vector<std::vector<int32_t>> grid = {{100, 100, 100}, {100, 100, 100}, {100, 100, 100}};
    const std::vector<std::vector<int32_t>> none;
    struct Case {
        const char* name;
        int32_t mode;
        int32_t threshold;
        bool groundGrid;
        bool upperGrid;
        float bottom, middle, top;
        float want[3];
    };
    // In mode 1 the ground is added before the cut: -1.5 + 100 is 98.5 and ends at 98, where
    // cutting first would give 99. The upper end of the huge case is written as 2147483648 because
    // the int32 maximum 2147483647 has no exact float and rounds up to it.
    const Case cases[] = {
        // Threshold 0 or below fits nothing, also where the scaled height is negative.
        {"mode 2 threshold 0", 2, 0, true, true, -50.5f, -3.5f, 40.5f, {-50, -3, 40}},
        {"mode 2 threshold -5", 2, -5, true, true, -50.5f, -3.5f, 40.5f, {-50, -3, 40}},
        // A top of 0 has no scale for mode 2; a span of 0 none for mode 5.
        {"mode 2 top 0", 2, 1000, true, true, -20.5f, -10.5f, 0.5f, {-20, -10, 0}},
        {"mode 5 span 0", 5, 0, true, true, 7.25f, 7.25f, 7.5f, {7, 7, 7}},
        // An empty grid answers no height; the y stays.
        {"mode 1 no ground", 1, 0, false, true, -1.5f, 0.5f, 2.5f, {-1, 0, 2}},
        {"mode 2 no ground", 2, 60000, false, true, -1.5f, 0.5f, 2.5f, {-1, 0, 2}},
        {"mode 4 no upper", 4, 0, true, false, -1.5f, 0.5f, 2.5f, {-1, 0, 2}},
        {"mode 5 no lower", 5, 0, false, true, -1.5f, 0.5f, 2.5f, {-1, 0, 2}},
        {"mode 0", 0, 0, true, true, -1.5f, 0.5f, 2.5f, {-1, 0, 2}},
        // With ground: mode 1 adds it; a NaN height ends at 0, not at an undefined conversion.
        {"mode 1", 1, 0, true, true, -1.5f, 0.5f, 2.5f, {98, 100, 102}},
        {"mode 1 NaN", 1, 0, true, true, -1.5f, kNaN, 2.5f, {98, 0, 102}},
        // Far beyond int32: saturates.
        {"mode 1 huge", 1, 0, true, true, -1e30f, 0.0f, 1e30f, {-2147483648.0f, 100, 2147483648.0f}},
    };
    // Each case builds a new model, since the fit overwrites the heights it reads.
    for (const Case& c : cases) {
        Model model;
        Column(model, c.bottom, c.middle, c.top);
        model.ConformToGround(c.mode, c.threshold, 512, 512, 0, c.groundGrid ? HeightGrid(grid) : HeightGrid(none),
                              c.upperGrid ? HeightGrid(grid) : HeightGrid(none), 0);
        const MeshGeometry& g = *model.meshParts[0]->geometry;
        for (int v = 0; v < 3; ++v)
            EXPECT_EQ(g.positions[size_t(v)].y, c.want[v]) << c.name << " vertex " << v;
    }
}

// The cube stretched over three tiles each way, with one draw range over all its indices.
void TileCube(Model& model, const Json::Value& scale)
{
    // The boxes are not computed after the scaling, so the stamping tests show that tiles are
    // found without them; a caller that wants to pack the cube has to call ComputeBounds first.
    DecodeWorldModel(model, "cube");
    model.Scale(scale[0].asFloat(), scale[1].asFloat(), scale[2].asFloat());
}

// Each row holds the seven arguments in parameter order, followed by the tag, x and z expected for
// each vertex. A new cube is built per row so that stamps from one row cannot show up in the next.
TEST(ModelEdits, StampedTilesEqualTheReference)
{
    const Json::Value& tiles = Edits()["tiles"];
    for (const Json::Value& row : tiles["rows"]) {
        const Json::Value& c = row["case"];
        Model model;
        TileCube(model, tiles["scale"]);
        model.StampVertexTiles(uint8_t(c[0].asUInt()), uint8_t(c[1].asUInt()), uint8_t(c[2].asUInt()),
                               uint8_t(c[3].asUInt()), uint8_t(c[4].asUInt()), uint8_t(c[5].asUInt()),
                               uint8_t(c[6].asUInt()));
        const MeshGeometry& g = *model.meshParts[0]->geometry;
        ASSERT_EQ(g.attributes.Size(), row["tiles"].size());
        for (Json::ArrayIndex v = 0; v < row["tiles"].size(); ++v) {
            EXPECT_EQ(g.attributes[v].tileTag, row["tiles"][v][0].asUInt()) << "row " << c << " vertex " << v;
            EXPECT_EQ(g.attributes[v].tileX, row["tiles"][v][1].asUInt()) << "row " << c << " vertex " << v;
            EXPECT_EQ(g.attributes[v].tileZ, row["tiles"][v][2].asUInt()) << "row " << c << " vertex " << v;
        }
    }
}

// Stamping walks the indices of the draw ranges, so it has to cope with a range that is too long,
// an index with no vertex behind it and a vertex without attributes. It skips such entries and
// goes on with the rest.
TEST(ModelEdits, StampingSkipsPackedGeometriesAndIndicesPastTheArrays)
{
    Model model;
    TileCube(model, Edits()["tiles"]["scale"]);
    MeshPart& part = *model.meshParts[0];
    // A draw range reaching past the index list and an index naming no vertex.
    part.drawRanges[0].indexRanges[0].end = 1000;
    // The cube has 24 vertices, so this index is far outside both the positions and the
    // attributes.
    part.geometry->indexLists[0][0] = 60000;
    part.geometry->attributes.Resize(20); // vertices 20..23 have positions but no attributes
    model.StampVertexTiles(9, 0, 0, 0, 0, 255, 255);
    const MeshGeometry& g = *part.geometry;
    EXPECT_EQ(g.attributes[1].tileTag, 9); // reached through later indices
    // Vertices 20 to 23 are passed over; the attribute list is not grown to make room for them.
    EXPECT_EQ(g.attributes.Size(), 20u);

    Model packed;
    TileCube(packed, Edits()["tiles"]["scale"]);
    // Packing needs the boxes, and it empties the float positions that the tiles are worked out
    // from, so the stamp below leaves each tag at 0.
    packed.ComputeBounds();
    packed.QuantisePartPositions();
    packed.StampVertexTiles(9, 0, 0, 0, 0, 255, 255);
    for (const VertexAttributes& a : packed.meshParts[0]->geometry->attributes)
        EXPECT_EQ(a.tileTag, 0);
}

// ---------------------------------------------------------------------------------------------
// Colours and materials.

Vector<uint16_t> List(std::initializer_list<uint16_t> values)
{
    Vector<uint16_t> list;
    for (uint16_t v : values)
        list.PushBack(v);
    return list;
}

// Each pair is applied to the result of the one before: in "chain" 0x0A becomes 0x0B and then
// 0x0C. The pairs end with the shorter list, so a from colour without a partner changes nothing,
// and 0xFFFF is matched and replaced like any other value.
TEST(ModelColours, RecolourPairsApplyInOrderOverMeshesAndQuads)
{
    struct Case {
        const char* name;
        std::initializer_list<uint16_t> from;
        std::initializer_list<uint16_t> to;
        uint16_t meshWant[3];
        uint16_t quadWant;
    };
    // Faces start as 0x0A, 0x0B, 0xFFFF; the quad as 0x0A.
    const Case cases[] = {
        {"chain", {0x0A, 0x0B}, {0x0B, 0x0C}, {0x0C, 0x0C, 0xFFFF}, 0x0C},
        {"no colour value", {0xFFFF}, {0x01}, {0x0A, 0x0B, 0x01}, 0x0A},
        {"extra from ignored", {0x0A, 0x0B, 0xFFFF}, {0x01, 0x02}, {0x01, 0x02, 0xFFFF}, 0x01},
        {"empty to", {0x0A}, {}, {0x0A, 0x0B, 0xFFFF}, 0x0A},
    };
    for (const Case& c : cases) {
        Model model;
        model.meshParts.PushBack(MeshPartPool::Create(&model, 1));
        model.quadParts.PushBack(QuadBatchPartPool::Create(&model, 1));
        model.meshParts[0]->geometry->faceColours = List({0x0A, 0x0B, 0xFFFF});
        model.quadParts[0]->geometry->quadColours = List({0x0A});
        model.Recolour(List(c.from), List(c.to));
        for (size_t f = 0; f < 3; ++f)
            EXPECT_EQ(model.meshParts[0]->geometry->faceColours[f], c.meshWant[f]) << c.name << " face " << f;
        EXPECT_EQ(model.quadParts[0]->geometry->quadColours[0], c.quadWant) << c.name;
    }
}

// Material ids are signed while the lists hold unsigned 16-bit values, so 0xFFFF has to match and
// store -1. Comparing after widening both sides to int would set -1 against 65535 and miss.
TEST(ModelColours, RetextureWidensNoMaterialAndReplacesBothQuadIds)
{
    Model model;
    model.meshParts.PushBack(MeshPartPool::Create(&model, 1));
    model.quadParts.PushBack(QuadBatchPartPool::Create(&model, 1));
    model.meshParts[0]->drawRanges.Resize(2);
    model.quadParts[0]->drawRanges.Resize(2);
    DrawRange& mesh = model.meshParts[0]->drawRanges[0];
    DrawRange& other = model.meshParts[0]->drawRanges[1];
    DrawRange& quad = model.quadParts[0]->drawRanges[0];
    DrawRange& untouched = model.quadParts[0]->drawRanges[1];
    mesh.materialId = -1;
    other.materialId = 4;
    quad.materialId = 4;
    quad.secondMaterialId = 4;
    untouched.materialId = 9;
    untouched.secondMaterialId = 10;
    // The order of the pairs shows in the result: -1 becomes 5 first, then 4 becomes -1. The other
    // way round, the ranges that start at 4 would pass through -1 and end at 5.
    model.Retexture(List({0xFFFF, 4}), List({5, 0xFFFF}));
    EXPECT_EQ(mesh.materialId, 5);
    EXPECT_EQ(other.materialId, -1);
    EXPECT_EQ(quad.materialId, -1);
    EXPECT_EQ(quad.secondMaterialId, -1);
    EXPECT_EQ(untouched.materialId, 9);
    EXPECT_EQ(untouched.secondMaterialId, 10);
}

// The lightness sits in the low seven bits of a colour and is multiplied by factor / 128, cut to a
// whole number and held at 127. The nine bits above it stay as they are, and each draw range takes
// the factor itself as its grey level.
TEST(ModelColours, ScaleLightnessKeepsHueAndSaturationAndSetsGreyLevels)
{
    struct Case {
        uint16_t factor;
        uint16_t colour;
        uint16_t want;
    };
    // For 0xFFFF and factor 64 the low bits go from 127 to 63, giving 0xFFBF. For 0x0064 and 255
    // the result 199 is held at 127, or 0x7F, while 1 * 255 / 128 is cut back to 1. Factor 128
    // changes nothing, and factor 0 clears the low bits without any lower limit.
    const Case cases[] = {
        {64, 0xFFFF, 0xFFBF}, {64, 0x1234, 0x121A}, {255, 0x0064, 0x007F},
        {255, 0x0001, 0x0001}, {128, 0x5A5A, 0x5A5A}, {0, 0x5A5A, 0x5A00},
    };
    for (const Case& c : cases) {
        Model model;
        model.meshParts.PushBack(MeshPartPool::Create(&model, 1));
        model.quadParts.PushBack(QuadBatchPartPool::Create(&model, 1));
        model.meshParts[0]->geometry->faceColours = List({c.colour});
        model.quadParts[0]->geometry->quadColours = List({c.colour});
        model.meshParts[0]->drawRanges.EmplaceBack();
        model.quadParts[0]->drawRanges.EmplaceBack();
        model.ScaleLightness(c.factor);
        EXPECT_EQ(model.meshParts[0]->geometry->faceColours[0], c.want) << c.factor << " " << c.colour;
        EXPECT_EQ(model.quadParts[0]->geometry->quadColours[0], c.want) << c.factor << " " << c.colour;
        EXPECT_EQ(model.meshParts[0]->drawRanges[0].greyLevel, int16_t(c.factor));
        EXPECT_EQ(model.quadParts[0]->drawRanges[0].greyLevel, int16_t(c.factor));
    }
    Model model;
    model.meshParts.PushBack(MeshPartPool::Create(&model, 1));
    model.meshParts[0]->drawRanges.EmplaceBack();
    // The grey level keeps the 16 bits of the factor unclamped, so 40000 reads back as 40000 -
    // 65536 = -25536. The part has no face colours, which does not stop its draw range from being
    // set.
    model.ScaleLightness(40000);
    EXPECT_EQ(model.meshParts[0]->drawRanges[0].greyLevel, int16_t(uint16_t(40000)));
}

} // namespace
} // namespace hvn
