/*
 * Decodes a run of animation curves from one buffer and compares header fields, keys, end values
 * and sampled evaluations with reference JSON. The buffer is shared by the whole loop, so a decode
 * has to stop exactly where the next curve begins.
 */
#include "core/AnimCurve.h"

#include "AnimationFixtures.h"

namespace hvn {
namespace {

using test::AnimationExpected;
using test::AnimationFixtureBytes;

// A run of stored curves, read one after the other, against the independent reference.
TEST(CurveFileTest, StoredCurvesDecodeAndEvaluateLikeTheReference)
{
    const Json::Value& expected = AnimationExpected()["curves"];
    const std::vector<uint8_t> bytes = AnimationFixtureBytes(expected["file"].asString());
    PacketBuffer buffer = PacketBuffer::View(bytes.data(), bytes.size());
    ASSERT_GE(expected["curves"].size(), 5u);
    for (Json::ArrayIndex i = 0; i < expected["curves"].size(); ++i) {
        SCOPED_TRACE(i);
        const Json::Value& e = expected["curves"][i];
        AnimCurve curve;
        EXPECT_EQ(AnimCurve::Decode(curve, buffer), e["keyCount"].asUInt());
        // Fatal, because after a read error the later curves would only add misleading failures.
        ASSERT_FALSE(buffer.HasError());
        EXPECT_EQ(curve.headerByte, e["headerByte"].asUInt());
        EXPECT_EQ(curve.preInfinity, e["pre"].asUInt());
        EXPECT_EQ(curve.postInfinity, e["post"].asUInt());
        EXPECT_EQ(curve.weighted, e["weighted"].asUInt() != 0);
        EXPECT_FALSE(curve.isStatic);
        ASSERT_EQ(curve.keys.Size(), e["keys"].size());
        for (Json::ArrayIndex k = 0; k < e["keys"].size(); ++k) {
            const Json::Value& key = e["keys"][k];
            EXPECT_EQ(curve.keys[k].time, key[0].asInt());
            // Key fields must match exactly; the start, end and sampled values below are allowed a
            // small tolerance.
            EXPECT_EQ(curve.keys[k].value, key[1].asFloat());
            EXPECT_EQ(curve.keys[k].inTangentX, key[2].asFloat());
            EXPECT_EQ(curve.keys[k].inTangentY, key[3].asFloat());
            EXPECT_EQ(curve.keys[k].outTangentX, key[4].asFloat());
            EXPECT_EQ(curve.keys[k].outTangentY, key[5].asFloat());
        }
        EXPECT_NEAR(curve.startValue, e["startValue"].asFloat(), 1e-5f);
        EXPECT_NEAR(curve.endValue, e["endValue"].asFloat(), 1e-5f);
        // One cache serves all samples of a curve and is never carried over to the next curve.
        AnimCurveCache cache;
        for (const Json::Value& at : e["values"])
            EXPECT_NEAR(AnimCurve::Evaluate(&curve, cache, at[0].asFloat()), at[1].asFloat(), 1e-4f) << "t " << at[0];
    }
    // Nothing may be left over, which catches a run that ends short of the file's end.
    EXPECT_EQ(buffer.Remaining(), 0u);
}

} // namespace
} // namespace hvn
