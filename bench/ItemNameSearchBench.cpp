// The scripts' item name search over 30,000 item definitions, against a plain loop that
// lower-cases every name and looks for the query in it.

#include "BenchRatio.h"

#include "core/HeapShared.h"
#include "definitions/ItemDefinition.h"
#include "script/ItemNameSearch.h"

#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// Compares ItemNameSearch with a plain lower-case-and-find loop over one generated list of item
// definitions. Items builds that list once, on first use, and both benchmarks walk it in the same
// order with the same query. The search is offered one item at a time and may end the walk early,
// while the plain loop always visits every item.
constexpr size_t kItems = 30000;
// Matches about one name in 200: well under the 250-result ceiling.
constexpr const char* kQuery = "Rune Sc";

const std::vector<hvn::SharedRef<hvn::ItemDefinition>>& Items()
{
    static const std::vector<hvn::SharedRef<hvn::ItemDefinition>> items = [] {
        static const char* const words[] = { "Bronze", "Iron", "Steel", "Mithril", "Adamant", "Rune", "Dragon",
                                             "sword", "Scimitar", "axe", "Platebody", "Helm", "Shield", "Boots",
                                             "Gloves", "cape", "Ring", "Amulet", "of", "the", "Cooked", "Raw" };
        // The fixed seed gives the same names, and so the same matches, on every run.
        std::mt19937 random(835);
        std::vector<hvn::SharedRef<hvn::ItemDefinition>> out;
        for (size_t i = 0; i < kItems; ++i) {
            hvn::SharedRef<hvn::ItemDefinition> item = hvn::MakeHeapShared<hvn::ItemDefinition>(nullptr, int32_t(i));
            std::string name;
            // Two to four words, so two adjacent pairs on average. Only "Rune" followed by
            // "Scimitar" matches the query, 1 in 22 * 22 = 484 pairs, which makes about 124
            // matches in 30000 names.
            const size_t count = 2 + random() % 3;
            for (size_t w = 0; w < count; ++w)
                name += std::string(w != 0 ? " " : "") + words[random() % std::size(words)];
            item->name.AssignCString(name.c_str());
            item->flagE = (i % 3) != 0;
            out.push_back(std::move(item));
        }
        return out;
    }();
    return items;
}

void KilnSearch(benchmark::State& state)
{
    hvn::ItemSearchResults results;
    for (auto _ : state) {
        // A search serves one walk, so each iteration makes a new one; only results is kept
        // between them.
        hvn::ItemNameSearch search(kQuery, 0, results);
        for (const auto& item : Items()) {
            if (!search.Offer(item))
                break;
        }
        benchmark::DoNotOptimize(search.Finish());
    }
}

void PlainLoop(benchmark::State& state)
{
    std::vector<size_t> found;
    for (auto _ : state) {
        std::string query(kQuery);
        for (char& c : query)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        // clear keeps the vector's capacity, so later iterations need not allocate for the matches
        // again.
        found.clear();
        std::string name;
        for (size_t i = 0; i < Items().size(); ++i) {
            name.assign(Items()[i]->name.CStr(), Items()[i]->name.Length());
            // The cast matters because std::tolower is undefined for negative values other than
            // EOF, which a signed char can hold.
            for (char& c : name)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            if (name.find(query) != std::string::npos)
                found.push_back(i);
        }
        benchmark::DoNotOptimize(found.data());
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("ItemNameSearch30000", KilnSearch, PlainLoop);
    return hvn::bench::RunPairs(argc, argv);
}
