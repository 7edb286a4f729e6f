/*
 * Decodes a column's index bytes into sorted entries and answers lookups by binary search. Build
 * reads counts with ReadCount and places each key by Less; Find searches with the same Less, so
 * the order used for storing and for searching must stay one. Both pass a key through WellFormed
 * first, because Less reads the value by its base type without checking it.
 */
#include "script/TableColumnIndex.h"

#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "core/String.h"
#include "script/TypedValueMap.h"
#include "vars/VarValue.h"

#include <algorithm>

namespace hvn {

namespace {

// The position in this array is the key-type byte of the data, so the order is part of the format.
// A type added here also needs its case in Less and WellFormed.
const VarBaseType* const kKeyTypes[] = { &kVarBaseTypeInt, &kVarBaseTypeLong, &kVarBaseTypeString, &kVarBaseTypeCoord };

// An unsigned LEB128 count of at most 32 bits; sets the buffer's error flag when it is cut off
// or longer than five bytes.
uint32_t ReadCount(PacketBuffer& in)
{
    uint32_t value = 0;
    // The shift runs through 0, 7, 14, 21 and 28, hence five bytes at most. Bytes AC 02 give 0x2C
    // + (2 << 7) = 300.
    for (uint32_t shift = 0; shift < 35; shift += 7) {
        uint8_t byte = in.ReadU8();
        if (in.HasError())
            return 0;
        value |= uint32_t(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0)
            return value;
    }
    in.Skip(in.Remaining() + 1); // too long: fail the buffer
    return 0;
}

// Order within one column (all keys there share the base type).
bool Less(const TypedValue& a, const TypedValue& b)
{
    const AnyValue& x = a.value;
    const AnyValue& y = b.value;
    // The stored bits are unsigned; the cast puts -1 before 0 rather than after every positive
    // key.
    if (a.baseType == &kVarBaseTypeInt)
        return int32_t(x.AsU32()) < int32_t(y.AsU32());
    if (a.baseType == &kVarBaseTypeLong)
        return int64_t(x.AsU64()) < int64_t(y.AsU64());
    if (a.baseType == &kVarBaseTypeString) {
        const String& s = x.AsString();
        const String& t = y.AsString();
        return CompareCharRanges(s.Begin(), s.End(), t.Begin(), t.End()) < 0;
    }
    AnyCoord p = x.AsCoord();
    AnyCoord q = y.AsCoord();
    if (p.level != q.level)
        return p.level < q.level;
    if (p.x != q.x)
        return p.x < q.x;
    if (p.y != q.y)
        return p.y < q.y;
    return p.z < q.z;
}

// Whether the value is of the kind its base type stores, so Less may read it.
bool WellFormed(const TypedValue& v)
{
    if (v.baseType == &kVarBaseTypeInt)
        return v.value.TypeId() == AnyValue::TypeIdU32();
    if (v.baseType == &kVarBaseTypeLong)
        return v.value.TypeId() == AnyValue::TypeIdU64();
    if (v.baseType == &kVarBaseTypeString)
        return v.value.TypeId() == AnyValue::TypeIdString();
    if (v.baseType == &kVarBaseTypeCoord)
        return v.value.TypeId() == AnyValue::TypeIdCoord();
    return false;
}

} // namespace

SharedPtr<const TableColumnIndex> TableColumnIndex::BuildShared(std::span<const uint8_t> data)
{
    if (data.empty())
        return {};
    SharedPtr<TableColumnIndex> index = MakeHeapShared<TableColumnIndex>();
    // A failed Build can leave some positions filled, so the half-built index is dropped here.
    if (!index || !index->Build(data))
        return {};
    return index;
}

bool TableColumnIndex::Build(std::span<const uint8_t> data)
{
    m_positions.clear();
    PacketBuffer in = PacketBuffer::View(data.data(), data.size());
    uint32_t positionCount = ReadCount(in);
    // Every position takes at least two bytes: a count beyond that is not index data.
    if (in.HasError() || positionCount > in.Remaining() / 2)
        return false;
    m_positions.resize(positionCount);
    for (std::vector<Entry>& entries : m_positions) {
        uint8_t keyType = in.ReadU8();
        uint32_t keyCount = ReadCount(in);
        if (in.HasError() || keyType >= std::size(kKeyTypes) || keyCount > in.Remaining())
            return false;
        const VarBaseType& type = *kKeyTypes[keyType];
        for (uint32_t k = 0; k < keyCount; ++k) {
            TypedValue key;
            ReadVarValue(type, key, in);
            uint32_t rowCount = ReadCount(in);
            // Each row id takes at least one byte, so this bound stops a corrupt count from
            // causing a huge allocation in the resize below.
            if (in.HasError() || rowCount > in.Remaining() || !WellFormed(key))
                return false;
            auto it = std::lower_bound(entries.begin(), entries.end(), key,
                                       [](const Entry& e, const TypedValue& v) { return Less(e.key, v); });
            if (it == entries.end() || !TypedValueKeyTraits::Equal(it->key, key))
                it = entries.insert(it, Entry { key, {} });
            it->rows.resize(rowCount);
            for (int32_t& row : it->rows)
                row = int32_t(ReadCount(in));
            // One check after the loop is enough: ReadCount answers 0 once the buffer has failed.
            if (in.HasError())
                return false;
        }
    }
    return in.Remaining() == 0;
}

const std::vector<int32_t>& TableColumnIndex::Find(const TypedValue& key, uint32_t position) const
{
    static const std::vector<int32_t> empty;
    if (position >= m_positions.size() || !WellFormed(key))
        return empty;
    const std::vector<Entry>& entries = m_positions[position];
    // Less picks its comparison from the entry's base type and would read a key of another type
    // wrongly.
    if (entries.empty() || entries.front().key.baseType != key.baseType)
        return empty;
    auto it = std::lower_bound(entries.begin(), entries.end(), key,
                               [](const Entry& e, const TypedValue& v) { return Less(e.key, v); });
    if (it == entries.end() || !TypedValueKeyTraits::Equal(it->key, key))
        return empty;
    return it->rows;
}

} // namespace hvn
