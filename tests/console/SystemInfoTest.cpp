#include "console/SystemInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>

using namespace hvn;

namespace {

// The first value of each key in /proc/cpuinfo, and MemTotal of /proc/meminfo in kB.
std::map<std::string, std::string> CpuInfo()
{
    std::map<std::string, std::string> values;
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
        std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
        values.emplace(key, value);
    }
    return values;
}

uint64_t MemTotalKb()
{
    std::ifstream in("/proc/meminfo");
    std::string key;
    uint64_t value = 0;
    while (in >> key >> value) {
        if (key == "MemTotal:")
            return value;
        in.ignore(1 << 10, '\n');
    }
    return 0;
}

} // namespace

#if defined(__x86_64__)
TEST(SystemInfoTest, FillAgreesWithProc)
{
    SystemInfo info;
    info.Fill();
    std::map<std::string, std::string> cpu = CpuInfo();
    EXPECT_EQ(std::string(info.vendorName.CStr()), cpu["vendor_id"]);
    // Some hypervisors' kernels print a model name of their own instead of the processor's
    // brand text; where the two differ, the brand must at least be trimmed and not empty.
    std::string brand = info.brandName.CStr();
    if (brand != cpu["model name"]) {
        ASSERT_FALSE(brand.empty());
        EXPECT_NE(brand.front(), ' ');
        EXPECT_NE(brand.back(), ' ');
    }
    uint32_t family = (info.signature >> 8) & 0xF;
    uint32_t model = (info.signature >> 4) & 0xF;
    if (family == 0xF)
        family += (info.signature >> 20) & 0xFF;
    if (family == 0x6 || family >= 0xF)
        model |= ((info.signature >> 16) & 0xF) << 4;
    EXPECT_EQ(std::to_string(family), cpu["cpu family"]);
    EXPECT_EQ(std::to_string(model), cpu["model"]);
    EXPECT_EQ(std::to_string(info.signature & 0xF), cpu["stepping"]);
    EXPECT_EQ(info.memorySize, uint32_t(MemTotalKb() >> 10));
    EXPECT_STREQ(info.osName.CStr(), "KILN-Linux");
    EXPECT_EQ(info.osKind, 3);
    EXPECT_EQ(info.physicalProcessors, 1u);
}
#endif

TEST(SystemInfoTest, TextsAreTrimmedAndAnIncompleteBrandIsEmpty)
{
    const char vendor[13] = " GenuineInt\t";
    uint32_t words[3];
    std::memcpy(words, vendor, 12);
    char brand[48];
    std::memset(brand, ' ', sizeof brand);
    std::memcpy(brand + 3, "Kiln CPU @ 1GHz", 15);
    SystemInfo info;
    info.SetProcessorTexts(words, brand);
    EXPECT_STREQ(info.vendorName.CStr(), "GenuineInt");
    EXPECT_STREQ(info.brandName.CStr(), "Kiln CPU @ 1GHz");
    info.SetProcessorTexts(words, nullptr);
    EXPECT_STREQ(info.brandName.CStr(), "");
    EXPECT_STREQ(info.vendorName.CStr(), "GenuineInt");
}

TEST(SystemInfoTest, MemoryIsTotalTimesUnitInMiB)
{
    EXPECT_EQ(MemoryMiB(16ull << 30, 1), 16384u);
    EXPECT_EQ(MemoryMiB(4ull << 20, 4096), 16384u);
    // More than 4 GiB in bytes does not wrap.
    EXPECT_EQ(MemoryMiB(64ull << 30, 1), 65536u);
}
