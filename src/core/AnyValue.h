#pragma once

#include "core/String.h"

#include <cstddef>
#include <cstdint>
#include <new>

namespace hvn {

// A level and a position: the coordinate kind of AnyValue.
struct AnyCoord {
    int32_t level = 0;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// One small value of any registered kind in 32 bytes of inline storage, with the functions that
// copy, hash and destroy a value of that kind and the kind's numeric id (0 when empty). A stored
// value stays valid when its 32 bytes are moved as raw bytes, which is how values move and swap.
//
// Type ids are taken once per kind from a process-wide counter starting at 1001 (so the first
// kind gets 1002); they are unique within a run and never stored or sent.
//
// Not synchronised. A string value's buffer belongs to the bucket pools of the thread that built
// it, so string values are built and released on one thread.
class AnyValue {
public:
    using CopyFunction = void (*)(void* destination, const void* source);
    using HashFunction = uint64_t (*)(const void* storage);
    using DestroyFunction = void (*)(void* storage);

    static constexpr size_t kStorageSize = 32;

    AnyValue() noexcept = default;
    AnyValue(const AnyValue& other);
    AnyValue(AnyValue&& other) noexcept;
    AnyValue& operator=(const AnyValue& other);
    AnyValue& operator=(AnyValue&& other) noexcept;
    ~AnyValue();

    [[nodiscard]] uint32_t TypeId() const { return typeId_; }
    [[nodiscard]] bool IsEmpty() const { return typeId_ == 0; }
    [[nodiscard]] uint64_t Hash() const { return hash_ ? hash_(storage_) : 0; }

    void SetU32(uint32_t value);
    void SetU64(uint64_t value);
    void SetString(const String& value);
    void SetCoord(const AnyCoord& value);
    // Copy assignment: the old value is destroyed after the new one is in place, so a new value
    // derived from the old one stays correct.
    void Assign(const AnyValue& other);
    void Swap(AnyValue& other) noexcept;
    // Makes this value a string value that adopts text's buffer (text is left empty; nothing is
    // copied or allocated).
    void AdoptString(String& text);

    // The stored value; only meaningful when TypeId() is that kind's id.
    [[nodiscard]] uint32_t AsU32() const { return *reinterpret_cast<const uint32_t*>(storage_); }
    [[nodiscard]] uint64_t AsU64() const { return *reinterpret_cast<const uint64_t*>(storage_); }
    [[nodiscard]] const String& AsString() const { return *std::launder(reinterpret_cast<const String*>(storage_)); }
    [[nodiscard]] AnyCoord AsCoord() const { return *reinterpret_cast<const AnyCoord*>(storage_); }

    // The kinds of the core.
    [[nodiscard]] static uint32_t TypeIdU32();
    [[nodiscard]] static uint32_t TypeIdU64();
    [[nodiscard]] static uint32_t TypeIdString();
    [[nodiscard]] static uint32_t TypeIdCoord();
    // Takes the next id from the process-wide counter; each kind calls it once, on first use.
    [[nodiscard]] static uint32_t AllocateTypeId();

    static void CopyU32(void* destination, const void* source);
    static uint64_t HashU32(const void* storage);
    static void CopyU64(void* destination, const void* source);
    static uint64_t HashU64(const void* storage);
    static void DestroyU64(void* storage);
    static void CopyCoord(void* destination, const void* source);
    static uint64_t HashCoord(const void* storage);
    static void DestroyCoord(void* storage);

    // Installs a kind registered by another subsystem: id, functions and the value's bytes
    // (constructed by the caller's construct function into the storage).
    template <typename Construct>
    void SetKind(uint32_t typeId, CopyFunction copy, HashFunction hash, DestroyFunction destroy, Construct&& construct)
    {
        AnyValue temp;
        temp.typeId_ = typeId;
        temp.copy_ = copy;
        temp.hash_ = hash;
        temp.destroy_ = destroy;
        construct(static_cast<void*>(temp.storage_));
        Swap(temp);
    }

    [[nodiscard]] void* Storage() { return storage_; }
    [[nodiscard]] const void* Storage() const { return storage_; }

private:
    void Reset();

    uint32_t typeId_ = 0;
    CopyFunction copy_ = nullptr;
    HashFunction hash_ = nullptr;
    DestroyFunction destroy_ = nullptr;
    alignas(16) unsigned char storage_[kStorageSize] = {};
};

// The base type of a client variable. The descriptors are compared by identity; the core defines
// the four kinds it builds values of, and the variable system adds its own.
struct VarBaseType {
    const char* name;
};

extern const VarBaseType kVarBaseTypeInt;
extern const VarBaseType kVarBaseTypeLong;
extern const VarBaseType kVarBaseTypeString;
extern const VarBaseType kVarBaseTypeCoord;

// A value together with the variable base type it represents. Not synchronised.
struct TypedValue {
    const VarBaseType* baseType = nullptr;
    AnyValue value;

    // A string value that takes the string's buffer (the source is left empty; nothing copied).
    [[nodiscard]] static TypedValue InitString(String& text);
    [[nodiscard]] static TypedValue FromString(String& text) { return InitString(text); }
    [[nodiscard]] static TypedValue FromCString(const char* text);
    [[nodiscard]] static TypedValue FromU32(uint32_t v);
    // Sets the string base type and a copy of the string.
    void AssignString(const String& text);
    // Makes the value the empty string of the string base type, destroying what it held (a pushed
    // object slot is initialised this way). Allocates nothing.
    void InitEmptyString();

    // Whether two values are equal: never across kinds; 32- and 64-bit values by value, strings by
    // their bytes, coordinates by level and by x, y and z (two floats are equal unless one is less
    // or greater than the other, so NaNs match anything). Values of any other kind, and empty
    // ones, are never equal. The base types are not compared.
    [[nodiscard]] static bool Equals(const TypedValue& a, const TypedValue& b);
};

} // namespace hvn
