#pragma once

#include "archive/ArchiveStatus.h"
#include "core/SharedPtr.h"
#include "definitions/KeyedValueList.h"

#include <cstdint>
#include <utility>

namespace hvn {

class DefinitionTypeManager;
class PacketBuffer;
class String;

// The base of every definition class. A definition is made in its class's default state by
// MakeDefinition (DefinitionFactory.h), filled from one archive record by DecodeRecord, completed
// by PostDecode, and from then on shared read-only through SharedRef.
//
// A record is a sequence of entries, each an opcode byte 1 to 255 followed by its operands, closed
// by the byte 0. Records come from the network: every read is bounded, and a record that ends
// before its end marker, or that a class's Decode finds malformed (a count beyond the bytes left,
// an index outside its array), is rejected with NotFound.
//
// Made, decoded and completed on the main thread; once cached it is only read, and the last
// reference may be released on any thread.
class Definition {
public:
    Definition(DefinitionTypeManager* manager, int32_t id) : m_manager(manager), m_id(id) {}
    Definition(const Definition&) = delete;
    Definition& operator=(const Definition&) = delete;
    virtual ~Definition() = default;

    // Reads the operands of one opcode. Ready when taken; Pending when the record cannot be taken
    // yet (it names a definition that is not available); NotFound when the operands are malformed.
    // An opcode a class does not handle answers Ready without reading (only its byte is skipped)
    // unless the class says otherwise.
    [[nodiscard]] virtual ArchiveStatus Decode(PacketBuffer& record, uint8_t opcode) = 0;
    // Runs once after a record was decoded, and on a definition whose record is absent.
    virtual void PostDecode() {}
    // The opcode loop from the read position: Ready after the end marker (the position is left
    // just after it), Pending as soon as a Decode answers Pending, NotFound when the record is
    // rejected (it runs out before the end marker, or a Decode read past its end or found its
    // operands malformed).
    [[nodiscard]] virtual ArchiveStatus DecodeRecord(PacketBuffer& record);

    [[nodiscard]] DefinitionTypeManager* Manager() const { return m_manager; }
    [[nodiscard]] int32_t Id() const { return m_id; }
    // The parameters decoded from the record; empty when it had none.
    [[nodiscard]] const SharedRef<KeyedValueList>& Parameters() const { return m_params; }
    // A strong reference to this definition while any is alive.
    [[nodiscard]] SharedRef<Definition> Self() const { return m_self.Lock(); }
    [[nodiscard]] const WeakPtr<Definition>& SelfRef() const { return m_self; }

    // Binds the weak self reference to the definition's own control block; called once by the
    // factory (use count stays 1, weak count becomes 2).
    void AttachSelfReference(WeakPtr<Definition> self) { m_self = std::move(self); }

protected:
    // The parameter block: a count (u8), then per entry a type byte and a 24-bit key, then a text
    // for type 1 or a u32 for every other type. The first value of a key wins; several blocks
    // merge into one sorted list.
    void DecodeParams(PacketBuffer& record);
    // A list of the parameters shared with another definition (a template the record copies).
    void ShareParameters(const SharedRef<KeyedValueList>& params) { m_params = params; }

private:
    WeakPtr<Definition> m_self;
    DefinitionTypeManager* m_manager = nullptr;
    int32_t m_id = 0;
    SharedRef<KeyedValueList> m_params;
};

} // namespace hvn
