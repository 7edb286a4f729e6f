#include "archive/ArchiveIndex.h"
#include "archive/NameHash.h"
#include "core/PacketBuffer.h"
#include "core/Whirlpool.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>
#include <memory>

namespace hvn {
namespace {

using test::Bytes;
using test::ReadFixture;

IndexResult DecodeFile(const Bytes& file, ArchiveIndex& index)
{
    PacketBuffer buffer = PacketBuffer::View(file.data(), file.size());
    return DecodeArchiveIndexFile(index, buffer);
}

// A minimal writer for hand-made index files.
struct IndexWriter {
    Bytes bytes;
    IndexWriter& U8(uint32_t v) { bytes.push_back(uint8_t(v)); return *this; }
    IndexWriter& U32(uint32_t v) { for (int s = 24; s >= 0; s -= 8) bytes.push_back(uint8_t(v >> s)); return *this; }
    IndexWriter& Smart(uint32_t v)
    {
        if (v < 0x8000)
            return U8(v >> 8).U8(v);
        return U32(v | 0x80000000u);
    }
    // Format 7, version 1, no flags, the given group count.
    static IndexWriter Header(uint32_t groups) { IndexWriter w; w.U8(7).U32(1).U8(0).Smart(groups); return w; }
};

TEST(NameHash, HashesTheSignedBytesOfTheName)
{
    struct Case {
        const char* name;
        int32_t hash;
    };
    const Case cases[] = {
        { "",        0 },
        { "a",       97 },
        { "main",    3343801 },
        { "\xe9",    -23 },          // a byte above 127 counts as negative
        { "Main",    2390489 },      // no case folding
        { "archive", -748101438 },   // wraps in 32 bits
    };
    for (const auto& c : cases)
        EXPECT_EQ(NameHash(c.name), c.hash) << c.name;
}

class SuiteIndex : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(DecodeFile(ReadFixture("index-full.idx"), index), IndexResult::Ok); }
    ArchiveIndex index;
};

TEST_F(SuiteIndex, DecodesEverySection)
{
    EXPECT_EQ(index.Version(), 77u);
    EXPECT_EQ(index.GroupCount(), 5u);
    const std::vector<uint32_t> ids(index.GroupIds().begin(), index.GroupIds().end());
    EXPECT_EQ(ids, (std::vector<uint32_t> { 0, 3, 7, 40000, 40001 }));
    EXPECT_EQ(index.MaxGroupId(), 40001);
    EXPECT_EQ(index.MainGroupId(), 0);
    EXPECT_EQ(index.TotalSize(), 1500);

    struct Case {
        uint32_t group;
        int32_t crc;
        int32_t version;
        uint16_t files;
        uint32_t missing;
    };
    const Case cases[] = {
        // group  crc          version      files  missing
        { 0,      0x11111111,  10,          3,     0 },
        { 1,      0,           -1,          0,     0 }, // inside the range, not in the list
        { 3,      -2,          13,          3,     3 },
        { 7,      0x77,        17,          1,     3 },
        { 40000,  0x4000,      0x7fffffff,  300,   0 },
        { 40001,  0x4001,      1,           1,     0 },
        { 40002,  -1,          -1,          0,     0 }, // beyond the tables
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        EXPECT_EQ(index.CrcOf(c.group), c.crc);
        EXPECT_EQ(index.VersionOf(c.group), c.version);
        EXPECT_EQ(index.FileCountOf(c.group), c.files);
        EXPECT_EQ(index.MissingCountOf(c.group), c.missing);
    }

    // The builder stored openssl's digest of "group <id>"; ours must agree.
    for (uint32_t group : { 0u, 3u, 7u, 40000u, 40001u }) {
        const std::string text = "group " + std::to_string(group);
        WhirlpoolState state {};
        Whirlpool::Add(reinterpret_cast<const uint8_t*>(text.data()), text.size() * 8, state);
        std::array<uint8_t, 64> digest;
        Whirlpool::Finalize(state, digest);
        const auto stored = index.DigestOf(group);
        EXPECT_TRUE(std::equal(stored.begin(), stored.end(), digest.begin(), digest.end())) << group;
    }
    EXPECT_TRUE(index.DigestOf(1).empty());
}

TEST_F(SuiteIndex, FileLookupsFollowTheMissingIds)
{
    struct Case {
        uint32_t group;
        uint32_t file;
        bool exists;
        uint32_t slot;
    };
    const Case cases[] = {
        // group  file  exists  slot
        { 0,      2,    true,   2 },  // dense ids: the slot is the id
        { 0,      3,    false,  3 },
        { 3,      0,    true,   0 },  // ids 0, 2, 5: missing 1, 3, 4 with ranks 0, 1, 2
        { 3,      1,    false,  1 },
        { 3,      2,    true,   1 },
        { 3,      3,    false,  2 },
        { 3,      5,    true,   2 },
        { 3,      6,    false,  3 },  // 6 >= 3 + 3
        { 7,      3,    true,   0 },  // a single file with id 3: missing 0, 1, 2
        { 7,      0,    false,  0 },
        { 7,      4,    false,  1 },
        { 40000,  299,  true,   299 },
        { 40000,  300,  false,  300 },
        { 1,      0,    false,  0 },  // absent group inside the range
        { 99999,  5,    false,  5 },  // beyond the range
        { 0xffffffff, 0, false, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "group " << c.group << " file " << c.file);
        EXPECT_EQ(index.FileExists(c.group, c.file), c.exists);
        EXPECT_EQ(index.FileSlotOf(c.group, c.file), c.slot);
    }
}

