/*
 * Collects the items whose name contains a query, ignoring case. The constructor readies the query
 * and empties the caller's result list, Offer tests one candidate at a time and appends matches,
 * and Finish comes after the last offer to sort and count them. An overflow flag set by Offer ends
 * further matching and decides what Finish answers.
 */
#include "script/ItemNameSearch.h"

#include "definitions/ItemDefinition.h"

#include <algorithm>

namespace hvn {

namespace {

// The template pairs whose template id marks a derived form of another item.
constexpr size_t kDerivedFormPairs = 3;
constexpr size_t kTemplateIdSlot = 1;

std::string_view NameOf(const SharedRef<ItemDefinition>& item)
{
    return std::string_view(item->name.CStr(), item->name.Length());
}

} // namespace

ItemNameSearch::ItemNameSearch(std::string_view query, int32_t filter, ItemSearchResults& results)
    : m_requireFlag(filter == kRequireFlagFilter)
    , m_results(results)
{
    m_query.reserve(query.size());
    for (char c : query)
        m_query.push_back(LowerByte(c));
    m_results.items.clear();
    m_results.cursor = 0;
}

bool ItemNameSearch::TakesPart(const ItemDefinition& item, bool requireFlag)
{
    if (requireFlag && !item.flagE)
        return false;
    for (size_t pair = 0; pair < kDerivedFormPairs; ++pair) {
        if (item.templatePairs[pair][kTemplateIdSlot] != ItemDefinition::kNoTemplate)
            return false;
    }
    return !item.flagJ;
}

bool ItemNameSearch::Offer(const SharedRef<ItemDefinition>& item)
{
    if (m_overflow)
        return false;
    if (!item || !TakesPart(*item, m_requireFlag))
        return true;
    const std::string_view name = NameOf(item);
    // The member buffer is reused for each offered name, so its capacity carries over from item to
    // item.
    m_name.resize(name.size());
    std::transform(name.begin(), name.end(), m_name.begin(), LowerByte);
    if (std::string_view(m_name).find(m_query) == std::string_view::npos)
        return true;
    // Tested only after a match: the 250th match is still stored, and the 251st empties the list.
    if (m_results.items.size() >= kMaxResults) {
        m_results.items.clear();
        m_overflow = true;
        return false;
    }
    m_results.items.push_back(item);
    return true;
}

int32_t ItemNameSearch::Finish()
{
    if (m_overflow)
        return kTooMany;
    // char_traits<char> compares bytes as unsigned, and a prefix sorts before the longer name.
    std::sort(m_results.items.begin(), m_results.items.end(),
              [](const SharedRef<ItemDefinition>& a, const SharedRef<ItemDefinition>& b) {
                  return NameOf(a) < NameOf(b);
              });
    return int32_t(m_results.items.size());
}

} // namespace hvn
