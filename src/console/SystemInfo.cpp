#include "console/SystemInfo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string_view>
#include <utility>

#include <sys/sysinfo.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace hvn {
namespace {

String Trimmed(std::string_view text)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\0'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return String(text.data(), text.data() + text.size());
}

// Reads at most size - 1 bytes of a small kernel file into buffer, NUL-terminated; false when
// the file cannot be opened or is empty.
bool ReadSmallFile(const char* path, char* buffer, size_t size)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return false;
    size_t count = std::fread(buffer, 1, size - 1, file);
    std::fclose(file);
    buffer[count] = '\0';
    return count > 0;
}

// Reads one decimal number that a kernel file holds; false when there is none.
bool ReadNumberFile(const char* path, long& value)
{
    char text[32];
    if (!ReadSmallFile(path, text, sizeof text))
        return false;
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return end != text;
}

// The kernel's CPU lists ("0-3,8,10-11") as CPU numbers, up to kMaxCpus of them; false when the
// text is not such a list. Numbers beyond the cap are not counted, so a damaged list cannot make
// the count run away.
constexpr long kMaxCpus = 4096;

bool ParseCpuList(const char* text, std::set<long>& cpus)
{
    const char* at = text;
    for (;;) {
        char* end = nullptr;
        long first = std::strtol(at, &end, 10);
        if (end == at || first < 0)
            return false;
        long last = first;
        at = end;
        if (*at == '-') {
            ++at;
            last = std::strtol(at, &end, 10);
            if (end == at || last < first)
                return false;
            at = end;
        }
        for (long cpu = first; cpu <= last && cpu < kMaxCpus; ++cpu)
            cpus.insert(cpu);
        if (*at != ',')
            break;
        ++at;
    }
    while (*at == '\n' || *at == ' ')
        ++at;
    return *at == '\0';
}

} // namespace

void SystemInfo::CountProcessors(const char* cpuRoot)
{
    char path[512];
    char list[1024];
    std::set<long> online;
    std::snprintf(path, sizeof path, "%s/online", cpuRoot);
    if (!ReadSmallFile(path, list, sizeof list) || !ParseCpuList(list, online) || online.empty())
        return;
    // Threads of one core share its package and core numbers; a CPU without readable numbers is
    // told apart by its own number, taken as a package no real one uses.
    std::set<std::pair<long, long>> cores;
    for (long cpu : online) {
        long package = 0;
        long core = 0;
        std::snprintf(path, sizeof path, "%s/cpu%ld/topology/physical_package_id", cpuRoot, cpu);
        bool known = ReadNumberFile(path, package);
        std::snprintf(path, sizeof path, "%s/cpu%ld/topology/core_id", cpuRoot, cpu);
        known = ReadNumberFile(path, core) && known;
        cores.emplace(known ? package : -1 - cpu, known ? core : 0);
    }
    logicalProcessors = uint32_t(online.size());
    physicalProcessors = uint32_t(cores.size());
}

uint32_t MemoryMiB(uint64_t totalRam, uint32_t memUnit)
{
    return static_cast<uint32_t>((totalRam * memUnit) >> 20);
}

void SystemInfo::SetProcessorTexts(const uint32_t vendorWords[3], const char* brand48)
{
    char vendor[12];
    std::memcpy(vendor, vendorWords, sizeof vendor);
    vendorName = Trimmed(std::string_view(vendor, sizeof vendor));
    // The brand text ends at its first NUL or after 48 bytes.
    brandName = brand48 ? Trimmed(std::string_view(brand48, strnlen(brand48, 48))) : String();
}

void SystemInfo::Fill()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(0, eax, ebx, ecx, edx);
    // The vendor text is EBX, EDX, ECX in that order.
    const uint32_t vendorWords[3] = {ebx, edx, ecx};

    __cpuid(1, eax, ebx, ecx, edx);
    featureEcx = ecx;
    featureEdx = edx;
    signature = eax;

    __cpuid(0x80000000u, eax, ebx, ecx, edx);
    uint32_t highest = eax;
    if (highest > 0x80000000u) {
        __cpuid(0x80000001u, eax, ebx, ecx, edx);
        extendedFeatures = edx;
    }
    char brand[48] = {};
    bool complete = highest >= 0x80000004u;
    if (complete) {
        for (uint32_t leaf = 0x80000002u; leaf <= 0x80000004u; ++leaf) {
            uint32_t words[4];
            __cpuid(leaf, words[0], words[1], words[2], words[3]);
            std::memcpy(brand + (leaf - 0x80000002u) * 16, words, sizeof words);
        }
    }
    SetProcessorTexts(vendorWords, complete ? brand : nullptr);
#endif
    struct sysinfo info {};
    if (sysinfo(&info) == 0)
        memorySize = MemoryMiB(info.totalram, info.mem_unit);
    osName = "KILN-Linux";
    osKind = 3;
    osMajor = 0;
    osMinor = 0;
    const std::time_t now = std::time(nullptr);
    timestamp = now == std::time_t(-1) ? 0 : int64_t(now);
}

} // namespace hvn
