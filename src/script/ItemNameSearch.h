#pragma once

#include "core/SharedPtr.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hvn {

class ItemDefinition;

// The items the last name search found, sorted by name, and the cursor other operations walk
// them with. Main thread only.
struct ItemSearchResults {
    std::vector<SharedRef<ItemDefinition>> items;
    int32_t cursor = 0;
};

// The search of item definitions by a part of their name. An item takes part when it is not a
// noted, lent or bought form (the template ids of its first three template pairs unset), is not
// excluded (flag J), and, under filter 1, has flag E. Names and query compare lower-cased byte by
// byte as the C locale does (only A-Z change), so a query matches anywhere in a name; an empty
// query matches every name. Main thread only.
class ItemNameSearch {
public:
    static constexpr size_t kMaxResults = 250;
    static constexpr int32_t kRequireFlagFilter = 1;
    static constexpr int32_t kTooMany = -1;

    // Lower-cases the query and empties the results (cursor 0).
    ItemNameSearch(std::string_view query, int32_t filter, ItemSearchResults& results);

    // Offers one item; false once the results overflowed (the caller stops offering).
    bool Offer(const SharedRef<ItemDefinition>& item);
    // Sorts the results by name byte-wise (a prefix first) and answers their number, or -1 with
    // the results emptied when more than kMaxResults items matched.
    [[nodiscard]] int32_t Finish();

    [[nodiscard]] static bool TakesPart(const ItemDefinition& item, bool requireFlag);
    // C-locale lower case of one byte, taken unsigned.
    [[nodiscard]] static char LowerByte(char c)
    {
        const auto b = static_cast<unsigned char>(c);
        return b >= 'A' && b <= 'Z' ? char(b + ('a' - 'A')) : c;
    }

private:
    std::string m_query;
    std::string m_name;
    bool m_requireFlag;
    bool m_overflow = false;
    ItemSearchResults& m_results;
};

} // namespace hvn
