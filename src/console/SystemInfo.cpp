#include "console/SystemInfo.h"

#include <cstring>
#include <ctime>
#include <string_view>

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

} // namespace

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
