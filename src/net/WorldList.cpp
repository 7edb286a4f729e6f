/*
 * Reads a world list from a packet into rows keyed by their offset from the first world, then
 * hands out and sorts those rows. Decode marks the list valid only if no read failed, and until
 * then Ordered yields nothing. The pointers Ordered returns refer to rows the list owns, so they
 * must not outlive it. Sort takes one of two paths, through Compare and Order or through Rank, so
 * a column rule changed in one must be changed in the other.
 */
#include "net/WorldList.h"

#include "core/PacketBuffer.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace hvn {

// Expects an empty list: the categories are replaced, but rows are added to whatever the table
// holds. A failed read ends the loops early and leaves the partial contents behind with m_valid
// false.
bool WorldList::Decode(PacketBuffer& in)
{
    const size_t categoryCount = in.ReadSmart();
    m_categories.Clear();
    m_categories.Resize(in.HasError() ? 0 : categoryCount);
    for (size_t i = 0; i < m_categories.Size() && !in.HasError(); ++i) {
        m_categories[i].id = in.ReadSmart();
        in.ReadZeroPrefixedString(m_categories[i].name);
    }
    m_firstWorld = in.ReadSmart();
    m_lastWorld = in.ReadSmart();
    m_rowCount = in.ReadSmart();
    for (int32_t row = 0; row < m_rowCount && !in.HasError(); ++row) {
        const int32_t key = in.ReadSmart();
        const uint8_t categoryIndex = in.ReadU8();
        const uint32_t flags = in.ReadU32();
        const int32_t selector = in.ReadSmart();
        String first;
        // The first text is on the wire only when the selector is non-zero; reading it regardless
        // would shift every later field.
        if (selector != 0)
            in.ReadZeroPrefixedString(first);
        String second;
        in.ReadZeroPrefixedString(second);
        String third;
        in.ReadZeroPrefixedString(third);
        // A row naming a category the list does not have would copy from outside the table.
        if (categoryIndex >= m_categories.Size())
            in.SetError();
        if (in.HasError())
            break;
        // A key sent twice lands on the same row, the later one overwriting the earlier, so m_rows
        // can end up smaller than m_rowCount.
        WorldListEntry& entry = m_rows.FindOrInsert(key).iterator->value;
        const WorldListCategory& category = m_categories[categoryIndex];
        entry.key = key;
        entry.categoryIndex = categoryIndex;
        entry.categoryId = category.id;
        entry.categoryName = category.name;
        entry.flags = flags;
        entry.textSelector = selector;
        entry.firstText = first;
        // Keys count from the first world: with m_firstWorld 301, key 4 is world 305.
        entry.worldNumber = key + m_firstWorld;
        entry.secondText = second;
        entry.thirdText = third;
        entry.endpoint.host = third;
        entry.population = -1;
    }
    m_checksum = in.ReadU32();
    m_valid = !in.HasError();
    return m_valid;
}

Vector<WorldListEntry*> WorldList::Ordered() const
{
    Vector<WorldListEntry*> ordered;
    if (!m_valid)
        return ordered;
    ordered.Reserve(m_rows.Size());
    // Probing the keys in turn gives ascending order whatever order the table keeps. Worlds 301 to
    // 304 probe keys 0 to 3; gaps are skipped and rows keyed outside the range are left out.
    for (int32_t key = 0; key <= m_lastWorld - m_firstWorld; ++key) {
        if (WorldListEntry* entry = Find(key))
            ordered.PushBack(entry);
    }
    return ordered;
}