TEST_F(SuiteIndex, ListFileIdsGivesTheIdsAGroupHolds)
{
    struct Case {
        uint32_t group;
        std::vector<uint32_t> ids;
    };
    const Case cases[] = {
        { 0,          { 0, 1, 2 } }, // dense ids
        { 3,          { 0, 2, 5 } }, // sparse: 1, 3 and 4 skipped
        { 7,          { 3 } },       // one file with id 3
        { 1,          {} },          // absent group inside the range
        { 40002,      {} },          // beyond the tables
        { 0xffffffff, {} },
    };
    std::vector<uint32_t> out { 99 }; // emptied first
    for (const auto& c : cases) {
        index.ListFileIds(out, c.group);
        EXPECT_EQ(out, c.ids) << c.group;
    }
    index.ListFileIds(out, 40000);
    ASSERT_EQ(out.size(), 300u);
    EXPECT_EQ(out.back(), 299u);
}

TEST_F(SuiteIndex, FileIdLimitIsOnePastTheLargestFileId)
{
    struct Case {
        uint32_t group;
        uint32_t limit;
    };
    const Case cases[] = {
        // group       limit
        { 0,           3 },    // dense ids 0..2
        { 3,           6 },    // ids 0, 2, 5
        { 7,           4 },    // one file with id 3
        { 40000,       300 },
        { 1,           0 },    // absent group inside the range
        { 40002,       0 },    // beyond the tables
        { 0xffffffff,  0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(index.FileIdLimit(c.group), c.limit) << c.group;
}

TEST_F(SuiteIndex, NameLookups)
{
    struct Case {
        const char* name;
        ArchiveStatus status;
        uint32_t group;
    };
    const Case cases[] = {
        { "main",    ArchiveStatus::Ready,    0 },
        { "sparse",  ArchiveStatus::Ready,    3 },
        { "alone",   ArchiveStatus::Ready,    7 },
        { "twin",    ArchiveStatus::Ready,    40001 }, // two groups share it: the later one
        { "absent",  ArchiveStatus::NotFound, 12345 },
        { "Main",    ArchiveStatus::NotFound, 12345 },
    };
    for (const auto& c : cases) {
        uint32_t group = 12345;
        EXPECT_EQ(index.FindGroupByNameHash(NameHash(c.name), group), c.status) << c.name;
        EXPECT_EQ(group, c.group) << c.name;
    }
}

TEST(ArchiveIndex, IndexWithoutNamesOrGroups)
{
    ArchiveIndex plain;
    ASSERT_EQ(DecodeFile(ReadFixture("index-plain.idx"), plain), IndexResult::Ok);
    uint32_t group = 0;
    EXPECT_EQ(plain.FindGroupByNameHash(NameHash("main"), group), ArchiveStatus::NotFound);
    EXPECT_EQ(plain.FindGroupByNameHash(NameHash("sparse"), group), ArchiveStatus::NotFound);
    EXPECT_FALSE(plain.HasDigests());
    EXPECT_EQ(plain.TotalSize(), 0);
    EXPECT_EQ(plain.FileSlotOf(3, 5), 2u);

    ArchiveIndex empty;
    ASSERT_EQ(DecodeFile(ReadFixture("index-empty.idx"), empty), IndexResult::Ok);
    EXPECT_EQ(empty.MaxGroupId(), -1);
    EXPECT_EQ(empty.GroupCount(), 0u);
    EXPECT_FALSE(empty.FileExists(0, 0));
    EXPECT_EQ(empty.FindGroupByNameHash(NameHash("main"), group), ArchiveStatus::NotFound);
}

TEST(ArchiveIndex, FormatOtherThanSevenKeepsOnlyTheRecordFields)
{
    ArchiveIndex index;
    index.SetExpectedCrc(0xabcdef);
    const Bytes file = ReadFixture("index-format6.idx");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(DecodeFile(file, index), IndexResult::BadFormat);
    EXPECT_EQ(index.ExpectedCrc(), 0xabcdefu);
    EXPECT_EQ(index.Version(), 0u);
    EXPECT_FALSE(index.HasVersions());
    EXPECT_EQ(index.MaxGroupId(), -1);
}

TEST(ArchiveIndex, EveryTruncationFailsWithoutReadingPastTheData)
{
    const Bytes file = ReadFixture("index-full.idx");
    ASSERT_GT(file.size(), 100u);
    for (size_t length = 0; length < file.size(); ++length) {
        // An exact-size heap copy, so AddressSanitizer sees any read past the end.
        auto copy = std::make_unique<uint8_t[]>(length + 1);
        std::copy_n(file.begin(), length, copy.get());
        PacketBuffer buffer = PacketBuffer::View(copy.get(), length);
        ArchiveIndex index;
        EXPECT_EQ(DecodeArchiveIndexFile(index, buffer), IndexResult::Truncated) << length;
        EXPECT_FALSE(index.HasVersions()) << length;
        EXPECT_EQ(index.MaxGroupId(), -1) << length;
    }
}

TEST(ArchiveIndex, HandMadeEdgeCases)
{
    struct Case {
        const char* name;
        Bytes file;
        IndexResult result;
    };
    // One group with id 0: CRC, version, then the given file count and file-id deltas.
    auto oneGroup = [](uint32_t id, uint32_t fileCount, std::initializer_list<uint32_t> deltas) {
        IndexWriter w = IndexWriter::Header(1);
        w.Smart(id).U32(0x1234).U32(5).Smart(fileCount);
        for (uint32_t d : deltas)
            w.Smart(d);
        return w.bytes;
    };
    const Case cases[] = {
        { "group id 2^24",             oneGroup(1u << 24, 1, { 0 }),      IndexResult::GroupIdTooLarge },
        { "group ids summing to 2^24", [] { IndexWriter w = IndexWriter::Header(2);
                                            w.Smart(0xffffff).Smart(1); return w.bytes; }(), IndexResult::GroupIdTooLarge },
        { "count beyond the bytes",    IndexWriter::Header(0x7fffffff).bytes, IndexResult::Truncated },
        { "file ids spread too far",   oneGroup(0, 2, { 0, 100000 }),      IndexResult::TooManyMissingIds },
        { "file count kept to 16 bits",oneGroup(0, 65537, { 0 }),          IndexResult::Ok },
        { "missing id list",           oneGroup(2, 2, { 1, 3 }),            IndexResult::Ok },
    };
    for (const auto& c : cases) {
        ArchiveIndex index;
        EXPECT_EQ(DecodeFile(c.file, index), c.result) << c.name;
    }

    ArchiveIndex wide;
    ASSERT_EQ(DecodeFile(oneGroup(0, 65537, { 0 }), wide), IndexResult::Ok);
    EXPECT_EQ(wide.FileCountOf(0), 1);

    // Group 2 holds ids 1 and 4: missing 0, 2, 3; slots 0 and 1.
    ArchiveIndex sparse;
    ASSERT_EQ(DecodeFile(oneGroup(2, 2, { 1, 3 }), sparse), IndexResult::Ok);
    EXPECT_EQ(sparse.MissingCountOf(2), 3u);
    EXPECT_TRUE(sparse.FileExists(2, 1));
    EXPECT_TRUE(sparse.FileExists(2, 4));
    EXPECT_FALSE(sparse.FileExists(2, 0));
    EXPECT_FALSE(sparse.FileExists(2, 3));
    EXPECT_EQ(sparse.FileSlotOf(2, 1), 0u);
    EXPECT_EQ(sparse.FileSlotOf(2, 4), 1u);
    EXPECT_EQ(sparse.VersionOf(0), -1);
    EXPECT_EQ(sparse.VersionOf(2), 5);
}

TEST(ArchiveIndex, DecoderRefusesAnIndexThatIsNotFresh)
{
    ArchiveIndex index;
    const Bytes file = ReadFixture("index-plain.idx");
    ASSERT_EQ(DecodeFile(file, index), IndexResult::Ok);
    EXPECT_EQ(DecodeFile(file, index), IndexResult::NotFresh);
    EXPECT_EQ(index.GroupCount(), 5u);
}

} // namespace
// A file id listed twice takes a slot of its own and adds no missing id, so every missing id
// after it ranks one lower than its position among the missing ids: the slot of a later file is
// its id less the rank, and the id span ends at the count plus the last rank plus one. Kept
// deliberately: the slots must line up with the group's stored files, which hold the repeat.
TEST(ArchiveIndex, RepeatedFileIdLowersTheRanksOfTheLaterMissingIds)
{
    // Group 0 lists ids 1, 1 and 4 (deltas 1, 0, 3): missing 0 (rank 0), 2 and 3 (ranks 0, 1).
    IndexWriter w = IndexWriter::Header(1);
    w.Smart(0).U32(0x1234).U32(5).Smart(3);
    for (uint32_t delta : { 1u, 0u, 3u })
        w.Smart(delta);
    ArchiveIndex index;
    ASSERT_EQ(DecodeFile(w.bytes, index), IndexResult::Ok);
    EXPECT_EQ(index.MissingCountOf(0), 3u);
    struct Case {
        uint32_t file;
        bool exists;
        uint32_t slot;
    };
    const Case cases[] = {
        { 0, false, 0 },
        { 1, true,  1 },
        { 2, false, 2 },
        { 3, false, 2 },
        { 4, true,  2 },
        { 5, false, 3 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(index.FileExists(0, c.file), c.exists) << c.file;
        if (c.exists) {
            EXPECT_EQ(index.FileSlotOf(0, c.file), c.slot) << c.file;
        }
    }
    EXPECT_EQ(index.FileIdLimit(0), 5u);
}

} // namespace hvn
