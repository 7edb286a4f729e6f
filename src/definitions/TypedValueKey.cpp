#include "definitions/TypedValueKey.h"

namespace hvn {

bool TypedValueKeyTraits::Equal(const TypedValue& a, const TypedValue& b)
{
    if (a.baseType != b.baseType || a.value.TypeId() != b.value.TypeId())
        return false;
    const AnyValue& x = a.value;
    const uint32_t kind = x.TypeId();
    // As keys, two empty values are the same key, and a kind registered elsewhere is compared by
    // its own hash: a key must always find itself.
    if (x.IsEmpty())
        return true;
    if (kind == AnyValue::TypeIdU32() || kind == AnyValue::TypeIdU64() || kind == AnyValue::TypeIdString() ||
        kind == AnyValue::TypeIdCoord())
        return TypedValue::Equals(a, b);
    return x.Hash() == b.value.Hash();
}

} // namespace hvn