namespace ListEntry {

namespace {

enum Column : int32_t {
    WorldNumber = 1,
    Name = 2,
    Activity = 3,
    FlagBit3 = 4,
    FlagBit1 = 5,
    FlagBit2 = 6,
    FlagBit0 = 7,
    Ping = 8,
};

constexpr int32_t kUnknownWorldAscending = 2001;
constexpr int32_t kPingCap = 1000;

unsigned char Lower(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Byte by byte without case, then the shorter text first.
int CompareTexts(const String& a, const String& b)
{
    const size_t common = std::min(a.Length(), b.Length());
    for (size_t i = 0; i < common; ++i) {
        // Compared as unsigned bytes, so that one above 127 sorts after ASCII rather than before
        // it where char is signed.
        const int d = int(Lower(static_cast<unsigned char>(a.CStr()[i]))) - int(Lower(static_cast<unsigned char>(b.CStr()[i])));
        if (d != 0)
            return d;
    }
    return a.Length() < b.Length() ? -1 : a.Length() > b.Length() ? 1 : 0;
}

bool NoActivity(const WorldListEntry& e)
{
    return e.secondText.Length() == 1 && e.secondText.CStr()[0] == '-';
}

int32_t FlagBit(const WorldListEntry& e, int bit)
{
    return int32_t((e.flags >> bit) & 1u);
}

// Ascending, -1 becomes 1000 and lands behind the measured pings; descending, 1000 becomes -1 and
// lands behind them too. Unknown and capped pings therefore tie in either direction.
int32_t PingValue(const WorldListEntry& e, bool descending)
{
    const int32_t ping = e.endpoint.ping;
    if (!descending && ping == -1)
        return kPingCap;
    if (descending && ping == kPingCap)
        return -1;
    return ping;
}

// 1: a goes first; -1: b goes first; 0: equal in this column.
int Order(const WorldListEntry& a, const WorldListEntry& b, int32_t column, bool descending)
{
    if (column == Activity) {
        const bool noneA = NoActivity(a);
        const bool noneB = NoActivity(b);
        // Settled before the direction is applied, so a world without activity goes last both
        // ways; two of them tie and fall to the second column.
        if (noneA || noneB)
            return noneA == noneB ? 0 : (noneB ? 1 : -1);
    }
    int64_t d = 0;
    switch (column) {
    case WorldNumber: {
        auto number = [descending](const WorldListEntry& e) {
            return !descending && e.worldNumber == -1 ? kUnknownWorldAscending : e.worldNumber;
        };
        d = int64_t(number(a)) - number(b);
        break;
    }
    case Name: d = CompareTexts(a.DisplayedName(), b.DisplayedName()); break;
    case Activity: d = CompareTexts(a.secondText, b.secondText); break;
    case FlagBit3: d = FlagBit(a, 3) - FlagBit(b, 3); break;
    case FlagBit1: d = FlagBit(a, 1) - FlagBit(b, 1); break;
    case FlagBit2: d = FlagBit(a, 2) - FlagBit(b, 2); break;
    case FlagBit0: d = FlagBit(a, 0) - FlagBit(b, 0); break;
    case Ping: d = int64_t(PingValue(a, descending)) - PingValue(b, descending); break;
    default: d = int64_t(a.population) - b.population; break;
    }
    if (d == 0)
        return 0;
    // Populations 10 and 50 give d = -40: ascending, a goes first (1); descending, b does (-1).
    return (descending ? d > 0 : d < 0) ? 1 : -1;
}

} // namespace

bool Compare(const WorldListEntry& a, const WorldListEntry& b, int32_t column, bool descending, int32_t secondColumn,
             bool secondDescending)
{
    const int primary = Order(a, b, column, descending);
    if (primary != 0)
        return primary > 0;
    if (secondColumn == -1)
        return false;
    // Worlds equal in both columns answer false whichever comes first, as std::sort requires.
    return Order(a, b, secondColumn, secondDescending) > 0;
}

namespace {

bool IsTextColumn(int32_t column)
{
    return column == Name || column == Activity;
}

// A number column's value as Order compares it; a lower rank goes first.
int64_t Rank(const WorldListEntry& e, int32_t column, bool descending)
{
    int64_t value = 0;
    switch (column) {
    case WorldNumber:
        value = !descending && e.worldNumber == -1 ? kUnknownWorldAscending : e.worldNumber;
        break;
    case FlagBit3: value = FlagBit(e, 3); break;
    case FlagBit1: value = FlagBit(e, 1); break;
    case FlagBit2: value = FlagBit(e, 2); break;
    case FlagBit0: value = FlagBit(e, 0); break;
    case Ping: value = PingValue(e, descending); break;
    default: value = e.population; break;
    }
    // Negating turns descending into ascending: populations 50 and 10 become -50 and -10, so 50
    // goes first. In 64 bits the negation of any int32 value fits.
    return descending ? -value : value;
}

struct SortKey {
    int64_t primary;
    int64_t secondary;
    WorldListEntry* entry;
};

} // namespace

void Sort(WorldListEntry** first, WorldListEntry** last, int32_t column, bool descending, int32_t secondColumn,
          bool secondDescending)
{
    if (IsTextColumn(column) || IsTextColumn(secondColumn)) {
        std::sort(first, last, [&](const WorldListEntry* a, const WorldListEntry* b) {
            return Compare(*a, *b, column, descending, secondColumn, secondDescending);
        });
        return;
    }
    std::vector<SortKey> keys;
    keys.reserve(size_t(last - first));
    for (WorldListEntry** at = first; at != last; ++at)
        keys.push_back({Rank(**at, column, descending),
                        secondColumn == -1 ? 0 : Rank(**at, secondColumn, secondDescending), *at});
    std::sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
        return a.primary != b.primary ? a.primary < b.primary : a.secondary < b.secondary;
    });
    // The keys hold their own copies of the pointers, so the range can be overwritten in place.
    for (const SortKey& key : keys)
        *first++ = key.entry;
}

} // namespace ListEntry

} // namespace hvn
