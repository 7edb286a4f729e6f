#pragma once

#include "core/AnyValue.h"
#include "core/CountedArray.h"
#include "core/SharedPtr.h"
#include "core/String.h"
#include "script/Script.h"
#include "script/components/ComponentOp.h"

#include <array>
#include <cstdint>
#include <vector>

namespace hvn {

class ChatChannel;
class ChatChannelSettings;
class ScriptRunner;
class TextTemplate;
class VarDomain;

// The phrase message a script composes: the phrase id, its definition (whose dynamic-slot kinds
// give the wire width of each value) and one value per dynamic slot. Empty until an operation
// starts one.
struct ComposedMessage {
    bool present = false;
    int32_t phraseId = 0;
    SharedRef<TextTemplate> definition;
    std::vector<int32_t> slotValues;
};

// The longest array a script may make or resize.
inline constexpr int32_t kMaxScriptArrayLength = 5000;

// One of the five int arrays of a state: a declared length and its storage, which only grows.
struct ScriptIntArray {
    int32_t length = 0;
    std::vector<int32_t> storage;

    // n = 0 changes nothing; otherwise n zeroed elements replace the old contents. False (and
    // nothing changed) for a negative n or one above kMaxScriptArrayLength: the length comes from
    // a script, and the caller raises a script error.
    [[nodiscard]] bool Reset(int32_t n);
};

// U32Array::Resize for a script-chosen length: false (and nothing changed) for a negative n or one
// above kMaxScriptArrayLength, so a script never makes a huge allocation.
[[nodiscard]] bool ResizeScriptArray(U32Array& array, int32_t n);

// Overwrites the bytes of a string value and leaves the value empty (of no kind); other values
// are only emptied. Used for texts that held credentials.
void WipeObjectValue(TypedValue& value);

// An object that operations select into one of a run's subject slots: a character (kind 1 a
// non-player character, 2 a player) with its entity index and variable table, or a bare variable
// table. Main thread only.
class ScriptSubject {
public:
    static constexpr int32_t kKindNpc = 1;
    static constexpr int32_t kKindPlayer = 2;

    virtual ~ScriptSubject() = default;
    // 1 or 2 for the characters, 0 for anything else.
    [[nodiscard]] virtual int32_t Kind() const { return 0; }
    // The character's entity index; -1 when the subject is no character.
    [[nodiscard]] virtual int32_t EntityIndex() const { return -1; }
    // The subject's variable table; null when it has none.
    [[nodiscard]] virtual VarDomain* Variables() const { return nullptr; }
    // A character's overhead text while it shows one and does not hide it; false otherwise.
    [[nodiscard]] virtual bool OverheadText(String& /*text*/) const { return false; }
    // Whether the subject is an entity of the scene (a character, a scenery object or an item
    // pile); the kind tests of the subject operations hold only for those.
    [[nodiscard]] virtual bool IsSceneEntity() const { return false; }
    // A scenery object of the scene (kind 0 among the scene entities).
    [[nodiscard]] bool IsScenery() const { return IsSceneEntity() && Kind() == 0; }
    // The name of the subject's definition: a non-player character's active variant (its base
    // definition's when no variant applies), a scenery object's definition. False without one.
    [[nodiscard]] virtual bool DefinitionName(String& /*name*/) const { return false; }
    // The text a character is shown with (its composed display name). False without one.
    [[nodiscard]] virtual bool DisplayText(String& /*text*/) const { return false; }
    // The byte scripts set on characters and scenery objects for themselves.
    [[nodiscard]] virtual bool ScriptFlag() const { return false; }
    virtual void SetScriptFlag(bool /*flag*/) {}
    // The world position of the subject's scene node. False without a node.
    [[nodiscard]] virtual bool WorldPosition(float& /*x*/, float& /*y*/, float& /*z*/) const { return false; }
    // The screen rectangle the subject keeps itself: validity, then left, top, right and bottom
    // in the viewport's pixels, the margin already applied. All zero when it keeps none; the
    // rectangle operations then project its world box.
    [[nodiscard]] virtual std::array<int32_t, 5> ScreenRect() const { return {}; }
    // The world box of the subject's node (min x, y, z, max x, y, z). False without a node.
    [[nodiscard]] virtual bool WorldBox(std::array<float, 6>& /*box*/) const { return false; }
    // The value of the subject's scene node record: trunc of its float while the record marks it
    // set, else 0.
    [[nodiscard]] virtual int32_t NodeValue() const { return 0; }
    // A non-player character's script values: value A, the linked record (present, its byte C),
    // value D and two lists of six.
    struct NpcValues {
        int32_t a = 0;
        bool hasRecord = false;
        int32_t recordByte = 0;
        int32_t d = 0;
        std::array<int32_t, 6> first {};
        std::array<int32_t, 6> second {};
    };
    [[nodiscard]] virtual NpcValues CharacterValues() const { return {}; }

