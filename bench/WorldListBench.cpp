// The lobby's world list: decoding a full list of 2,000 worlds (about 20,000 bytes) against a
// plain pass over the same bytes; sorting it by two columns against std::sort on integer keys;
// and the definition name search over 30,000 names against std::string_view::find.

#include "BenchRatio.h"

#include "core/PacketBuffer.h"
#include "definitions/NameSearch.h"
#include "net/WorldList.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

// ListBytes writes this count as two bytes with the top bit of the first set, so it must stay
// below 32,768: 2,000 is 0x07D0 and goes out as 0x87 0xD0.
constexpr int kWorlds = 2000;
constexpr int kNames = 30000;

// Two categories, then 2,000 rows of ten bytes each: key, category, flags, no first text and
// two empty texts.
const std::vector<uint8_t>& ListBytes()
{
    // Built once, on the first call: 14 bytes of head, 20,000 of rows and 4 at the end, 20,018 in
    // all.
    static const std::vector<uint8_t> bytes = [] {
        // Format 2, a full list; categories {0, "A"} and {2, ""}; worlds 0 .. 2,000; 2,000 rows.
        std::vector<uint8_t> out = {2, 1, 2, 0, 0, 'A', 0, 2, 1, 0, 0x80 | (kWorlds >> 8), kWorlds & 0xFF,
                                    0x80 | (kWorlds >> 8), kWorlds & 0xFF};
        std::mt19937 random(7);
        for (int key = 0; key < kWorlds; ++key) {
            // The key takes two bytes even when it is small: key 5 is 0x80 0x05 and key 300 is
            // 0x81 0x2C. The category byte alternates between 0 and 1.
            out.insert(out.end(), {uint8_t(0x80 | (key >> 8)), uint8_t(key), uint8_t(key & 1)});
            const uint32_t flags = random();
            out.insert(out.end(), {uint8_t(flags >> 24), uint8_t(flags >> 16), uint8_t(flags >> 8), uint8_t(flags)});
            out.insert(out.end(), {0, 1, 1});
        }
        // These closing bytes are fixed, not computed from the rows, so a change to the rows
        // leaves them as they are.
        out.insert(out.end(), {0xCA, 0xFE, 0xF0, 0x0D});
        return out;
    }();
    return bytes;
}

void KilnDecode(benchmark::State& state)
{
    for (auto _ : state) {
        hvn::WorldList list;
        // The view starts behind the format byte and the full-list byte, so Decode begins at the
        // category count.
        hvn::PacketBuffer in = hvn::PacketBuffer::View(ListBytes().data() + 2, ListBytes().size() - 2);
        const bool decoded = list.Decode(in);
        benchmark::DoNotOptimize(decoded);
        benchmark::DoNotOptimize(list.Size());
    }
}

void ByteLoop(benchmark::State& state)
{
    for (auto _ : state) {
        // Each step needs the sum before it, and the sum is handed on below, so the compiler
        // cannot drop the pass. Unsigned overflow simply wraps.
        uint32_t sum = 0;
        for (uint8_t b : ListBytes())
            sum = sum * 31 + b;
        benchmark::DoNotOptimize(sum);
    }
}

std::vector<hvn::WorldListEntry>& Worlds()
{
    // Both sorts keep pointers into this vector, so it must not grow or shrink once it is built.
    static std::vector<hvn::WorldListEntry> worlds = [] {
        std::mt19937 random(11);
        std::vector<hvn::WorldListEntry> out(kWorlds);
        for (int i = 0; i < kWorlds; ++i) {
            out[size_t(i)].worldNumber = i + 1;
            // Pings run from -1 to 999. With 1,001 possible values for 2,000 worlds some must tie,
            // and the distinct world numbers then settle the order.
            out[size_t(i)].endpoint.ping = int(random() % 1001) - 1;
            out[size_t(i)].population = int(random() % 2000);
        }
        return out;
    }();
    return worlds;
}

