/*
 * Decodes two kinds of records, text templates from group 1 and entry lists from group 0, out of
 * two sources chosen by the id. A request first looks in the cache for its kind, then finds the
 * file, decodes it opcode by opcode up to the byte 0 and stores the result. A missing file or a
 * malformed record gives an empty reference and stores nothing, so the next request tries again. A
 * template points back to the cache that made it, through which Format finds value kinds and the
 * formatter.
 */
#include "definitions/DualSourceCache.h"

#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "definitions/RecordFields.h"

namespace hvn {

namespace {

// Splits at '<': every run of other characters is a piece, a run of '<' one separator; a text
// that starts or ends with '<' has an empty piece there.
void SplitPieces(const String& text, Vector<String>& pieces)
{
    pieces.Clear();
    const char* begin = text.Begin();
    const char* end = text.End();
    if (begin == end)
        return;
    // The empty piece lets a text begin with an argument: "<a" gives "" and "a", and "<" alone
    // gives two empty pieces.
    if (*begin == '<')
        pieces.EmplaceBack();
    const char* p = begin;
    while (p != end) {
        if (*p == '<') {
            ++p;
            continue;
        }
        const char* start = p;
        while (p != end && *p != '<')
            ++p;
        String piece;
        piece.Append(start, p);
        pieces.PushBack(std::move(piece));
    }
    if (end[-1] == '<')
        pieces.EmplaceBack();
}

// byte n, then n entries of {u16 value, byte}.
bool ReadEntries(PacketBuffer& in, std::vector<EntryListRecord::Entry>& out)
{
    const uint32_t n = in.ReadU8();
    // Checked before the clear, so a count that does not fit leaves the earlier entries untouched.
    if (!record::CountFits(in, n, 3))
        return false;
    out.clear();
    for (uint32_t i = 0; i < n; ++i) {
        EntryListRecord::Entry entry;
        entry.value = in.ReadU16();
        entry.byte = in.ReadU8();
        out.push_back(entry);
    }
    return true;
}

} // namespace

// Alternates pieces and arguments: pieces "a" and "b" around one argument of value 5 give "a5b"
// without a formatter. Values are taken from the message in argument order, which moves its read
// position.
String TextTemplate::Format(PacketBuffer& message) const
{
    String text;
    const size_t arguments = argumentKinds.size();
    for (size_t i = 0; i < arguments; ++i) {
        if (i < pieces.Size())
            text.Append(pieces[i]);
        const ValueKind* kind = owner != nullptr ? owner->Kind(argumentKinds[i]) : nullptr;
        const uint32_t width = kind != nullptr ? kind->width : 0;
        uint64_t value = 0;
        // The high byte comes first. An unknown kind, a width outside 1 to 8 or too few bytes left
        // consumes nothing, and the argument is formatted as 0.
        if (width >= 1 && width <= 8 && message.Remaining() >= width)
            for (uint32_t b = 0; b < width; ++b)
                value = (value << 8) | message.ReadU8();
        // A value wider than four bytes is consumed whole, but only its low 32 bits are formatted.
        const uint32_t low = uint32_t(value);
        if (owner != nullptr && owner->GetFormatter() && kind != nullptr)
            text.Append(owner->GetFormatter()(*kind, argumentParameters[i], low));
        else
            text.AppendFormat("%d", int32_t(low));
    }
    // The text after the last argument; pieces beyond this one are not written.
    if (arguments < pieces.Size())
        text.Append(pieces[arguments]);
    return text;
}

// Shows the template without values: pieces "a" and "b" give "a...b".
String TextTemplate::JoinPieces() const
{
    String text;
    for (size_t i = 0; i < pieces.Size(); ++i) {
        if (i != 0)
            text.AppendCString("...");
        text.Append(pieces[i]);
    }
    return text;
}

DualSourceCache::DualSourceCache(const Source& first, const Source& second, KindLookup kinds)
    : m_first(first)
    , m_second(second)
    , m_kinds(std::move(kinds))
    , m_templates(kCapacity)
    , m_entryLists(kCapacity)
{
}

const Vector<uint8_t>* DualSourceCache::FileOf(uint32_t id, uint32_t group) const
{
    const Source& source = id < kSecondSourceBase ? m_first : m_second;
    // An id of the second source keeps only its low 15 bits as the position in the group.
    const uint32_t position = id < kSecondSourceBase ? id : id & 0x7fff;
    if (group >= source.size() || position >= source[group].size())
        return nullptr;
    const Vector<uint8_t>& file = source[group][position];
    // A file without bytes counts as missing, so the decoders do not start on an empty record.
    return file.IsEmpty() ? nullptr : &file;
}

uint32_t DualSourceCache::TemplateCount(bool secondSource) const
{
    const Source& source = secondSource ? m_second : m_first;
    return source.size() > 1 ? uint32_t(source[1].size()) : 0u;
}

SharedRef<TextTemplate> DualSourceCache::GetRecord(uint32_t id)
{
    if (auto* entry = m_templates.Touch(int64_t(id)); entry != nullptr && entry->ref)
        return entry->ref;
    const Vector<uint8_t>* file = FileOf(id, 1);
    if (file == nullptr)
        return {};
    SharedRef<TextTemplate> made = MakeHeapShared<TextTemplate>();
    if (!made)
        return {};
    TextTemplate& t = *made;
    t.id = id;
    // Callers may hold the template after it leaves the cache, but Format still needs this object
    // alive.
    t.owner = this;
    PacketBuffer in = PacketBuffer::View(file->Data(), file->Size());
    for (;;) {
        const uint8_t opcode = in.ReadU8();
        if (in.HasError())
            return {};
        if (opcode == 0)
            break;
        // An opcode outside 1 to 4 reads no operands. A repeated 1, 2 or 3 replaces what the
        // earlier one read.
        if (opcode == 1) {
            String text;
            (void)in.ReadCString(text);
            SplitPieces(text, t.pieces);
        } else if (opcode == 2) {
            const uint32_t n = in.ReadU8();
            if (!record::CountFits(in, n, 2))
                return {};
            t.references.clear();
            for (uint32_t i = 0; i < n; ++i)
                t.references.push_back(in.ReadU16());
        } else if (opcode == 3) {
            const uint32_t n = in.ReadU8();
            t.argumentKinds.clear();
            t.argumentParameters.clear();
            // The size of an entry depends on its kind, so the count cannot be checked up front;
            // each entry's parameters are checked on their own.
            for (uint32_t i = 0; i < n && !in.HasError(); ++i) {
                const int32_t kind = in.ReadU16();
                const ValueKind* known = Kind(kind);
                // The kind decides how many u16 parameters follow; a wrong count would shift every
                // later read. An unknown kind is taken to have none.
                const uint32_t count = known != nullptr ? known->parameterCount : 0;
                if (!record::CountFits(in, count, 2))
                    return {};
                std::vector<int32_t> parameters;
                for (uint32_t p = 0; p < count; ++p)
                    parameters.push_back(in.ReadU16());
                // Both lists must grow together, because Format uses one index for the two.
                t.argumentKinds.push_back(kind);
                t.argumentParameters.push_back(std::move(parameters));
            }
        } else if (opcode == 4) {
            t.flag = false;
        }
        if (in.HasError())
            return {};
    }
    if (id > kSecondSourceBase)
        for (int32_t& reference : t.references)
            reference += int32_t(kSecondSourceBase);
    (void)m_templates.Insert(int64_t(id), made);
    // The result of Insert is ignored, so the caller gets the decoded record either way.
    return made;
}

// Follows the same path as GetRecord, but on group 0 and with a cache of its own.
SharedRef<EntryListRecord> DualSourceCache::GetEntryList(uint32_t id)
{
    if (auto* entry = m_entryLists.Touch(int64_t(id)); entry != nullptr && entry->ref)
        return entry->ref;
    const Vector<uint8_t>* file = FileOf(id, 0);
    if (file == nullptr)
        return {};
    SharedRef<EntryListRecord> made = MakeHeapShared<EntryListRecord>();
    if (!made)
        return {};
    EntryListRecord& r = *made;
    r.id = id;
    PacketBuffer in = PacketBuffer::View(file->Data(), file->Size());
    for (;;) {
        const uint8_t opcode = in.ReadU8();
        if (in.HasError())
            return {};
        if (opcode == 0)
            break;
        bool fits = true;
        if (opcode == 1)
            (void)in.ReadCString(r.text);
        else if (opcode == 2)
            fits = ReadEntries(in, r.first);
        else if (opcode == 3)
            fits = ReadEntries(in, r.second);
        else if (opcode == 4)
            r.flag = true;
        // Rejects the whole record, so that a partly filled list never reaches the cache.
        if (!fits || in.HasError())
            return {};
    }
    if (id > kSecondSourceBase) {
        for (EntryListRecord::Entry& entry : r.first)
            entry.value += int32_t(kSecondSourceBase);
        for (EntryListRecord::Entry& entry : r.second)
            entry.value += int32_t(kSecondSourceBase);
    }
    (void)m_entryLists.Insert(int64_t(id), made);
    return made;
}

} // namespace hvn
