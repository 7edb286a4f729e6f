/*
 * Checks how a system description becomes a system record, and how a time stamp becomes a local
 * year and month. Both tests run in a fixture that pins the process time zone, because the
 * expected months hold only for a known zone. The first test drives the stamp conversion directly;
 * the second fills whole records and relies on the same zone for its year and month.
 */
#include "app/AppSystemRecord.h"

#include "gl/DeviceCapabilities.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

namespace hvn {
namespace {

// Local time in the tests is UTC, whatever the machine says; the zone is put back afterwards.
class AppSystemRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The value is copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* zone = std::getenv("TZ"))
            m_savedZone = zone;
        else
            m_hadNoZone = true;
        setenv("TZ", "UTC", 1);
        // Makes the C library reread TZ, since localtime_r is not required to do so itself.
        tzset();
    }

    void TearDown() override
    {
        if (m_hadNoZone)
            unsetenv("TZ");
        else
            setenv("TZ", m_savedZone.c_str(), 1);
        tzset();
    }

private:
    std::string m_savedZone;
    // Keeps an unset TZ apart from an empty one, so that TearDown removes the variable instead of
    // setting it to an empty string.
    bool m_hadNoZone = false;
};

TEST_F(AppSystemRecordTest, TheStampGivesYearAndMonthOnlyWhenItConverts)
{
    struct Case {
        int64_t stamp;
        bool converts;
        int32_t year;
        int32_t month;
    };
    const Case cases[] = {
        {                                    0, false,   -7,  -7},
        {                                    1,  true, 1970,   1},
        {                           1798243200,  true, 2026,  12}, // 2026-12-26 00:00:00
        {                           1767225599,  true, 2025,  12}, // the last second of 2025
        {std::numeric_limits<int64_t>::max(), false,   -7,  -7},
    };
    for (const Case& c : cases) {
        // No case converts to -7, so finding it afterwards shows that a refused stamp left both
        // outputs unwritten.
        int32_t year = -7;
        int32_t month = -7;
        EXPECT_EQ(LocalYearMonth(c.stamp, year, month), c.converts) << c.stamp;
        EXPECT_EQ(year, c.year) << c.stamp;
        EXPECT_EQ(month, c.month) << c.stamp;
    }
}

TEST_F(AppSystemRecordTest, TheRecordCopiesTheDescriptionAndTheGlTexts)
{
    SystemInfo system;
    system.brandName = "Test CPU @ 3.00GHz";
    system.vendorName = "GenuineTest";
    system.physicalProcessors = 4;
    system.logicalProcessors = 8;
    system.memorySize = 16384;
    system.featureEcx = 0x11;
    system.featureEdx = 0x22;
    system.extendedFeatures = 0x33;
    system.signature = 0x906EA;
    system.osName = "KILN-Linux";
    system.osKind = 3;
    system.timestamp = 1798243200;
    DeviceCapabilities caps;
    caps.rendererText = "llvmpipe (LLVM 15.0.7, 256 bits)";
    caps.versionText = "4.5 (Core Profile) Mesa 23.0.4";

    AppSystemRecord record;
    FillSystemRecord(record, system, &caps);
    EXPECT_STREQ(record.system.brandName.CStr(), "Test CPU @ 3.00GHz");
    EXPECT_STREQ(record.system.vendorName.CStr(), "GenuineTest");
    EXPECT_EQ(record.system.logicalProcessors, 8u);
    EXPECT_EQ(record.system.memorySize, 16384u);
    EXPECT_EQ(record.system.extendedFeatures, 0x33u);
    EXPECT_EQ(record.system.signature, 0x906EAu);
    EXPECT_EQ(record.system.osKind, 3);
    EXPECT_EQ(record.year, 2026);
    EXPECT_EQ(record.month, 12);
    EXPECT_STREQ(record.glRenderer.CStr(), "llvmpipe (LLVM 15.0.7, 256 bits)");
    EXPECT_STREQ(record.glVersion.CStr(), "4.5 (Core Profile) Mesa 23.0.4");

    // A description without a stamp and no device leave those fields as they were.
    AppSystemRecord kept;
    kept.year = 2020;
    kept.month = 5;
    kept.glRenderer = "earlier";
    // Zero is a stamp the conversion refuses, so 2020 and 5 must survive while the rest of the
    // description is still copied.
    system.timestamp = 0;
    FillSystemRecord(kept, system, nullptr);
    EXPECT_EQ(kept.year, 2020);
    EXPECT_EQ(kept.month, 5);
    EXPECT_STREQ(kept.glRenderer.CStr(), "earlier");
    EXPECT_STREQ(kept.system.vendorName.CStr(), "GenuineTest");
}

} // namespace
} // namespace hvn