// Ping ascending, then world number ascending.
void KilnSort(benchmark::State& state)
{
    std::vector<hvn::WorldListEntry*> entries;
    for (hvn::WorldListEntry& e : Worlds())
        entries.push_back(&e);
    for (auto _ : state) {
        // The shuffle stays off the clock. Its generator is seeded anew each round, so from the
        // second round on the sort meets the same rearrangement of an already sorted list.
        state.PauseTiming();
        std::shuffle(entries.begin(), entries.end(), std::mt19937(3));
        state.ResumeTiming();
        hvn::ListEntry::Sort(entries.data(), entries.data() + entries.size(), 8, false, 1, false);
        benchmark::DoNotOptimize(entries.front());
    }
}

void IntegerSort(benchmark::State& state)
{
    std::vector<std::pair<int64_t, const hvn::WorldListEntry*>> keyed;
    // The ping fills the upper 32 bits and the world number the lower, so one comparison covers
    // both columns: ping 20 on world 5 gives 20 * 2^32 + 5. A ping of -1 becomes 1000, one above
    // the highest real ping, and sorts last.
    for (const hvn::WorldListEntry& e : Worlds())
        keyed.emplace_back(int64_t(e.endpoint.ping == -1 ? 1000 : e.endpoint.ping) << 32 | uint32_t(e.worldNumber), &e);
    for (auto _ : state) {
        state.PauseTiming();
        std::shuffle(keyed.begin(), keyed.end(), std::mt19937(3));
        state.ResumeTiming();
        // World numbers are distinct, so no two keys are equal and the pointers never need
        // comparing.
        std::sort(keyed.begin(), keyed.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        benchmark::DoNotOptimize(keyed.front());
    }
}

const std::vector<std::string>& NameList()
{
    // The running number at the end keeps all names distinct, and the mixed case of the words
    // means a search has to fold case to match them.
    static const std::vector<std::string> names = [] {
        std::mt19937 random(5);
        const char* words[] = {"Iron", "steel", "Bronze", "sword", "Shield", "bow", "Arrow", "potion", "Rune", "staff"};
        std::vector<std::string> out;
        for (int i = 0; i < kNames; ++i)
            out.push_back(std::string(words[random() % 10]) + " " + words[random() % 10] + " " + std::to_string(i));
        return out;
    }();
    return names;
}

class BenchNames : public hvn::NameSearchSource {
public:
    int32_t FirstCount() const override { return kNames; }
    int32_t SecondCount() const override { return 0; }
    bool Describe(int32_t id, hvn::String& name, bool& searchable) override
    {
        // The id indexes the list directly, so it must lie in 0 to 29,999, the range FirstCount
        // gives.
        name = hvn::String(NameList()[size_t(id)].c_str());
        searchable = true;
        return true;
    }
};

// A text found in few names, so that the search answers a list.
constexpr const char* kWanted = "ron rune 1234";

void KilnNameSearch(benchmark::State& state)
{
    BenchNames source;
    // The source is declared first because the search is built on it. One Find runs before the
    // loop, so that work done only on a first call is not timed.
    hvn::NameSearch search(source);
    (void)search.Find("", false);
    for (auto _ : state)
        benchmark::DoNotOptimize(search.Find(kWanted, false));
}

void StringViewFind(benchmark::State& state)
{
    std::vector<std::string> folded;
    for (std::string name : NameList()) {
        // Folding happens before the timed loop and on copies, which leaves NameList unchanged.
        // The unsigned char parameter matters because tolower is undefined for negative values
        // other than EOF.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        folded.push_back(std::move(name));
    }
    for (auto _ : state) {
        // Every name is scanned, with no early exit. Only the names numbered 1234 and 12340 to
        // 12349 can match, and of those only the ones whose words are Iron and Rune.
        int found = 0;
        for (const std::string& name : folded)
            found += std::string_view(name).find(kWanted) != std::string_view::npos;
        benchmark::DoNotOptimize(found);
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("WorldListDecode2000", KilnDecode, ByteLoop);
    hvn::bench::RegisterPair("WorldListSortTwoColumns", KilnSort, IntegerSort);
    hvn::bench::RegisterPair("NameSearch30000", KilnNameSearch, StringViewFind);
    return hvn::bench::RunPairs(argc, argv);
}
