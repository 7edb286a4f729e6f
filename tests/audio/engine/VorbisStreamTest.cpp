/*
 * Checks VorbisStream on one thread by feeding it Ogg bytes and inspecting the results it hands
 * back. DrivenStream encodes bytes as a StreamInput, passes the message to OnMessage and keeps
 * what the result hook delivers. A test sends an open, then perhaps appends, calls Decode on the
 * stream itself, and last calls Collect, which adds up and clears the kept results. The tests
 * compare the audio with oggdec's output and the synthesised tone, and hold the stream to its byte
 * accounting, because a feeder sends the next piece by the bytes reported consumed.
 */
#include "audio/engine/DecoderMessages.h"
#include "audio/engine/StreamMessagePool.h"
#include "audio/engine/VorbisStream.h"

#include "audio/engine/SoundFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace hvn {
namespace {

// Drives a stream without its thread: messages go straight to its handler and results are kept.
class DrivenStream {
public:
    // Totals of one Collect call, not of the stream's whole life. Channels, rate and planes stay
    // zero or empty when no frames result arrived, so a test that indexes planes must first know
    // there was audio.
    struct Decoded {
        uint32_t channels = 0;
        uint32_t rate = 0;
        std::vector<std::vector<float>> planes;
        uint64_t consumed = 0;
        int frameResults = 0;
        int consumedResults = 0;
        int malformed = 0;
        std::vector<uint32_t> generations;

        // The first plane speaks for all of them: Collect adds one sample to every plane per
        // frame, so their lengths agree.
        [[nodiscard]] size_t Frames() const { return planes.empty() ? 0 : planes[0].size(); }
    };

    // The hook captures this, so the object has to stay at its address for as long as its stream
    // can produce results.
    DrivenStream()
    {
        stream->SetResultHook([this](std::shared_ptr<StreamMessage> message) { results.push_back(std::move(message)); });
    }

    // Follows the path of a real input message, minus the thread: a pooled message is sized for
    // the payload, encoded, stamped with a generation and handled before the call returns.
    // Decoding is a separate step, so several sends can be queued before one Decode.
    void Send(uint8_t kind, const uint8_t* bytes, size_t length, uint32_t generation = 1)
    {
        auto message = StreamMessagePool::Inputs().Take(StreamInput::EncodedSize(length));
        StreamInput{kind, bytes, length}.Encode(*message);
        message->generation = generation;
        // Encoding leaves the position behind the written bytes; the handler has to start reading
        // at the first one.
        message->SetPosition(0);
        stream->OnMessage(*message);
    }
    void Open(const std::vector<uint8_t>& bytes, size_t offset, size_t length, uint32_t generation = 1)
    {
        Send(StreamInput::kOpen, bytes.data() + offset, length, generation);
    }
    // Carries generation 1, the default of Open. A test that opens with another generation and
    // then appends has to use Send to keep the two equal.
    void Append(const std::vector<uint8_t>& bytes, size_t offset, size_t length)
    {
        Send(StreamInput::kAppend, bytes.data() + offset, length);
    }

    // Drains the results, so a second call sees only what arrived in between. A caller that wants
    // totals over several steps has to add them up itself, as the piecewise test does.
    Decoded Collect()
    {
        Decoded out;
        for (auto& message : results) {
            // Noted before the message is decoded, so even a malformed result leaves its
            // generation behind.
            out.generations.push_back(message->generation);
            message->SetPosition(0);
            uint8_t kind = PeekMessageKind(*message);
            if (kind == ConsumedResult::kKind) {
                ConsumedResult result;
                if (!result.Decode(*message)) {
                    ++out.malformed;
                    continue;
                }
                out.consumed += result.bytesConsumed;
                ++out.consumedResults;
            } else if (kind == FramesResult::kKind) {
                FramesResult result;
                if (!result.Decode(*message)) {
                    ++out.malformed;
                    continue;
                }
                out.consumed += result.bytesConsumed;
                ++out.frameResults;
                out.channels = result.channels;
                out.rate = result.sampleRate;
                // With an unchanged channel count this keeps the samples gathered so far, and the
                // loop below appends to them. Two stereo results of 128 and 576 frames give two
                // planes of 704 samples.
                out.planes.resize(result.channels);
                for (uint32_t j = 0; j < result.frames; ++j) {
                    for (uint32_t c = 0; c < result.channels; ++c)
                        out.planes[c].push_back(result.Sample(j, c));
                }
            } else {
                // A kind that is neither frames nor consumed counts as malformed, so the tests
                // expecting zero also catch an unexpected result kind.
                ++out.malformed;
            }
        }
        results.clear();
        return out;
    }

