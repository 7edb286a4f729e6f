#include "console/SystemInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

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

namespace {

// A CPU topology tree as the kernel lays it out: the online list and, per CPU, its package and
// core numbers (a CPU given package -1 has no topology files).
struct SystemInfoTopologyCpu {
    int number;
    int package;
    int core;
};

std::filesystem::path SystemInfoTopologyTree(const std::string& name, const char* online,
                                             const std::vector<SystemInfoTopologyCpu>& cpus)
{
    std::filesystem::path root = std::filesystem::temp_directory_path()
        / ("kiln-cpu-topology-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    if (online != nullptr)
        std::ofstream(root / "online") << online;
    for (const SystemInfoTopologyCpu& cpu : cpus) {
        std::filesystem::path topology = root / ("cpu" + std::to_string(cpu.number)) / "topology";
        std::filesystem::create_directories(topology);
        if (cpu.package < 0)
            continue;
        std::ofstream(topology / "physical_package_id") << cpu.package << "\n";
        std::ofstream(topology / "core_id") << cpu.core << "\n";
    }
    return root;
}

} // namespace

TEST(SystemInfoTest, ProcessorCountsComeFromTheOnlineCpusAndTheirCores)
{
    // Counts before the call are 5 and 6, so a case that keeps them shows it.
    struct Case {
        const char* name;
        const char* online; // null: no online list
        std::vector<SystemInfoTopologyCpu> cpus;
        uint32_t physical;
        uint32_t logical;
    };
    const Case cases[] = {
        // name            online list   cpus {number, package, core}                         phys log
        {"two-by-two-smt", "0-7\n",     {{0, 0, 0}, {1, 0, 0}, {2, 0, 1}, {3, 0, 1},
                                          {4, 1, 0}, {5, 1, 0}, {6, 1, 1}, {7, 1, 1}},          4,   8},
        {"offline-cpu",    "0,2-3\n",   {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 2}},          2,   3},
        {"one-cpu",        "0\n",       {{0, 0, 0}},                                           1,   1},
        {"no-topology",    "0-2\n",     {{0, 0, 0}, {1, -1, 0}, {2, -1, 0}},                   3,   3},
        {"no-list",        nullptr,      {{0, 0, 0}},                                           5,   6},
        {"empty-list",     "",           {{0, 0, 0}},                                           5,   6},
        {"damaged-list",   "0-x\n",     {{0, 0, 0}},                                           5,   6},
        {"reversed-range", "3-1\n",     {{1, 0, 0}},                                           5,   6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::path root = SystemInfoTopologyTree(c.name, c.online, c.cpus);
        SystemInfo info;
        info.physicalProcessors = 5;
        info.logicalProcessors = 6;
        info.CountProcessors(root.c_str());
        EXPECT_EQ(info.physicalProcessors, c.physical);
        EXPECT_EQ(info.logicalProcessors, c.logical);
        std::filesystem::remove_all(root);
    }
}

// On the machine itself: the logical count is the processors the system has online, and the
// physical count the distinct package and core numbers /proc/cpuinfo gives its processors.
TEST(SystemInfoTest, ProcessorCountsAgreeWithTheMachine)
{
    SystemInfo info;
    info.CountProcessors();
    EXPECT_EQ(info.logicalProcessors, uint32_t(::sysconf(_SC_NPROCESSORS_ONLN)));
    std::ifstream in("/proc/cpuinfo");
    std::set<std::pair<std::string, std::string>> cores;
    std::string package;
    for (std::string line; std::getline(in, line);) {
        size_t colon = line.find(':');
        if (colon == std::string::npos || colon + 2 > line.size())
            continue;
        std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
        if (key == "physical id")
            package = line.substr(colon + 2);
        else if (key == "core id")
            cores.emplace(package, line.substr(colon + 2));
    }
    if (cores.empty())
        GTEST_SKIP() << "/proc/cpuinfo gives no core numbers here";
    EXPECT_EQ(info.physicalProcessors, uint32_t(cores.size()));
}
