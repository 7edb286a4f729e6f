/*
 * Stores one value of varying kind in inline bytes, together with the functions that copy, hash
 * and destroy it. The setters go through SetKind, which builds the new value in a temporary and
 * swaps it in, so the old value is destroyed with the temporary. Assignment follows the same
 * pattern. TypedValue adds a variable base type and compares values by kind first, then by
 * content.
 */
#include "core/AnyValue.h"

#include "core/Fnv.h"

#include <atomic>
#include <cstring>

namespace hvn {

const VarBaseType kVarBaseTypeInt{"int"};
const VarBaseType kVarBaseTypeLong{"long"};
const VarBaseType kVarBaseTypeString{"string"};
const VarBaseType kVarBaseTypeCoord{"coord"};

namespace {

// Atomic because kinds may take their first id on different threads. Relaxed order is enough, as
// only the uniqueness of the number matters.
std::atomic<uint32_t> g_lastTypeId{1001};

// The destination must be raw storage without a live value, since a new string is constructed over
// it.
void CopyString(void* destination, const void* source)
{
    new (destination) PoolString(*std::launder(static_cast<const String*>(source)));
}

uint64_t HashString(const void* storage)
{
    return FnvHashCString(std::launder(static_cast<const String*>(storage))->CStr());
}

void DestroyString(void* storage)
{
    std::launder(static_cast<String*>(storage))->~String();
}

} // namespace

// SetString and CopyString construct a PoolString directly in the inline storage, so it has to
// fit.
static_assert(sizeof(PoolString) <= AnyValue::kStorageSize);
static_assert(sizeof(AnyCoord) == 16);

uint32_t AnyValue::AllocateTypeId()
{
    return g_lastTypeId.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The local static draws its id on the first call, and the language makes that initialisation
// thread-safe. The number therefore depends on which kind is used first and must not be treated as
// a constant.
uint32_t AnyValue::TypeIdU32()
{
    static const uint32_t id = AllocateTypeId();
    return id;
}

uint32_t AnyValue::TypeIdU64()
{
    static const uint32_t id = AllocateTypeId();
    return id;
}

uint32_t AnyValue::TypeIdString()
{
    static const uint32_t id = AllocateTypeId();
    return id;
}

uint32_t AnyValue::TypeIdCoord()
{
    static const uint32_t id = AllocateTypeId();
    return id;
}

void AnyValue::CopyU32(void* destination, const void* source)
{
    std::memcpy(destination, source, 4);
}

uint64_t AnyValue::HashU32(const void* storage)
{
    // Reads the bits as signed, so the value is sign-extended: 0xFFFFFFFF hashes to all 64 bits
    // set, whereas HashU64 of the same number leaves the upper half zero.
    int32_t value;
    std::memcpy(&value, storage, 4);
    return uint64_t(int64_t(value));
}

void AnyValue::CopyU64(void* destination, const void* source)
{
    std::memcpy(destination, source, 8);
}

uint64_t AnyValue::HashU64(const void* storage)
{
    uint64_t value;
    std::memcpy(&value, storage, 8);
    return value;
}

void AnyValue::DestroyU64(void*) {}

void AnyValue::CopyCoord(void* destination, const void* source)
{
    std::memcpy(destination, source, sizeof(AnyCoord));
}

uint64_t AnyValue::HashCoord(const void* storage)
{
    AnyCoord c;
    std::memcpy(&c, storage, sizeof(c));
    // Products in single precision, each truncated toward zero; only the two low bits of the
    // level enter, in bits 30 and 31.
    uint64_t hash = uint64_t(int64_t(c.x * 73856096.0f)) ^ uint64_t(int64_t(c.y * 19349652.0f)) ^
                    uint64_t(int64_t(c.z * 83492792.0f));
    // A level of 5 has low bits 01 and sets bit 30. The bits are ORed in, so those already set by
    // the position stay set.
    return hash | uint64_t(uint32_t(uint32_t(c.level) << 30));
}

void AnyValue::DestroyCoord(void*) {}

// Takes over the kind first, then lets its copy function fill the storage. An empty value has no
// copy function and leaves the storage zeroed.
AnyValue::AnyValue(const AnyValue& other) : typeId_(other.typeId_), copy_(other.copy_), hash_(other.hash_), destroy_(other.destroy_)
{
    if (copy_ != nullptr)
        copy_(storage_, other.storage_);
}

// The members start out empty, so after the swap other is the empty one.
AnyValue::AnyValue(AnyValue&& other) noexcept
{
    Swap(other);
}

AnyValue& AnyValue::operator=(const AnyValue& other)
{
    if (this != &other)
        Assign(other);
    return *this;
}

AnyValue& AnyValue::operator=(AnyValue&& other) noexcept
{
    if (this != &other) {
        // The new value passes through temp, which leaves other empty; the old value then lands in
        // temp and is destroyed at the end of the block.
        AnyValue temp;
        temp.Swap(other);
        Swap(temp);
    }
    return *this;
}

AnyValue::~AnyValue()
{
    Reset();
}

// The destroy function runs while the storage is still intact. Clearing the pointers afterwards
// keeps a later Reset from destroying the value twice; the bytes themselves are not cleared.
void AnyValue::Reset()
{
    if (destroy_ != nullptr)
        destroy_(storage_);
    typeId_ = 0;
    copy_ = nullptr;
    hash_ = nullptr;
    destroy_ = nullptr;
}

// Exchanges the storage as raw bytes without calling any kind's functions, so a kind must not keep
// pointers into its own storage.
void AnyValue::Swap(AnyValue& other) noexcept
{
    std::swap(typeId_, other.typeId_);
    std::swap(copy_, other.copy_);
    std::swap(hash_, other.hash_);
    std::swap(destroy_, other.destroy_);
    unsigned char bytes[kStorageSize];
    std::memcpy(bytes, storage_, kStorageSize);
    std::memcpy(storage_, other.storage_, kStorageSize);
    std::memcpy(other.storage_, bytes, kStorageSize);
}

void AnyValue::Assign(const AnyValue& other)
{
    AnyValue temp(other);
    Swap(temp);
}

void AnyValue::SetU32(uint32_t value)
{
    // No destroy function is needed for plain bytes; Reset skips a null one.
    SetKind(TypeIdU32(), &CopyU32, &HashU32, nullptr, [value](void* storage) { std::memcpy(storage, &value, 4); });
}

void AnyValue::SetU64(uint64_t value)
{
    SetKind(TypeIdU64(), &CopyU64, &HashU64, &DestroyU64, [value](void* storage) { std::memcpy(storage, &value, 8); });
}

void AnyValue::SetCoord(const AnyCoord& value)
{
    SetKind(TypeIdCoord(), &CopyCoord, &HashCoord, &DestroyCoord,
            [&value](void* storage) { std::memcpy(storage, &value, sizeof(value)); });
}

// The copy is made before the old value goes away, so value may refer to the string held here.
void AnyValue::SetString(const String& value)
{
    SetKind(TypeIdString(), &CopyString, &HashString, &DestroyString,
            [&value](void* storage) { new (storage) PoolString(value); });
}

void AnyValue::AdoptString(String& text)
{
    SetKind(TypeIdString(), &CopyString, &HashString, &DestroyString, [&text](void* storage) {
        // Starts from an empty string, because TakeBufferOf needs a constructed object to work on.
        String* adopted = new (storage) String();
        adopted->TakeBufferOf(text);
    });
}

TypedValue TypedValue::InitString(String& text)
{
    TypedValue result;
    result.baseType = &kVarBaseTypeString;
    result.value.AdoptString(text);
    return result;
}

TypedValue TypedValue::FromCString(const char* text)
{
    TypedValue result;
    result.baseType = &kVarBaseTypeString;
    result.value.SetString(String(text));
    return result;
}

TypedValue TypedValue::FromU32(uint32_t v)
{
    TypedValue result;
    result.baseType = &kVarBaseTypeInt;
    result.value.SetU32(v);
    return result;
}

// Passing this value's own string is fine, for the reason given at SetString.
void TypedValue::AssignString(const String& text)
{
    baseType = &kVarBaseTypeString;
    value.SetString(text);
}

bool TypedValue::Equals(const TypedValue& a, const TypedValue& b)
{
    const AnyValue& x = a.value;
    const AnyValue& y = b.value;
    // Different kinds end the comparison at once, so a 32-bit 5 and a 64-bit 5 are unequal.
    const uint32_t kind = x.TypeId();
    if (kind != y.TypeId())
        return false;
    if (kind == AnyValue::TypeIdU32())
        return x.AsU32() == y.AsU32();
    if (kind == AnyValue::TypeIdU64())
        return x.AsU64() == y.AsU64();
    if (kind == AnyValue::TypeIdString())
        return x.AsString() == y.AsString();
    if (kind == AnyValue::TypeIdCoord()) {
        // Because NaN matches anything, this relation is not transitive: 1 matches NaN and NaN
        // matches 2, yet 1 does not match 2.
        const auto same = [](float p, float q) { return !(p < q) && !(p > q); };
        const AnyCoord p = x.AsCoord();
        const AnyCoord q = y.AsCoord();
        return p.level == q.level && same(p.x, q.x) && same(p.y, q.y) && same(p.z, q.z);
    }
    // An empty value has kind 0 and arrives here, so it does not even equal itself.
    return false;
}

void TypedValue::InitEmptyString()
{
    baseType = &kVarBaseTypeString;
    String empty;
    value.AdoptString(empty);
}

} // namespace hvn
