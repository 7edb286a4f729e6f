/*
 * Checks the ring-buffer arithmetic of sample buffers and of the readers that share them, with
 * expected values worked out by hand or loaded from a reference file. Most cases follow one path:
 * CommitWrite makes frames readable, AdvanceRead consumes them and optionally zeroes them, and the
 * cursors wrap at the capacity. Committing and consuming the same count first is how a test moves
 * both cursors away from zero before the step it examines. MixFrom is then run against those
 * positions; it reports how far it read and wrote but moves no cursor itself. Counts are in
 * frames, while positions and fill levels are in bytes of one plane.
 */
#include "audio/engine/SampleBuffer.h"
#include "audio/engine/SampleBufferReader.h"
#include "audio/engine/SampleFormat.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

// The order of the table is part of what is checked, because the named accessors must return
// addresses inside this same array, not equal copies. Shift is the base-two logarithm of the
// sample size: 1, 2 and 4 bytes give 0, 1 and 2.
TEST(SampleFormat, TwelveStaticDescriptors)
{
    struct Case {
        int32_t id;
        int32_t bytesPerSample;
        int32_t shift;
        uint8_t interleaved;
        uint8_t encoded;
    };
    // Rows 0 to 9 come in pairs, planar first and then interleaved, so an id alone does not
    // identify a descriptor. Inserting a row would shift the indexes used at the end of the test.
    const Case cases[] = {
        {1, 1, 0, 0, 0}, {1, 1, 0, 1, 0}, {2, 1, 0, 0, 0}, {2, 1, 0, 1, 0}, {3, 2, 1, 0, 0}, {3, 2, 1, 1, 0},
        {4, 2, 1, 0, 0}, {4, 2, 1, 1, 0}, {5, 4, 2, 0, 0}, {5, 4, 2, 1, 0}, {6, 1, 0, 0, 1}, {0, 0, 0, 0, 0},
    };
    int32_t count = 0;
    const SampleFormat* all = SampleFormat::All(count);
    ASSERT_EQ(count, 12);
    for (int32_t i = 0; i < count; ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(all[i].id, c.id) << i;
        EXPECT_EQ(all[i].bytesPerSample, c.bytesPerSample) << i;
        EXPECT_EQ(all[i].shift, c.shift) << i;
        EXPECT_EQ(all[i].interleaved, c.interleaved) << i;
        EXPECT_EQ(all[i].encoded, c.encoded) << i;
    }
    EXPECT_EQ(&SampleFormat::PlanarFloat(), &all[8]);
    EXPECT_EQ(&SampleFormat::InterleavedSigned16(), &all[5]);
    EXPECT_EQ(&SampleFormat::EncodedBytes(), &all[10]);
    EXPECT_EQ(&SampleFormat::NoFormat(), &all[11]);
}

// One frame count moves both planes together. Each plane holds 10 floats, or 40 bytes, so after
// the second commit 6 frames fill 24 bytes and leave 16 free.
TEST(SampleBuffer, CommitThenAdvanceOfOneCountEmptiesThePlaneAndWraps)
{
    SampleBuffer buffer(10, 2, 44100, SampleFormat::PlanarFloat());
    buffer.CommitWrite(7);
    buffer.AdvanceRead(7, SampleBuffer::ZeroFirst::No);
    buffer.CommitWrite(6);
    for (uint32_t p = 0; p < 2; ++p) {
        EXPECT_EQ(buffer.FilledBytes(p), 24u);
        EXPECT_EQ(buffer.FreeBytes(p), 16u);
        EXPECT_EQ(buffer.WritePosition(p), 12u); // (7 + 6) mod 10 frames, in bytes
    }
    // The read cursor crosses the end here: 7 + 6 = 13 frames, which is frame 3 or byte 12. It now
    // equals the write position, and the fill count tells this empty state from a full one.
    buffer.AdvanceRead(6, SampleBuffer::ZeroFirst::No);
    for (uint32_t p = 0; p < 2; ++p) {
        EXPECT_EQ(buffer.FilledBytes(p), 0u);
        EXPECT_EQ(buffer.FreeBytes(p), 40u);
        EXPECT_EQ(buffer.ReadPosition(p), 12u);
        EXPECT_EQ(buffer.FilledBytes(p) + buffer.FreeBytes(p), buffer.CapacityBytes());
    }
    EXPECT_EQ(buffer.GetReadIndex(1), 3u);
}

