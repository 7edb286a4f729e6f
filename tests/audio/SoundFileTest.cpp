/*
 * Checks how the headers of whole and streamed sound files are decoded, and which damaged files
 * are refused. Helpers build valid files in memory, and the tests then change single bytes or cut
 * the end off. Both formats have 24 fixed bytes followed by a table of 8 bytes per entry, and the
 * offsets used below follow from that.
 */
#include "audio/SoundFile.h"

#include "AudioTestSupport.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

using test::StreamedSoundFile;
using test::WholeSoundFile;

TEST(WholeSoundHeader, ReadsTheFieldsAndSkipsTheTable)
{
    std::vector<uint8_t> file = WholeSoundFile(1234, 22050, 2, 3, 10);
    WholeSoundHeader header;
    ASSERT_TRUE(header.Decode(file));
    EXPECT_EQ(header.frameCount, 1234u);
    EXPECT_EQ(header.sampleRate, 22050u);
    EXPECT_EQ(header.channelCount, 2u);
    // Three table entries put the data at 24 + 24 = 48, which leaves the 10 data bytes asked for.
    EXPECT_EQ(header.dataOffset, 24u + 8 * 3);
    EXPECT_EQ(file.size() - header.dataOffset, 10u);
}

TEST(WholeSoundHeader, RefusesDamagedHeaders)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    };
    std::vector<uint8_t> badMagic = WholeSoundFile(100, 44100, 1, 0, 8);
    badMagic[3] = 'B';
    std::vector<uint8_t> tablePastEnd = WholeSoundFile(100, 44100, 1, 2, 0);
    // Two entries and no data make 40 bytes; dropping one leaves the last entry incomplete.
    tablePastEnd.resize(tablePastEnd.size() - 1);
    std::vector<uint8_t> notOgg = WholeSoundFile(100, 44100, 1, 1, 16);
    // With one table entry the data starts at byte 32, where an Ogg page must begin with "OggS".
    notOgg[24 + 8] = 'X';
    std::vector<uint8_t> notFirstPage = WholeSoundFile(100, 44100, 1, 1, 16);
    // Byte 5 of an Ogg page header holds its flags; zero clears the one marking the first page of
    // a stream.
    notFirstPage[24 + 8 + 5] = 0;
    // The budget is 41943040 bytes at 8 bytes per stereo frame, so 5242880 frames fit exactly and
    // one more does not.
    const Case cases[] = {
        {"data that is not an Ogg stream", notOgg},
        {"data starting past the stream's first page", notFirstPage},
        {"no data", WholeSoundFile(100, 44100, 1, 0, 0)},
        {"bad magic", badMagic},
        {"table one byte past the end", tablePastEnd},
        {"frame count 0x7FFFFFFF", WholeSoundFile(0x7FFFFFFF, 44100, 1, 0, 16)},
        {"just over the budget in stereo", WholeSoundFile(41943040 / 8 + 1, 44100, 2, 0, 16)},
        {"rate 0", WholeSoundFile(100, 0, 1, 0, 16)},
        {"no channels", WholeSoundFile(100, 44100, 0, 0, 16)},
    };
    std::vector<uint8_t> hugeTable = WholeSoundFile(100, 44100, 1, 0, 16);
    // Bytes 20 to 23 hold the entry count, high byte first. Times 8, this count no longer fits in
    // 32 bits, so a size computed that narrowly could wrap and seem to fit.
    hugeTable[20] = 0x7F;
    hugeTable[21] = hugeTable[22] = hugeTable[23] = 0xFF;
    WholeSoundHeader header;
    EXPECT_FALSE(header.Decode(hugeTable)) << "n = 0x7FFFFFFF";
    for (const Case& c : cases)
        EXPECT_FALSE(header.Decode(c.file)) << c.name;
    // Exactly at the budget is allowed; a third channel is kept out of the count.
    EXPECT_TRUE(header.Decode(WholeSoundFile(41943040 / 8, 44100, 2, 0, 16)));
    // Counted with three channels this file would be over the budget; it passes because only two
    // are kept.
    ASSERT_TRUE(header.Decode(WholeSoundFile(41943040 / 8, 44100, 3, 0, 16)));
    EXPECT_EQ(header.KeptChannels(), 2u);
}

TEST(WholeSoundHeader, EveryCutOfAFileIsRefused)
{
    // Six data bytes just reach the page's flag byte, so even a file one byte short is refused.
    const std::vector<uint8_t> file = WholeSoundFile(100, 44100, 1, 4, 6);
    WholeSoundHeader header;
    for (size_t length = 0; length < file.size(); ++length)
        EXPECT_FALSE(header.Decode(std::span(file.data(), length))) << length;
    EXPECT_TRUE(header.Decode(file));
}

TEST(StreamedSoundHeader, ReadsThePartTable)
{
    // Ids with the top bit set must come through unchanged as unsigned values.
    std::vector<uint8_t> file = StreamedSoundFile({0xFFFFFFFF, 77, 0x80000001}, 5);
    StreamedSoundHeader header;
    ASSERT_TRUE(header.Decode(file));
    EXPECT_EQ(header.partCount, 3u);
    EXPECT_EQ(header.partIds, (std::vector<uint32_t>{0xFFFFFFFF, 77, 0x80000001}));
    EXPECT_EQ(header.dataOffset, 24u + 24);
}

TEST(StreamedSoundHeader, RefusesDamagedHeadersAndEveryCut)
{
    // With no data after the table, the last part id ends the file at byte 48, so each cut falls
    // inside the header or the table.
    const std::vector<uint8_t> file = StreamedSoundFile({1, 2, 3}, 0);
    StreamedSoundHeader header;
    for (size_t length = 0; length < file.size(); ++length)
        EXPECT_FALSE(header.Decode(std::span(file.data(), length))) << length;
    EXPECT_FALSE(header.Decode(StreamedSoundFile({}, 30))) << "no parts";
    std::vector<uint8_t> huge = StreamedSoundFile({1}, 30);
    huge[20] = 0x7F;
    huge[21] = huge[22] = huge[23] = 0xFF;
    EXPECT_FALSE(header.Decode(huge)) << "n past the end";
    std::vector<uint8_t> badMagic = file;
    badMagic[0] = 'X';
    EXPECT_FALSE(header.Decode(badMagic));
}

} // namespace
} // namespace hvn