    // A character's entity key: its index with kind 1 in bits 16-23; -1 when it is no character.
    [[nodiscard]] int32_t EntityKey() const
    {
        const int32_t index = EntityIndex();
        return index < 0 ? -1 : (index | 0x10000);
    }
};

// A subject slot holds the subject by reference when its owner shares it, else only by pointer
// (the owner then keeps it alive for the run).
struct ScriptSubjectSlot {
    SharedPtr<ScriptSubject> reference;
    ScriptSubject* subject = nullptr;

    void Hold(SharedPtr<ScriptSubject> held)
    {
        reference = std::move(held);
        subject = reference.Get();
    }
    void Point(ScriptSubject* pointed)
    {
        reference.Reset();
        subject = pointed;
    }
    void Release()
    {
        reference.Reset();
        subject = nullptr;
    }
};

// The caller's side of a gosub: its script, pc and locals while the callee runs.
struct ScriptCallFrame {
    ScriptRef script;
    int32_t pc = -1;
    std::vector<int32_t> intLocals;
    std::vector<TypedValue> objectLocals;
    std::vector<int64_t> longLocals;
};

// The machine state of one script run: the script and pc, the current call's locals, five int
// arrays, three value stacks of 1,000 slots, 50 call frames and the variable domains the run
// sees. The runner builds 32 of them once and reuses them; nothing here is allocated per run in
// steady state. Main thread only.
//
// Every push and pop is checked: the scripts come from the network, and a script that overruns a
// stack ends with ScriptError instead of writing outside the state.
class ScriptVMState {
public:
    static constexpr uint32_t kStackSize = 1000;
    static constexpr uint32_t kMaxFrames = 50;
    static constexpr uint32_t kArrayCount = 5;
    // Variable-domain ids are 0..9.
    static constexpr uint32_t kDomainSlots = 10;
    // The locals of every call of a run together: a chain of 50 calls of scripts declaring
    // 65,535 locals of each kind must fail, not take gigabytes.
    static constexpr uint64_t kMaxLocalSlots = uint64_t(1) << 20;
    // Subject slots are numbered 1 to 5.
    static constexpr uint32_t kSubjectSlots = 5;

    ScriptVMState();
    virtual ~ScriptVMState() = default;
    ScriptVMState(const ScriptVMState&) = delete;
    ScriptVMState& operator=(const ScriptVMState&) = delete;

    // Drops what a finished run left that holds other objects: the subjects, the active
    // components, the script references of the state and its frames, the bound domains. Locals, arrays, stacks and frames keep their storage for
    // the next run, except that a run which handled credentials has every object local, frame
    // object local and object stack slot wiped.
    virtual void ResetAfterRun();

    // Sizes the locals for script (new slots zero or empty, kept slots keep their values) and
    // clears the stacks, frames and pc; false when the script's locals exceed the bound.
    [[nodiscard]] bool Prepare(const ScriptRef& script);

    // The operand of the current instruction.
    [[nodiscard]] int32_t Operand() const { return script->operands[size_t(pc)]; }