    std::shared_ptr<VorbisStream> stream = std::make_shared<VorbisStream>();
    std::vector<std::shared_ptr<StreamMessage>> results;
};

// Bytes of the leading pages that hold the three header packets.
size_t HeaderBytes(const std::vector<uint8_t>& file)
{
    // An Ogg page is a 27-byte header whose last byte gives the number of segments, a table with
    // one length byte per segment, and then the data. The walk goes page by page, so the answer
    // falls on a page boundary.
    size_t position = 0;
    int packets = 0;
    while (position + 27 <= file.size() && packets < 3) {
        uint8_t segments = file[position + 26];
        size_t length = 27 + segments;
        for (uint8_t i = 0; i < segments; ++i) {
            length += file[position + 27 + i];
            // A segment shorter than 255 bytes ends a packet. A 600-byte packet has the lengths
            // 255, 255 and 90: all three add to the page length, but only the 90 counts a packet.
            packets += file[position + 27 + i] < 255;
        }
        position += length;
    }
    return position;
}

// The synthesised samples of one channel of a fixture, as floats.
std::vector<float> Synthesised(const test::SoundFixture& sound, uint32_t channel)
{
    std::vector<int16_t> wav = test::ReadSigned16(sound.Path(".wav"), 44);
    std::vector<float> out;
    // Interleaved samples: channel 1 of a stereo file takes indices 1, 3, 5 and so on. Dividing by
    // 32767 puts them on the decoder's float scale, so the two can be subtracted directly.
    for (size_t i = channel; i < wav.size(); i += sound.channels)
        out.push_back(float(wav[i]) / 32767.0f);
    return out;
}

TEST(VorbisStream, EachFixtureDecodedWholeMatchesOggdecAndTheTone)
{
    std::vector<test::SoundFixture> sounds = test::LoadSoundFixtures();
    ASSERT_EQ(sounds.size(), 4u);
    for (const test::SoundFixture& sound : sounds) {
        SCOPED_TRACE(sound.name);
        std::vector<uint8_t> file = test::ReadBytes(sound.Path(".ogg"));
        ASSERT_EQ(file.size(), sound.fileBytes);
        DrivenStream driven;
        driven.Open(file, 0, file.size());
        driven.stream->Decode();
        DrivenStream::Decoded decoded = driven.Collect();
        EXPECT_EQ(decoded.malformed, 0);
        EXPECT_EQ(decoded.channels, sound.channels);
        EXPECT_EQ(decoded.rate, sound.rate);
        EXPECT_EQ(decoded.consumed, file.size());
        // Push mode does not trim the last page to its granule position: at most one block more.
        ASSERT_GE(decoded.Frames(), sound.referenceFrames);
        EXPECT_LE(decoded.Frames(), sound.referenceFrames + 2048u);

        std::vector<int16_t> reference = test::ReadSigned16(sound.Path(".ref"));
        for (uint32_t c = 0; c < sound.channels; ++c) {
            SCOPED_TRACE(c);
            // Within two 16-bit steps of oggdec everywhere (its output is rounded to 16 bits).
            double worst = 0;
            // The frame count asserted above keeps j inside the decoded plane. The reference is
            // interleaved, so frame 3 of channel 1 in a stereo file is sample 7.
            for (size_t j = 0; j < sound.referenceFrames; ++j)
                worst = std::max(worst, std::fabs(double(decoded.planes[c][j]) * 32767.0 - reference[j * sound.channels + c]));
            EXPECT_LE(worst, 2.0);
            // Within the codec's loss of what was encoded.
            std::vector<float> original = Synthesised(sound, c);
            std::vector<float> difference;
            // Cut to the length of the original, since the decoded plane may run on past the end
            // of the sound.
            std::vector<float> heard(decoded.planes[c].begin(), decoded.planes[c].begin() + long(original.size()));
            for (size_t j = 0; j < original.size(); ++j)
                difference.push_back(heard[j] - original[j]);
            // The difference is taken sample by sample, so it also catches a shift in time, which
            // the level and frequency checks below would let through. A sine of amplitude 0.5 has
            // an RMS of about 0.354, which allows a difference of about 0.0177.
            EXPECT_LT(test::Rms(difference), 0.05 * test::Rms(original));
            EXPECT_NEAR(test::Rms(heard), test::Rms(original), 0.02);
            // Only a channel with a positive frequency is measured. The tolerance scales with it:
            // 440 Hz may read as 435.6 to 444.4.
            if (sound.frequencies[c] > 0) {
                EXPECT_NEAR(test::ZeroCrossingFrequency(heard, sound.rate), sound.frequencies[c],
                            sound.frequencies[c] * 0.01);
            }
        }
    }
}

// Pieces are contiguous parts of one stream: decoded piece by piece, each fed once the previous
// one is consumed (as a mixer channel feeds them), they give exactly what the whole file gives.
TEST(VorbisStream, PiecesDecodeLikeTheWholeFile)
{
    for (const test::SoundFixture& sound : test::LoadSoundFixtures()) {
        SCOPED_TRACE(sound.name);
        std::vector<uint8_t> file = test::ReadBytes(sound.Path(".ogg"));
        DrivenStream whole;
        whole.Open(file, 0, file.size());
        whole.stream->Decode();
        DrivenStream::Decoded expected = whole.Collect();

        DrivenStream driven;
        uint64_t fed = 0;
        uint64_t consumed = 0;
        uint32_t packets = 0;
        std::vector<std::vector<float>> planes(sound.channels);
        for (size_t p = 0; p < sound.pieces.size(); ++p) {
            const test::SoundPiece& piece = sound.pieces[p];
            if (p == 0)
                driven.Open(file, piece.offset, piece.length);
            else
                driven.Append(file, piece.offset, piece.length);
            fed += piece.length;
            packets += piece.packets;
            driven.stream->Decode();
            // Collect starts from zero each time, so bytes and samples are added to the running
            // totals here.
            DrivenStream::Decoded step = driven.Collect();
            consumed += step.consumed;
            // Every byte fed is reported consumed before the next piece goes.
            EXPECT_EQ(consumed, fed) << "piece " << p;
            EXPECT_EQ(driven.stream->QueuedPieces(), 0u);
            // A step that gave no audio has no planes at all, hence the bound on the step's own
            // count.
            for (uint32_t c = 0; c < step.planes.size() && c < sound.channels; ++c)
                planes[c].insert(planes[c].end(), step.planes[c].begin(), step.planes[c].end());
        }
        EXPECT_EQ(consumed, file.size());
        // Lengths first, then exact float equality: cutting the stream into pieces may not change
        // a single sample.
        ASSERT_EQ(planes[0].size(), expected.Frames());
        for (uint32_t c = 0; c < sound.channels; ++c)
            EXPECT_EQ(planes[c], expected.planes[c]);
        // The builder's packet counts: three header packets and the audio packets, one Vorbis
        // frame result per audio packet after the first.
        EXPECT_EQ(size_t(expected.frameResults), size_t(packets) - 4);
    }
}

TEST(VorbisStream, AStreamAppendedAgainFromItsStartPlaysAgain)
{
    const test::SoundFixture sound = test::LoadSoundFixtures()[1];
    std::vector<uint8_t> file = test::ReadBytes(sound.Path(".ogg"));
    DrivenStream driven;
    driven.Open(file, 0, file.size());
    driven.stream->Decode();
    DrivenStream::Decoded first = driven.Collect();
    // Both pieces are queued before a single Decode, and the headers come round again in
    // mid-stream. Equal planes below mean that nothing from the end of the first pass is mixed
    // into the second.
    driven.Append(file, 0, sound.pieces[0].length);
    driven.Append(file, sound.pieces[0].length, file.size() - sound.pieces[0].length);
    driven.stream->Decode();
    DrivenStream::Decoded again = driven.Collect();
    EXPECT_EQ(again.consumed, file.size());
    EXPECT_EQ(again.Frames(), first.Frames());
    EXPECT_EQ(again.planes, first.planes);
}

TEST(VorbisStream, TheFirstResultCountsTheHeaderBytes)
{
    const test::SoundFixture sound = test::LoadSoundFixtures()[0];
    std::vector<uint8_t> file = test::ReadBytes(sound.Path(".ogg"));
    const size_t headers = HeaderBytes(file);
    ASSERT_GT(headers, 0u);
    // The first piece must hold audio beyond the headers, or there would be no later bytes for the
    // first result to count.
    ASSERT_LT(headers, sound.pieces[0].length);
    DrivenStream driven;
    driven.Open(file, 0, sound.pieces[0].length);
    driven.stream->Decode();
    ASSERT_FALSE(driven.results.empty());
    auto& first = *driven.results.front();
    first.SetPosition(0);
    ConsumedResult consumed;
    FramesResult frames;
    uint32_t count = 0;
    // Either kind may come first; both carry a consumed count, and that is all this check needs.
    if (PeekMessageKind(first) == FramesResult::kKind) {
        ASSERT_TRUE(frames.Decode(first));
        count = frames.bytesConsumed;
    } else {
        ASSERT_TRUE(consumed.Decode(first));
        count = consumed.bytesConsumed;
    }
    EXPECT_GT(count, headers);

    // Headers alone give no audio: their bytes come back as one kind 2 result.
    DrivenStream headersOnly;
    headersOnly.Open(file, 0, headers);
    headersOnly.stream->Decode();
    DrivenStream::Decoded decoded = headersOnly.Collect();
    EXPECT_EQ(decoded.frameResults, 0);
    EXPECT_EQ(decoded.consumedResults, 1);
    EXPECT_EQ(decoded.consumed, headers);
}

TEST(VorbisStream, OpensAppendsAndOtherKinds)
{
    const test::SoundFixture sound = test::LoadSoundFixtures()[1];
    std::vector<uint8_t> file = test::ReadBytes(sound.Path(".ogg"));
    const test::SoundFixture other = test::LoadSoundFixtures()[2];
    std::vector<uint8_t> otherFile = test::ReadBytes(other.Path(".ogg"));

    // An append after a failed open is ignored.
    DrivenStream failed;
    // One repeated byte can never contain the "OggS" mark that begins a page, so the open finds no
    // stream.
    std::vector<uint8_t> noise(3000, 0x5a);
    failed.Open(noise, 0, noise.size());
    EXPECT_FALSE(failed.stream->HasDecoder());
    failed.Append(file, 0, file.size());
    failed.stream->Decode();
    EXPECT_TRUE(failed.results.empty());

    // A second open discards what was left of the first stream.
    DrivenStream reopened;
    reopened.Open(file, 0, file.size(), 1);
    // Sent before any Decode, so the first stream is still queued in full when the second replaces
    // it.
    reopened.Open(otherFile, 0, otherFile.size(), 2);
    reopened.stream->Decode();
    DrivenStream::Decoded decoded = reopened.Collect();
    EXPECT_EQ(decoded.channels, other.channels);
    EXPECT_EQ(decoded.rate, other.rate);
    EXPECT_EQ(decoded.consumed, otherFile.size());
    // An exact match, unlike the range allowed in the whole-file test: it holds for this fixture,
    // so swapping in another sound may need the looser bound.
    EXPECT_EQ(decoded.Frames(), other.referenceFrames);
    for (uint32_t generation : decoded.generations)
        EXPECT_EQ(generation, 2u);

    // Other kinds change nothing.
    DrivenStream kinds;
    kinds.Open(file, 0, sound.pieces[0].length);
    kinds.Send(7, file.data(), file.size());
    kinds.Send(20, file.data(), file.size());
    // Had either message been taken as an append, two or more pieces would be queued.
    EXPECT_EQ(kinds.stream->QueuedPieces(), 1u);
}

TEST(VorbisStream, APieceEndingInsideAPacketIsDroppedAndReportedConsumed)
{
    const test::SoundFixture sound = test::LoadSoundFixtures()[0];
    ASSERT_GE(sound.pieces.size(), 3u);
    std::vector<uint8_t> file = test::ReadBytes(sound.Path(".ogg"));
    DrivenStream driven;
    // The first piece cut 300 bytes short: its last page never completes.
    const size_t cut = sound.pieces[0].length - 300;
    driven.Open(file, 0, cut);
    driven.stream->Decode();
    DrivenStream::Decoded first = driven.Collect();
    // The undecodable tail is counted too. A feeder that waits for all its bytes to come back
    // would otherwise never send the next piece.
    EXPECT_EQ(first.consumed, cut);
    EXPECT_EQ(driven.stream->QueuedPieces(), 0u);
    EXPECT_GT(first.Frames(), 0u);
    // The rest of the file as the next piece: decoding resynchronises on its first whole page,
    // which is skipped, and goes on after it.
    const size_t rest = file.size() - sound.pieces[1].offset;
    // Starts at the second piece, so the 300 bytes cut off are never sent and the stream meets a
    // real gap.
    driven.Append(file, sound.pieces[1].offset, rest);
    driven.stream->Decode();
    DrivenStream::Decoded next = driven.Collect();
    EXPECT_EQ(next.consumed, rest);
    EXPECT_EQ(driven.stream->QueuedPieces(), 0u);
    EXPECT_GT(next.Frames(), 0u);
}

TEST(VorbisStream, AHugeCommentLengthFailsTheOpenWithoutAskingTheHeapForIt)
{
    const test::SoundFixture sound = test::LoadSoundFixtures()[0];
    std::vector<uint8_t> file = test::ReadBytes(sound.Path(".ogg"));
    // The comment header packet: 3, "vorbis", then the vendor text's length (32-bit little-endian).
    const uint8_t marker[] = {3, 'v', 'o', 'r', 'b', 'i', 's'};
    auto at = std::search(file.begin(), file.end(), std::begin(marker), std::end(marker));
    ASSERT_NE(at, file.end());
    // Despite its name, this is the position of the length field: the start of the marker plus its
    // 7 bytes.
    size_t length = size_t(at - file.begin()) + sizeof marker;
    // Writes f0 f0 f0 7f, which reads little-endian as 0x7ff0f0f0, a vendor text of nearly 2 GiB
    // and still positive as a signed 32-bit number.
    for (int i = 0; i < 4; ++i)
        file[length + i] = i == 3 ? 0x7f : 0xf0;
    DrivenStream driven;
    driven.Open(file, 0, file.size());
    EXPECT_FALSE(driven.stream->HasDecoder());
    driven.stream->Decode();
    EXPECT_TRUE(driven.results.empty());
    // The stream still opens a sound that is whole.
    std::vector<uint8_t> whole = test::ReadBytes(sound.Path(".ogg"));
    // Uses the same object on purpose, to show that a refused open leaves the stream able to take
    // another.
    driven.Open(whole, 0, whole.size());
    EXPECT_TRUE(driven.stream->HasDecoder());
}

TEST(VorbisStream, DamagedDataNeverReadsPastItsBytes)
{
    const test::SoundFixture sound = test::LoadSoundFixtures()[1];
    std::vector<uint8_t> file = test::ReadBytes(sound.Path(".ogg"));
    std::vector<std::vector<uint8_t>> inputs;
    // An empty vector may give a null data pointer, so this input also covers an open of length
    // zero.
    inputs.push_back({});
    inputs.push_back({'O', 'g', 'g'});
    inputs.push_back(std::vector<uint8_t>(5000, 0xff));
    // The cuts fall where parsing changes state: after the fixed part of the first page header,
    // just into the second page (the first takes 58 bytes), one byte either side of the end of the
    // headers, midway, and one byte short of the end.
    for (size_t cut : {size_t(27), size_t(60), HeaderBytes(file) - 1, HeaderBytes(file) + 1, file.size() / 2, file.size() - 1})
        inputs.emplace_back(file.begin(), file.begin() + long(cut));
    for (size_t flipAt : {size_t(10), size_t(100), HeaderBytes(file) + 40, file.size() / 2, file.size() - 10}) {
        std::vector<uint8_t> damaged = file;
        // XOR with a nonzero value changes every byte it touches. The bound matters for the last
        // offset, where only 10 bytes remain.
        for (size_t i = flipAt; i < std::min(damaged.size(), flipAt + 16); ++i)
            damaged[i] ^= 0xa5;
        inputs.push_back(damaged);
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<uint8_t> input = inputs[i];
        DrivenStream driven;
        // Each input alone, then split in two pieces.
        driven.Open(input, 0, input.size());
        driven.stream->Decode();
        DrivenStream::Decoded decoded = driven.Collect();
        EXPECT_EQ(decoded.malformed, 0);
        // Without a decoder the input is dropped and no bytes are reported, so the count is
        // compared only after a successful open.
        if (driven.stream->HasDecoder()) {
            EXPECT_EQ(decoded.consumed, input.size());
        }
        // Both halves must be non-empty: the three-byte input splits into 1 and 2. The open reuses
        // the stream just driven, and if half the data is too little to open, the append is
        // ignored.
        if (input.size() > 1) {
            driven.Open(input, 0, input.size() / 2);
            driven.Append(input, input.size() / 2, input.size() - input.size() / 2);
            driven.stream->Decode();
            EXPECT_EQ(driven.Collect().malformed, 0);
        }
    }
}

} // namespace
} // namespace hvn
