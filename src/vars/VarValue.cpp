/*
 * Creates, copies, compares, reads and writes typed values. KindOf turns a base-type descriptor
 * into an enum on which the comparison, the reader and the writer switch, so a new kind needs a
 * case in each. The reader builds its results with the Make functions and replaces the target only
 * after a successful read.
 */
#include "vars/VarValue.h"

#include "core/PacketBuffer.h"
#include "core/String.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace hvn {
namespace {

// Toward zero, saturating instead of overflowing outside 32 bits (0 for NaN).
int32_t Truncate(float f)
{
    // NaN has to be caught first: it fails both comparisons below and would reach the cast, which
    // is undefined for it.
    if (std::isnan(f))
        return 0;
    // As a float this constant rounds up to 2147483648, the first value that no longer fits. The
    // next smaller float, 2147483520, passes on to the cast.
    if (f >= 2147483647.0f)
        return INT32_MAX;
    if (f <= -2147483648.0f)
        return INT32_MIN;
    return int32_t(f);
}

} // namespace

// Descriptors are compared by address, so a copy of one of the four would come out as None.
VarKind KindOf(const VarBaseType* baseType)
{
    if (baseType == &kVarBaseTypeInt)
        return VarKind::Int;
    if (baseType == &kVarBaseTypeLong)
        return VarKind::Long;
    if (baseType == &kVarBaseTypeString)
        return VarKind::String;
    if (baseType == &kVarBaseTypeCoord)
        return VarKind::Coord;
    return VarKind::None;
}

TypedValue MakeIntValue(int32_t v)
{
    TypedValue t;
    t.baseType = &kVarBaseTypeInt;
    // The bits are kept as they are: -1 is stored as 0xFFFFFFFF, and IntOf casts it back to -1.
    t.value.SetU32(uint32_t(v));
    return t;
}

TypedValue MakeLongValue(int64_t v)
{
    TypedValue t;
    t.baseType = &kVarBaseTypeLong;
    t.value.SetU64(uint64_t(v));
    return t;
}

TypedValue MakeStringValue(const String& v)
{
    TypedValue t;
    t.AssignString(v);
    return t;
}

TypedValue MakeCoordValue(const AnyCoord& v)
{
    TypedValue t;
    t.baseType = &kVarBaseTypeCoord;
    t.value.SetCoord(v);
    return t;
}

void AssignValue(TypedValue& target, const TypedValue& source)
{
    if (&target == &source)
        return;
    target.baseType = source.baseType;
    target.value.Assign(source.value);
}

bool ValuesEqual(const TypedValue& a, const TypedValue& b)
{
    // There is no conversion between kinds, so an int 1 and a long 1 are different.
    if (a.baseType != b.baseType)
        return false;
    switch (KindOf(a.baseType)) {
    case VarKind::Int: return a.value.AsU32() == b.value.AsU32();
    case VarKind::Long: return a.value.AsU64() == b.value.AsU64();
    case VarKind::String: {
        const String& x = a.value.AsString();
        const String& y = b.value.AsString();
        // Comparing lengths first keeps memcmp within both strings, and comparing by length rather
        // than up to a NUL includes embedded zero bytes.
        return x.Length() == y.Length() && std::memcmp(x.CStr(), y.CStr(), x.Length()) == 0;
    }
    case VarKind::Coord: {
        AnyCoord x = a.value.AsCoord();
        AnyCoord y = b.value.AsCoord();
        return x.level == y.level && x.x == y.x && x.y == y.y && x.z == y.z;
    }
    // Cells without a known base type are compared by their stored type id and hash, which makes
    // two empty cells equal.
    case VarKind::None: return a.value.TypeId() == b.value.TypeId() && a.value.Hash() == b.value.Hash();
    }
    return false;
}

void ReadVarValue(const VarBaseType& baseType, TypedValue& out, PacketBuffer& in)
{
    switch (KindOf(&baseType)) {
    case VarKind::Int: {
        int32_t v = in.ReadInt32BE();
        if (!in.HasError())
            out = MakeIntValue(v);
        return;
    }
    case VarKind::Long: {
        uint64_t v = in.ReadU64();
        if (!in.HasError())
            out = MakeLongValue(int64_t(v));
        return;
    }
    case VarKind::String: {
        String text;
        (void)in.ReadString(text);
        if (!in.HasError())
            out = MakeStringValue(text);
        return;
    }
    case VarKind::Coord: {
        AnyCoord coord;
        coord.level = int32_t(in.ReadU8());
        // Converting to float loses precision beyond 24 bits: 16777217 becomes 16777216.
        coord.x = float(in.ReadInt32BE());
        coord.y = float(in.ReadInt32BE());
        coord.z = float(in.ReadInt32BE());
        // One check after the four reads is enough, since out has not been touched until now.
        if (!in.HasError())
            out = MakeCoordValue(coord);
        return;
    }
    // Nothing can be read without knowing the size, so the failure is reported through the buffer
    // and out keeps its value.
    case VarKind::None: in.SetError(); return;
    }
}

void WriteVarValue(const TypedValue& value, PacketBuffer& out)
{
    switch (KindOf(value.baseType)) {
    case VarKind::Int: out.WriteU32(value.value.AsU32()); return;
    case VarKind::Long: out.WriteU64(value.value.AsU64()); return;
    case VarKind::String: {
        const String& text = value.value.AsString();
        out.WriteVersionedUtf8AsCp1252(text.CStr(), text.Length());
        return;
    }
    case VarKind::Coord: {
        AnyCoord coord = value.value.AsCoord();
        // Only the low byte of the level is written: -1 becomes 0xFF, and 256 becomes 0.
        out.WriteU8(uint32_t(coord.level) & 0xFFu);
        // Negative components go out in two's complement: -1.9 truncates to -1 and is written as
        // 0xFFFFFFFF.
        out.WriteU32(uint32_t(Truncate(coord.x)));
        out.WriteU32(uint32_t(Truncate(coord.y)));
        out.WriteU32(uint32_t(Truncate(coord.z)));
        return;
    }
    case VarKind::None: out.SetError(); return;
    }
}

} // namespace hvn
