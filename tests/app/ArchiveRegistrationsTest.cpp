/*
 * Fills handle tables through the game's registration call and reads the handles back by id,
 * checking their fields and how the texture archives' request class depends on the device. The
 * table itself is then tested alone for replacement, gaps and its highest id.
 */
#include "app/ArchiveRegistrations.h"
#include "archive/ArchiveHandle.h"

#include <gtest/gtest.h>

#include <string>

using namespace hvn;

TEST(ArchiveRegistrations, EachFormSetsItsFields)
{
    ArchiveHandleTable table;
    RegisterGameArchives(table, TextureSupport {});
    struct Case {
        uint32_t id;
        uint8_t requestClass;
        bool translated;
        uint8_t contentKind;
        bool http;
        uint8_t rowForm;
    };
    // Archives 52 and 55 have class 3 here because the default TextureSupport is passed; the next
    // test covers the other values.
    const Case cases[] = {
        // id class translated kind http row form
        { 1,  0, false, 0, false, 1 },
        { 2,  0, true,  0, false, 1 },
        { 7,  0, false, 0, false, 1 },
        { 8,  2, false, 0, false, 2 },
        { 13, 0, false, 0, false, 1 },
        { 14, 3, false, 0, false, 1 },
        { 19, 0, true,  0, false, 1 },
        { 23, 2, true,  0, false, 1 },
        { 40, 3, false, 0, true,  1 },
        { 47, 1, false, 0, false, 2 },
        { 52, 3, false, 2, false, 1 },
        { 54, 2, false, 3, false, 1 },
        { 55, 3, false, 4, false, 1 },
        { 60, 1, false, 0, false, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("archive " + std::to_string(c.id));
        const ArchiveHandle* handle = table.Find(c.id);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(handle->archiveId, c.id);
        EXPECT_EQ(handle->requestClass, c.requestClass);
        EXPECT_EQ(handle->translated, c.translated);
        EXPECT_EQ(handle->contentKind, c.contentKind);
        EXPECT_EQ(handle->http, c.http);
        EXPECT_EQ(handle->rowForm, c.rowForm);
        EXPECT_TRUE(handle->prefetchEnabled);
    }
    // An id without a handle gives null, whether it is a gap below the highest id (4) or just past
    // it (61).
    EXPECT_EQ(table.Find(4), nullptr);
    EXPECT_EQ(table.Find(61), nullptr);
    EXPECT_EQ(table.HighestId(), 60);
}

TEST(ArchiveRegistrations, TextureArchivesFollowTheDevice)
{
    struct Case {
        TextureSupport textures;
        uint8_t dxtClass;
        uint8_t etcClass;
    };
    // A supported format moves its own archive from class 3 to 2 and leaves the other at 3: with {
    // true, false }, 52 gets 2 and 55 stays 3.
    const Case cases[] = {
        { { false, false }, 3, 3 },
        { { true, false },  2, 3 },
        { { false, true },  3, 2 },
    };
    for (const Case& c : cases) {
        ArchiveHandleTable table;
        RegisterGameArchives(table, c.textures);
        EXPECT_EQ(table.Find(52)->requestClass, c.dxtClass);
        EXPECT_EQ(table.Find(55)->requestClass, c.etcClass);
    }
}

TEST(ArchiveHandleTable, RegisteringAnIdAgainReplacesItsHandle)
{
    ArchiveHandleTable table;
    ArchiveHandle& first = table.Register(7);
    first.rowForm = 2;
    ArchiveHandle& second = table.Register(7);
    EXPECT_EQ(table.Find(7), &second);
    // The 2 written through the first handle is gone: the replacement starts from the default row
    // form, 1.
    EXPECT_EQ(second.rowForm, 1);
    EXPECT_EQ(table.HighestId(), 7);
    table.Register(3);
    // Registering a lower id must not pull the highest id down from 7 to 3.
    EXPECT_EQ(table.HighestId(), 7);
    EXPECT_EQ(table.Find(5), nullptr);
}