TEST(SampleBuffer, AdvanceReadZeroesAcrossTheWrapAndNothingElse)
{
    SampleBuffer buffer(8, 1, 44100, SampleFormat::PlanarFloat());
    float* samples = buffer.GetFloatPlane(0).data;
    buffer.CommitWrite(6);
    buffer.AdvanceRead(6, SampleBuffer::ZeroFirst::No);
    // Filled only after the first advance, with no zero among the values, so that a cleared frame
    // can come only from the second advance. Frames 2 to 5 must keep 3 to 6.
    for (int i = 0; i < 8; ++i)
        samples[i] = float(i + 1);
    buffer.CommitWrite(4);
    buffer.AdvanceRead(4, SampleBuffer::ZeroFirst::Yes); // frames 6, 7, 0, 1
    const float expected[8] = {0, 0, 3, 4, 5, 6, 0, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(samples[i], expected[i]) << i;
}

// An interleaved buffer keeps both channels in plane 0, so 4 stereo frames are 8 values. Consuming
// 3 frames must clear 3 * 2 = 6 of them, not 3.
TEST(SampleBuffer, InterleavedZeroingCoversEveryChannelOfTheFrames)
{
    SampleBuffer buffer(4, 2, 44100, SampleFormat::InterleavedSigned16());
    int16_t* samples = buffer.GetInt16Plane(0).data;
    ASSERT_EQ(buffer.GetInt16Plane(0).count, 8u);
    for (int i = 0; i < 8; ++i)
        samples[i] = int16_t(100 + i);
    buffer.CommitWrite(4);
    buffer.AdvanceRead(3, SampleBuffer::ZeroFirst::Yes);
    const int16_t expected[8] = {0, 0, 0, 0, 0, 0, 106, 107};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(samples[i], expected[i]) << i;
    // The read index counts values, not frames: 3 frames of 2 channels put it at 6. Availability
    // stays in frames and can be asked for channel 1 although only one plane is used.
    EXPECT_EQ(buffer.GetReadIndex(0), 6u);
    EXPECT_EQ(buffer.GetAvailableFrames(1), 1u);
}

// Offsets are in frames from the read cursor and wrap at the capacity. The interleaved cursor is
// at frame 3, so its left sample is s[3 * 2] = 7000. Everything committed has been consumed by
// then, so GetSample is not limited to the available frames.
TEST(SampleBuffer, GetSampleOfEachLayoutAndOfMissingChannels)
{
    SampleBuffer interleaved(4, 2, 44100, SampleFormat::InterleavedSigned16());
    int16_t* s = interleaved.GetInt16Plane(0).data;
    for (int i = 0; i < 8; ++i)
        s[i] = int16_t((i + 1) * 1000);
    interleaved.CommitWrite(3);
    interleaved.AdvanceRead(3, SampleBuffer::ZeroFirst::No);

    SampleBuffer planar(4, 2, 44100, SampleFormat::PlanarFloat());
    for (uint32_t c = 0; c < 2; ++c) {
        // The tens digit is the channel and the units digit the frame, so a wrong result shows
        // which of the two was mistaken.
        for (int i = 0; i < 4; ++i)
            planar.GetFloatPlane(c).data[i] = float(c * 10 + i);
    }
    planar.CommitWrite(2);
    planar.AdvanceRead(2, SampleBuffer::ZeroFirst::No);

    SampleBuffer encoded(4, 1, 44100, SampleFormat::EncodedBytes());
    // A nonzero byte, so the expected 0 must come from the format being encoded and not from empty
    // storage.
    encoded.PlaneBytes(0)[0] = 0x7f;

    struct Case {
        const SampleBuffer* buffer;
        uint32_t channel;
        uint32_t offset;
        bool normalise;
        float expected;
    };
    const Case cases[] = {
        {&interleaved, 0, 0, false, 7000.0f},           // frame 3, left
        {&interleaved, 1, 0, false, 8000.0f},           // frame 3, right
        {&interleaved, 1, 1, false, 2000.0f},           // wraps to frame 0
        {&interleaved, 0, 2, true, 3000.0f / 32767.0f}, // frame 1, normalised
        {&interleaved, 2, 0, false, 0.0f},              // no such channel
        {&planar, 0, 0, false, 2.0f},
        {&planar, 1, 3, false, 11.0f},                  // (2 + 3) mod 4
        {&planar, 5, 0, false, 0.0f},
        {&encoded, 0, 0, false, 0.0f},                  // compressed bytes are no samples
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(c.buffer->GetSample(c.channel, c.offset, c.normalise), c.expected)
            << c.channel << " " << c.offset;
    EXPECT_EQ(planar.GetAvailableFrames(2), 0u);
}

// Both buffers get the same history and differ only in the complete flag. An open buffer loses its
// samples and both positions; a complete one keeps its samples and its write position.
TEST(SampleBuffer, ClearResetsOnlyTheReadSideOfACompleteBuffer)
{
    SampleBuffer open(8, 1, 44100, SampleFormat::PlanarFloat());
    SampleBuffer complete(8, 1, 44100, SampleFormat::PlanarFloat());
    for (SampleBuffer* b : {&open, &complete}) {
        b->GetFloatPlane(0).data[2] = 5.0f;
        b->CommitWrite(5);
        b->AdvanceRead(2, SampleBuffer::ZeroFirst::No);
    }
    complete.SetComplete(true);
    open.Clear();
    complete.Clear();
    EXPECT_EQ(open.ReadPosition(0), 0u);
    EXPECT_EQ(open.WritePosition(0), 0u);
    EXPECT_EQ(open.FreeBytes(0), 32u);
    EXPECT_EQ(open.GetFloatPlane(0).data[2], 0.0f);
    EXPECT_EQ(complete.ReadPosition(0), 0u);
    // The fill level is 0 although the read position is 0 and the write position 20 bytes, so it
    // cannot be computed from the difference of the two.
    EXPECT_EQ(complete.FilledBytes(0), 0u);
    EXPECT_EQ(complete.WritePosition(0), 20u);
    EXPECT_EQ(complete.GetFloatPlane(0).data[2], 5.0f);
}

// The limit is applied silently at construction: asking for 6 planar channels gives 2, and the
// count must be read back from the buffer.
TEST(SampleBuffer, PlanarBuffersKeepTwoChannelsAtMost)
{
    SampleBuffer wide(16, 6, 44100, SampleFormat::PlanarFloat());
    EXPECT_EQ(wide.GetChannelCount(), 2u);
    EXPECT_FALSE(wide.HasChannel(2));
    wide.CommitWrite(3);
    EXPECT_EQ(wide.GetAvailableFrames(1), 3u);
}

// The scale is a fraction of 256, and each step truncates. For 300 the buffer gives 44100 * 300 /
// 256 = 51679, and the reader's second step gives 51679 * 300 / 256 = 60561. The reader is checked
// after the buffer has been rescaled too, so the buffer's new rate must not reach it.
TEST(SampleBuffer, RateScaleOfBufferAndReader)
{
    struct Case {
        uint32_t scale;
        uint32_t bufferRate; // from the nominal rate 44100, never below scale 1
        uint32_t readerTwice; // a reader applies the scale twice, from its own rate
    };
    const Case cases[] = {
        {256, 44100, 44100},
        {128, 22050, 11025},
        {512, 88200, 176400},
        {1, 172, 0},   // 44100 / 256 truncated; the reader's 172 * 1 / 256 truncates to 0
        {0, 172, 0},   // a buffer treats 0 as 1; a reader stops
        {300, 51679, 60561},
    };
    for (const Case& c : cases) {
        auto buffer = std::make_shared<SampleBuffer>(4, 1, 44100, SampleFormat::PlanarFloat());
        SampleBufferReader reader(buffer);
        EXPECT_TRUE(reader.SetRateScale(c.scale));
        EXPECT_TRUE(reader.SetRateScale(c.scale));
        EXPECT_TRUE(buffer->SetRateScale(c.scale));
        EXPECT_TRUE(buffer->SetRateScale(c.scale)); // from the nominal rate each time
        EXPECT_EQ(buffer->GetRate(), c.bufferRate) << c.scale;
        EXPECT_EQ(reader.GetRate(), c.readerTwice) << c.scale;
    }
}

// Advancing one reader must not move the other or the buffer. With 6 frames committed, b at frame
// 4 has 2 left, and its sample at offset 1 is frame 5, while a still sees all 6.
TEST(SampleBufferReader, ReadsTheSharedBufferAtItsOwnPosition)
{
    auto buffer = std::make_shared<SampleBuffer>(8, 2, 22050, SampleFormat::PlanarFloat());
    for (int i = 0; i < 8; ++i)
        buffer->GetFloatPlane(1).data[i] = float(i);
    buffer->CommitWrite(6);
    SampleBufferReader a(buffer);
    SampleBufferReader b(buffer);
    b.Advance(4);
    EXPECT_EQ(a.GetAvailableFrames(0), 6u);
    EXPECT_EQ(b.GetAvailableFrames(1), 2u);
    EXPECT_EQ(b.GetReadIndex(1), 4u);
    EXPECT_EQ(b.GetSample(1, 1, false), 5.0f);
    EXPECT_EQ(a.GetRate(), 22050u);
    EXPECT_EQ(b.GetCapacityFrames(), 8u);
    b.Advance(3); // past what is committed: nothing is available rather than a wrapped count
    EXPECT_EQ(b.GetAvailableFrames(0), 0u);
}

// The cases of the independent model: each gives inputs, counts and the destination channel.
struct MixCase {
    // Values stay as text under their key and are converted on request. A missing key throws from
    // at(), so an incomplete case cannot pass as zeros.
    std::map<std::string, std::string> field;
    uint32_t read = 0;
    uint32_t written = 0;
    std::vector<float> samples;

    double Number(const char* name) const { return std::stod(field.at(name)); }
    uint32_t Count(const char* name) const { return uint32_t(std::stoul(field.at(name))); }
};

// A "case" line opens an entry with a name and key-value pairs, and the "expect" and "samples"
// lines after it fill in the latest entry. Those lines are ignored before the first case. A file
// that cannot be opened yields an empty list, so the caller has to check the size.
std::vector<MixCase> LoadMixCases()
{
    std::ifstream in(std::string(KILN_MIX_REFERENCE) + "/cases.txt");
    std::vector<MixCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string head;
        words >> head;
        if (head == "case") {
            MixCase c;
            std::string key, value;
            words >> value;
            c.field["name"] = value;
            while (words >> key >> value)
                c.field[key] = value;
            cases.push_back(c);
        } else if (head == "expect" && !cases.empty()) {
            std::string word;
            // The two words before the numbers are labels, read only to be skipped, so the order
            // is fixed: read count first, then written count.
            words >> word >> cases.back().read >> word >> cases.back().written;
        } else if (head == "samples" && !cases.empty()) {
            float v;
            while (words >> v)
                cases.back().samples.push_back(v);
        }
    }
    return cases;
}

// Gives a repeatable value from -1 to 1 that differs between neighbouring frames and between the
// channels. For k = 3 and c = 1, (111 + 11) % 101 = 21, and 21 / 50 - 1 = -0.58. The expected
// samples in the file depend on this formula, so the two must change together.
float ModelSourceSample(uint32_t k, uint32_t c)
{
    return float((k * 37 + c * 11) % 101) / 50.0f - 1.0f;
}

TEST(SampleBuffer, MixFromMatchesTheIndependentModel)
{
    std::vector<MixCase> cases = LoadMixCases();
    // Guards against a missing or shortened reference file, with which the loop below would pass
    // having compared little or nothing.
    ASSERT_GE(cases.size(), 15u);
    for (const MixCase& c : cases) {
        SCOPED_TRACE(c.field.at("name"));
        const uint32_t srcCapacity = c.Count("srcCapacity");
        const uint32_t dstCapacity = c.Count("dstCapacity");
        SampleBuffer source(srcCapacity, c.Count("srcChannels"), c.Count("srcRate"), SampleFormat::PlanarFloat());
        // Committing and consuming srcRead frames places both cursors there; the next commit then
        // leaves srcFilled frames readable from that point.
        source.CommitWrite(c.Count("srcRead"));
        source.AdvanceRead(c.Count("srcRead"), SampleBuffer::ZeroFirst::No);
        source.CommitWrite(c.Count("srcFilled"));
        for (uint32_t ch = 0; ch < source.GetChannelCount(); ++ch) {
            for (uint32_t k = 0; k < srcCapacity; ++k)
                source.GetFloatPlane(ch).data[k] = ModelSourceSample(k, ch);
        }
        SampleBuffer dest(dstCapacity, 2, c.Count("dstRate"), SampleFormat::PlanarFloat());
        // The destination's read cursor ends at dstWrite, and mixing starts from a write position
        // dstFilled frames further on, modulo the capacity.
        dest.CommitWrite(c.Count("dstWrite"));
        dest.AdvanceRead(c.Count("dstWrite"), SampleBuffer::ZeroFirst::No);
        dest.CommitWrite(c.Count("dstFilled"));
        dest.SetComplete(c.Count("complete") != 0);
        const uint32_t dstChannel = c.Count("dstChannel");
        // Both planes start at a nonzero level, so a stray write or clear shows up. The whole
        // capacity is compared later, including frames outside the written range.
        for (uint32_t ch = 0; ch < 2; ++ch) {
            for (uint32_t k = 0; k < dstCapacity; ++k)
                dest.GetFloatPlane(ch).data[k] = 0.25f;
        }
        uint32_t read = 0;
        uint32_t written = 0;
        dest.MixFrom(source, c.Count("srcChannel"), dstChannel, read, written, float(c.Number("gain")),
                     float(c.Number("pan")), c.Count("silent") != 0);
        EXPECT_EQ(read, c.read);
        EXPECT_EQ(written, c.written);
        ASSERT_EQ(c.samples.size(), dstCapacity);
        for (uint32_t k = 0; k < dstCapacity; ++k)
            EXPECT_NEAR(dest.GetFloatPlane(dstChannel).data[k], c.samples[k], 2e-6) << "sample " << k;
        // The other channel is never touched.
        for (uint32_t k = 0; k < dstCapacity; ++k)
            EXPECT_EQ(dest.GetFloatPlane(1 - dstChannel).data[k], 0.25f);
        // Positions are the caller's to move.
        EXPECT_EQ(dest.FilledBytes(0), c.Count("dstFilled") * 4);
        EXPECT_EQ(source.FilledBytes(0), c.Count("srcFilled") * 4);
    }
}

// Each MixFrom call fills one destination channel, so the mono source is mixed twice. At pan 0
// both gains are the square root of one half, and their squares add up to 1.
TEST(SampleBuffer, CentrePanIsEqualPowerOnBothSides)
{
    SampleBuffer source(4, 1, 44100, SampleFormat::PlanarFloat());
    source.GetFloatPlane(0).data[0] = 1.0f;
    source.CommitWrite(1);
    SampleBuffer dest(4, 2, 44100, SampleFormat::PlanarFloat());
    for (uint32_t ch = 0; ch < 2; ++ch) {
        uint32_t read = 0, written = 0;
        dest.MixFrom(source, 0, ch, read, written, 1.0f, 0.0f, false);
        EXPECT_NEAR(dest.GetFloatPlane(ch).data[0], 0.70710678f, 1e-6);
    }
}

// A scale of 0 leaves the reader at rate 0 while 16 frames are still committed and the first is
// nonzero. Silence and zero counts must therefore come from the rate, not from a lack of data.
TEST(SampleBuffer, AReaderScaledToRateZeroMixesAndReadsNothing)
{
    auto buffer = std::make_shared<SampleBuffer>(16, 1, 44100, SampleFormat::PlanarFloat());
    buffer->GetFloatPlane(0).data[0] = 1.0f;
    buffer->CommitWrite(16);
    SampleBufferReader reader(buffer);
    reader.SetRateScale(0);
    ASSERT_EQ(reader.GetRate(), 0u);
    SampleBuffer dest(16, 2, 44100, SampleFormat::PlanarFloat());
    uint32_t read = 0, written = 0;
    dest.MixFrom(reader, 0, 0, read, written, 1.0f, -1.0f, false);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(dest.GetFloatPlane(0).data[0], 0.0f);
}

} // namespace
} // namespace hvn
