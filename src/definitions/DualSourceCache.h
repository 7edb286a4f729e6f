#pragma once

#include "core/SharedPtr.h"
#include "core/String.h"
#include "core/Vector.h"
#include "definitions/OrderedLruCache.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace hvn {

class DualSourceCache;
class PacketBuffer;

// One kind of value a text template formats: its width in bytes in a message and how many
// parameters a template gives it.
struct ValueKind {
    uint32_t width = 0;
    uint32_t parameterCount = 0;
    // The kind's id in the kind table; -1 for a kind made outside it.
    int32_t id = -1;
};

// A text with placeholders filled from a server message: pieces between the placeholders, one
// kind and parameter list per placeholder, and the ids of further records it refers to.
//
// Immutable once decoded; any thread may read it.
class TextTemplate {
public:
    Vector<String> pieces;
    std::vector<int32_t> argumentKinds;
    std::vector<std::vector<int32_t>> argumentParameters;
    std::vector<int32_t> references;
    bool flag = true;
    uint32_t id = 0;
    const DualSourceCache* owner = nullptr;

    // The pieces with each argument's value read from the message (width bytes, most
    // significant first) between them. A value the message no longer holds formats as 0 and
    // reads nothing; a template with fewer pieces than arguments + 1 fills in nothing.
    [[nodiscard]] String Format(PacketBuffer& message) const;
    // The pieces joined by "...".
    [[nodiscard]] String JoinPieces() const;
};

// A text and two lists of {value, byte} entries.
class EntryListRecord {
public:
    struct Entry {
        int32_t value = 0;
        uint8_t byte = 0;
    };
    String text;
    std::vector<Entry> first;
    std::vector<Entry> second;
    bool flag = false;
    uint32_t id = 0;
};

// The caches of the two small record kinds kept outside the type managers: records 0 to 0x7fff
// are file `id` of the first source, records above are file id & 0x7fff of the second source
// (the file tables of two archives the registry loads whole). Text templates are in group 1,
// entry lists in group 0. A record is decoded on first use and kept in an LRU cache of 64 records
// per kind; a record evicted while a caller holds it stays valid for that caller.
//
// Main thread only.
class DualSourceCache {
public:
    using Source = std::vector<std::vector<Vector<uint8_t>>>;
    using KindLookup = std::function<const ValueKind*(int32_t kind)>;
    using Formatter = std::function<String(const ValueKind& kind, const std::vector<int32_t>& parameters,
                                           uint32_t value)>;

    static constexpr uint32_t kCapacity = 64;
    static constexpr uint32_t kSecondSourceBase = 0x8000;

    // The sources outlive the cache. `kinds` answers a value kind by id (null for an unknown
    // kind, which has width 0 and no parameters).
    DualSourceCache(const Source& first, const Source& second, KindLookup kinds);
    DualSourceCache(const DualSourceCache&) = delete;
    DualSourceCache& operator=(const DualSourceCache&) = delete;

    // Empty when the record's file is empty, missing or malformed (nothing is cached then).
    [[nodiscard]] SharedRef<TextTemplate> GetRecord(uint32_t id);
    [[nodiscard]] SharedRef<EntryListRecord> GetEntryList(uint32_t id);

    // How many text template files one source holds (its template group's file count): the
    // first source's ids are 0 .. count - 1, the second's 0x8000 .. 0x8000 + count - 1.
    [[nodiscard]] uint32_t TemplateCount(bool secondSource) const;

    void SetFormatter(Formatter formatter) { m_formatter = std::move(formatter); }
    [[nodiscard]] const Formatter& GetFormatter() const { return m_formatter; }
    [[nodiscard]] const ValueKind* Kind(int32_t kind) const { return m_kinds ? m_kinds(kind) : nullptr; }

private:
    // The record's file bytes; null when there are none.
    [[nodiscard]] const Vector<uint8_t>* FileOf(uint32_t id, uint32_t group) const;

    const Source& m_first;
    const Source& m_second;
    KindLookup m_kinds;
    Formatter m_formatter;
    OrderedLruCache<TextTemplate> m_templates;
    OrderedLruCache<EntryListRecord> m_entryLists;
};

} // namespace hvn
