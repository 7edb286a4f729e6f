/*
 * Checks the exact bytes of the messages exchanged with a decoder, then the pool that hands out
 * message blocks. Messages are encoded into heap buffers and compared with bytes written out by
 * hand, and a frames result is also decoded back into samples. The pool is a shared instance, so
 * its test measures from the counts it finds and returns its blocks before the last check.
 */
#include "audio/engine/DecoderMessages.h"
#include "audio/engine/StreamMessagePool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace hvn {
namespace {

std::vector<uint8_t> BytesOf(const PacketBuffer& buffer)
{
    return std::vector<uint8_t>(buffer.Data(), buffer.Data() + buffer.Length());
}

// Copies each float as it lies in memory, so the expected samples follow the machine's byte order,
// unlike the header's integers, which are written high byte first.
std::vector<uint8_t> FloatBytes(std::initializer_list<float> values)
{
    std::vector<uint8_t> out;
    for (float v : values) {
        uint8_t raw[4];
        std::memcpy(raw, &v, 4);
        out.insert(out.end(), raw, raw + 4);
    }
    return out;
}

TEST(DecoderMessages, ResultsHaveTheirExactBytes)
{
    PacketBuffer consumed(ConsumedResult::kSize, ByteArray::Storage::Heap);
    ConsumedResult{0x0102a0ffu}.Encode(consumed);
    EXPECT_EQ(BytesOf(consumed), (std::vector<uint8_t>{2, 0x01, 0x02, 0xa0, 0xff}));

    const float left[] = {0.5f, -1.0f, 0.25f};
    const float right[] = {0.125f, 2.0f, -0.75f};
    const float* planes[] = {left, right};
    FramesResult result;
    result.bytesConsumed = 300;
    result.frames = 3;
    result.channels = 2;
    result.sampleRate = 44100;
    PacketBuffer frames(FramesResult::EncodedSize(3, 2), ByteArray::Storage::Heap);
    result.Encode(frames, planes);
    // The header is the kind 20, the bytes consumed (300 = 1 * 256 + 44), 3 frames, 2 channels in
    // one byte, the rate 44100 = 0xac44, and two zero bytes that bring it to 16. The samples
    // follow interleaved, though they were passed as separate planes.
    std::vector<uint8_t> expected = {20, 0, 0, 1, 44, 0, 0, 0, 3, 2, 0, 0, 0xac, 0x44, 0, 0};
    std::vector<uint8_t> samples = FloatBytes({0.5f, 0.125f, -1.0f, 2.0f, 0.25f, -0.75f});
    expected.insert(expected.end(), samples.begin(), samples.end());
    EXPECT_EQ(BytesOf(frames), expected);
    EXPECT_EQ(frames.Length(), 16u + 4u * 3u * 2u);

    FramesResult decoded;
    frames.SetPosition(0);
    ASSERT_TRUE(decoded.Decode(frames));
    EXPECT_EQ(decoded.bytesConsumed, 300u);
    EXPECT_EQ(decoded.frames, 3u);
    EXPECT_EQ(decoded.channels, 2u);
    EXPECT_EQ(decoded.sampleRate, 44100u);
    EXPECT_EQ(decoded.Sample(1, 1), 2.0f);
    // The arguments are frame, then channel: frame 2 of channel 0 is interleaved value 2 * 2 + 0 =
    // 4, the 0.25 of the left plane.
    EXPECT_EQ(decoded.Sample(2, 0), 0.25f);

    PacketBuffer input(StreamInput::EncodedSize(3), ByteArray::Storage::Heap);
    const uint8_t compressed[] = {7, 8, 9};
    StreamInput{StreamInput::kAppend, compressed, 3}.Encode(input);
    EXPECT_EQ(BytesOf(input), (std::vector<uint8_t>{10, 7, 8, 9}));
}

TEST(StreamMessagePool, BlocksBeyondThePoolComeFromTheHeapAndPooledOnesReturn)
{
    StreamMessagePool& pool = StreamMessagePool::Results();
    const size_t inUse = pool.InUse();
    const uint64_t heapBefore = pool.HeapBlocksMade();
    std::vector<std::shared_ptr<StreamMessage>> held;
    // Starts at the number already in use so that the loop takes exactly the free blocks and
    // leaves the pool full.
    for (size_t i = inUse; i < StreamMessagePool::kResultBlocks; ++i) {
        held.push_back(pool.Take(16));
        ASSERT_TRUE(pool.Owns(held.back().get())) << i;
    }
    EXPECT_EQ(pool.InUse(), StreamMessagePool::kResultBlocks);
    EXPECT_EQ(pool.HeapBlocksMade(), heapBefore);
    // The 2049th block.
    std::shared_ptr<StreamMessage> extra = pool.Take(16);
    EXPECT_FALSE(pool.Owns(extra.get()));
    EXPECT_EQ(pool.HeapBlocksMade(), heapBefore + 1);
    EXPECT_EQ(extra->Length(), 16u);
    // Dropping a pooled block frees its bytes and its index serves the next taker.
    StreamMessage* returned = held.back().get();
    held.pop_back();
    EXPECT_EQ(returned->Length(), 0u);
    std::shared_ptr<StreamMessage> again = pool.Take(40);
    EXPECT_EQ(again.get(), returned);
    EXPECT_EQ(again->Length(), 40u);
    held.clear();
    again.reset();
    // The heap block is still held here, so it does not count as in use.
    EXPECT_EQ(pool.InUse(), inUse);
}

} // namespace
} // namespace hvn
