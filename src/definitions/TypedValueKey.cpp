#include "definitions/TypedValueKey.h"

namespace hvn {

namespace {

// Equal unless one is less or greater than the other (so a NaN matches any value).
bool FloatsMatch(float a, float b) { return !(a < b) && !(a > b); }

} // namespace

bool TypedValueKeyTraits::Equal(const TypedValue& a, const TypedValue& b)
{
    if (a.baseType != b.baseType || a.value.TypeId() != b.value.TypeId())
        return false;
    const AnyValue& x = a.value;
    const AnyValue& y = b.value;
    if (x.IsEmpty())
        return true;
    if (a.baseType == &kVarBaseTypeInt && x.TypeId() == AnyValue::TypeIdU32())
        return int32_t(x.AsU32()) == int32_t(y.AsU32());
    if (a.baseType == &kVarBaseTypeLong && x.TypeId() == AnyValue::TypeIdU64())
        return int64_t(x.AsU64()) == int64_t(y.AsU64());
    if (a.baseType == &kVarBaseTypeString && x.TypeId() == AnyValue::TypeIdString())
        return x.AsString() == y.AsString();
    if (a.baseType == &kVarBaseTypeCoord && x.TypeId() == AnyValue::TypeIdCoord()) {
        AnyCoord p = x.AsCoord();
        AnyCoord q = y.AsCoord();
        return p.level == q.level && FloatsMatch(p.x, q.x) && FloatsMatch(p.y, q.y) && FloatsMatch(p.z, q.z);
    }
    // A kind registered elsewhere: its own hash stands for its value.
    return x.Hash() == y.Hash();
}

} // namespace hvn
