#pragma once

#include "core/AnyValue.h"
#include "core/HashTable.h"
#include "core/Vector.h"
#include "definitions/Definition.h"
#include "definitions/TypedValueKey.h"

#include <cstdint>

namespace hvn {

// A table from a 32-bit key to a typed value (type 8), with a declared key type, a declared value
// type and defaults for missing keys. It is either dense (an array indexed by the key) or sparse
// (a hash map); Lookup consults the dense form when it has entries, else the sparse one.
//
// Decoded on the main thread; read-only afterwards. Lookup may be called from any thread; the
// reverse index (KeysWithValue) is built on first use and belongs to the main thread.
class KeyMapDefinition final : public Definition {
public:
    static constexpr int32_t kPoolCapacity = 0;

    KeyMapDefinition(DefinitionTypeManager* manager, int32_t id);

    // A dense index at or beyond the size the same opcode gave rejects the record.
    [[nodiscard]] ArchiveStatus Decode(PacketBuffer& record, uint8_t opcode) override;

    // The value stored under key with found set; otherwise found cleared and the one shared empty
    // value. A dense map never consults its sparse entries.
    [[nodiscard]] const TypedValue& Lookup(bool& found, int32_t key) const;
    // The value a reader falls back to for a missing key: the default text when the value type is
    // the text type, else the default value.
    [[nodiscard]] const TypedValue& DefaultFor() const;
    // The process-wide value of no type that a missing key answers.
    [[nodiscard]] static const TypedValue& EmptyValue();

    // The keys whose value equals value (same base type, equal contents), in entry order: the dense
    // form by ascending key, the sparse form in the order the record first listed each key. Empty
    // for a map without entries and for a value no key has. The index is built from all entries on
    // the first call and kept with the definition. Main thread only.
    [[nodiscard]] const Vector<int32_t>& KeysWithValue(const TypedValue& value) const;
    // True when the declared value type is the text type.
    [[nodiscard]] bool HasTextValues() const { return valueType == &kVarBaseTypeString; }

    // Base types of the value types, through the installed ValueTypeCatalog; null for none or
    // unknown.
    const VarBaseType* keyType = nullptr;
    const VarBaseType* valueType = nullptr;
    // The value types' own ids, which scripts name when they check a map's types; -1 for none or
    // unknown.
    int32_t keyTypeId = -1;
    int32_t valueTypeId = -1;
    TypedValue defaultValue;
    TypedValue defaultText;
    HashTable<int32_t, TypedValue> sparseEntries;
    // The sparse keys in the order the record first listed them (a repeated key keeps its place).
    Vector<int32_t> sparseOrder;
    // Entries the record did not fill are empty values.
    Vector<TypedValue> denseEntries;
    int32_t entryCount = 0;

private:
    void BuildReverseIndex() const;

    mutable HashTable<TypedValue, Vector<int32_t>, TypedValueKeyTraits> m_reverseIndex;
    mutable bool m_reverseBuilt = false;
};

} // namespace hvn