    [[nodiscard]] bool PushInt(int32_t v)
    {
        if (intCount >= kStackSize)
            return false;
        intStack[intCount++] = v;
        return true;
    }
    [[nodiscard]] bool PopInt(int32_t& v)
    {
        if (intCount == 0)
            return false;
        v = intStack[--intCount];
        return true;
    }
    [[nodiscard]] bool PushLong(int64_t v)
    {
        if (longCount >= kStackSize)
            return false;
        longStack[longCount++] = v;
        return true;
    }
    [[nodiscard]] bool PopLong(int64_t& v)
    {
        if (longCount == 0)
            return false;
        v = longStack[--longCount];
        return true;
    }
    // The next object slot (count raised), or null when the stack is full. The caller assigns it.
    [[nodiscard]] TypedValue* PushObjectSlot()
    {
        if (objectCount >= kStackSize)
            return nullptr;
        TypedValue* slot = &objectStack[objectCount++];
        if (objectCount > objectHighWater)
            objectHighWater = objectCount;
        return slot;
    }
    // The popped slot (its value stays until a later push overwrites it), or null when empty.
    [[nodiscard]] TypedValue* PopObject()
    {
        if (objectCount == 0)
            return nullptr;
        return &objectStack[--objectCount];
    }

    // Binds a variable domain for this run (alternate: the alternate map's domain 0 and others).
    void BindDomain(uint32_t domainId, VarDomain* domain, bool alternate = false);
    [[nodiscard]] VarDomain* Domain(uint32_t domainId, bool alternate) const
    {
        if (domainId >= kDomainSlots)
            return nullptr;
        return alternate ? alternateDomains[domainId] : domains[domainId];
    }

    // Subject slot n (1 to 5); slot 1 holds the character a run is about, slot 5 the variable
    // table the run sees as domain 7.
    [[nodiscard]] ScriptSubjectSlot& Subject(uint32_t slot) { return subjects[(slot - 1) % kSubjectSlots]; }
    [[nodiscard]] const ScriptSubject* SubjectOf(uint32_t slot) const { return subjects[(slot - 1) % kSubjectSlots].subject; }

    // The local slots held by the call frames (the callers' locals).
    [[nodiscard]] uint64_t FrameLocalSlots() const { return frameLocalSlots; }

    // The runner that owns this state; operations reach the cache and nested runs through it.
    ScriptRunner* runner = nullptr;
    ScriptRef script;
    uint64_t eventComponentKey = 0;
    bool alternate = false;
    int32_t pc = -1;
    std::vector<int32_t> intLocals;
    std::vector<TypedValue> objectLocals;
    std::vector<int64_t> longLocals;
    std::array<ScriptIntArray, kArrayCount> arrays;
    std::array<int32_t, kStackSize> intStack {};
    uint32_t intCount = 0;
    std::array<TypedValue, kStackSize> objectStack {};
    uint32_t objectCount = 0;
    // One past the highest object slot this run has pushed into: the slots a run that held
    // credentials wipes when it ends.
    uint32_t objectHighWater = 0;
    std::array<int64_t, kStackSize> longStack {};
    uint32_t longCount = 0;
    uint32_t frameCount = 0;
    std::array<ScriptCallFrame, kMaxFrames> frames;
    uint64_t frameLocalSlots = 0;
    // The components the active forms of the component operations act on: B for an instruction
    // whose operand is 1 (the `alternate` flag), else A. Empty until an operation chooses one.
    ActiveComponentRef activeA;
    ActiveComponentRef activeB;
    // The record an instruction's active form reads, by its alternate flag.
    [[nodiscard]] ActiveComponentRef& ChosenActive() { return alternate ? activeB : activeA; }
    int32_t hookEventValue = 0;
    // Set by an operation that popped a password or authenticator code: the run's object values
    // are wiped when it ends, so no credential stays in a pooled state.
    bool heldCredentials = false;
    std::array<VarDomain*, kDomainSlots> domains {};
    std::array<VarDomain*, kDomainSlots> alternateDomains {};
    std::array<ScriptSubjectSlot, kSubjectSlots> subjects;
    // The chat channel member list and channel record the selection operations bound; empty
    // until a run binds one. They hold their records alive while bound.
    SharedPtr<ChatChannel> selectedList;
    SharedPtr<ChatChannelSettings> selectedChannel;
    ComposedMessage composed;
};

} // namespace hvn
