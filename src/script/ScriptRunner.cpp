#include "script/ScriptRunner.h"

#include "core/FatalSignal.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptErrorReporter.h"
#include "script/ScriptOps.h"
#include "script/ScriptCache.h"
#include "script/ScriptStatus.h"
#include "ui/ComponentHooks.h"
#include "ui/DecodedInterface.h"
#include "ui/InterfaceStore.h"

#include <algorithm>
#include <iterator>

namespace hvn {

namespace {

constexpr size_t kReportTextSize = 4096;
constexpr uint32_t kRunReportFlags = 7;

// Appends text; keeps room for the terminator. Async-signal-safe.
void AppendText(char* buffer, size_t size, size_t& length, const char* text)
{
    while (*text != '\0' && length + 1 < size)
        buffer[length++] = *text++;
    buffer[length] = '\0';
}

void AppendUnsigned(char* buffer, size_t size, size_t& length, uint32_t value)
{
    char digits[11];
    size_t n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0 && length + 1 < size)
        buffer[length++] = digits[--n];
    buffer[length] = '\0';
}

// Hook arguments that stand for event data.
constexpr uint32_t kMagicMouseX = 0x80000001u;
constexpr uint32_t kMagicMouseY = 0x80000002u;
constexpr uint32_t kMagicComponentId = 0x80000003u;
constexpr uint32_t kMagicOpIndex = 0x80000004u;
constexpr uint32_t kMagicSubId = 0x80000005u;
constexpr uint32_t kMagicDragComponentId = 0x80000006u;
constexpr uint32_t kMagicDragSubId = 0x80000007u;
constexpr uint32_t kMagicEventValue1 = 0x80000008u;
constexpr uint32_t kMagicEventValue2 = 0x80000009u;
constexpr uint32_t kMagicEventValue3 = 0x8000000Au;
constexpr uint32_t kMagicEventValue4 = 0x8000000Bu;

int32_t ComponentIdOf(const ComponentPtr& component)
{
    if (!component || component->componentIndex == Component::kUnset)
        return -1;
    return component->Uid();
}

int32_t SubIdOf(const ComponentPtr& component)
{
    if (!component || component->dynamicChildId == Component::kUnset)
        return -1;
    return int32_t(component->dynamicChildId);
}

// The magic values in table order: a replaced value is tested against the rows after it.
int32_t SubstituteMagic(int32_t value, const HookRequest& request)
{
    uint32_t v = uint32_t(value);
    if (v == kMagicMouseX)
        v = uint32_t(request.mouseX);
    if (v == kMagicMouseY)
        v = uint32_t(request.mouseY);
    if (v == kMagicComponentId)
        v = uint32_t(ComponentIdOf(request.component));
    if (v == kMagicOpIndex)
        v = uint32_t(request.opIndex);
    if (v == kMagicSubId)
        v = uint32_t(SubIdOf(request.component));
    if (v == kMagicDragComponentId)
        v = uint32_t(ComponentIdOf(request.dragTarget));
    if (v == kMagicDragSubId)
        v = uint32_t(SubIdOf(request.dragTarget));
    if (v == kMagicEventValue1)
        v = uint32_t(request.keyCode);
    if (v == kMagicEventValue2)
        v = uint32_t(request.keyChar);
    if (v == kMagicEventValue3)
        v = uint32_t(request.valueA);
    if (v == kMagicEventValue4)
        v = uint32_t(request.valueB);
    return int32_t(v);
}

// Hook and trigger values go only into the locals the script declares; the rest are dropped.
void FillHookArguments(ScriptVMState& state, const HookRequest& request)
{
    size_t ints = 0;
    size_t objects = 0;
    size_t longs = 0;
    for (const AnyValue& argument : request.arguments) {
        const uint32_t type = argument.TypeId();
        if (type == AnyValue::TypeIdU32()) {
            const int32_t value = SubstituteMagic(int32_t(argument.AsU32()), request);
            if (ints < state.intLocals.size())
                state.intLocals[ints] = value;
            ++ints;
        } else if (type == AnyValue::TypeIdString()) {
            const String& text = argument.AsString();
            const String* chosen = &text;
            if (text == "event_opbase")
                chosen = &request.opBaseText;
            else if (text == "event_text")
                chosen = &request.eventText;
            if (objects < state.objectLocals.size())
                state.objectLocals[objects].AssignString(*chosen);
            ++objects;
        } else if (type == AnyValue::TypeIdU64()) {
            if (longs < state.longLocals.size())
                state.longLocals[longs] = int64_t(argument.AsU64());
            ++longs;
        }
    }
}

// The operations the interpreter loop runs without calling their handler. Chosen by handler, so
// a table with an entry replaced runs the replacement.
ScriptRunner::InlineOp InlineFormOf(const ScriptOpEntry& entry)
{
    using Op = ScriptRunner::InlineOp;
    if (entry.opcode == ScriptOpcode::kReturn)
        return Op::Return;
    struct Form {
        ScriptHandler handler;
        Op op;
    };
    static const Form kForms[] = {
        { &ScriptOp::PushIntLocal, Op::PushIntLocal },
        { &ScriptOp::PopIntLocal, Op::PopIntLocal },
        { &ScriptOp::PushIntConstant, Op::PushIntConstant },
        { &ScriptOp::Add, Op::Add },
        { &ScriptOp::Subtract, Op::Subtract },
        { &ScriptOp::Jump, Op::Jump },
        { &ScriptOp::BranchIfFalse, Op::BranchIfFalse },
        { &ScriptOp::BranchIfNotEqual, Op::BranchIfNotEqual },
        { &ScriptOp::BranchIfEqual, Op::BranchIfEqual },
        { &ScriptOp::BranchIfLess, Op::BranchIfLess },
        { &ScriptOp::BranchIfGreater, Op::BranchIfGreater },
        { &ScriptOp::BranchIfLessOrEqual, Op::BranchIfLessOrEqual },
        { &ScriptOp::BranchIfGreaterOrEqual, Op::BranchIfGreaterOrEqual },
    };
    for (const Form& form : kForms)
        if (entry.handler == form.handler)
            return form.op;
    return Op::None;
}

} // namespace

ScriptRunner::ScriptRunner(KilnApp* app, ScriptCache* cache, ScriptErrorReporter* reporter, const ScriptOpEntry* table)
    : m_app(app)
    , m_cache(cache)
    , m_reporter(reporter)
    , m_environment(&ScriptEnvironment::Default())
    , m_table(table != nullptr ? table : ScriptOpTable::Entries().data())
    , m_slotStorage(std::make_unique<std::array<Slot, kStateCount>>())
    , m_slots(*m_slotStorage)
{
    for (Slot& slot : m_slots)
        slot.state.runner = this;
    for (uint32_t opcode = 0; opcode < ScriptOpTable::kOpcodeCount; ++opcode)
        m_inline[opcode] = InlineFormOf(m_table[opcode]);
    m_suspended.reserve(kStateCount);
    m_suspendedSpare.reserve(kStateCount);
    m_pendingLoads.reserve(32);
    m_pendingLoadsSpare.reserve(32);
    m_deferredHooks.reserve(32);
    m_deferredHooksSpare.reserve(32);
    m_deferredTriggers.reserve(4);
    m_deferredTriggersSpare.reserve(4);
    m_deferredTriggersWithArgs.reserve(8);
    m_deferredTriggersWithArgsSpare.reserve(8);
}

void ScriptRunner::SetEnvironment(ScriptEnvironment* environment)
{
    m_environment = environment != nullptr ? environment : &ScriptEnvironment::Default();
}

ScriptRunner::~ScriptRunner() = default;

ScriptVMState* ScriptRunner::AcquireState(const ScriptRef& script)
{
    if (!script)
        return nullptr;
    for (Slot& slot : m_slots) {
        if (slot.inUse)
            continue;
        if (!slot.state.Prepare(script))
            return nullptr;
        slot.inUse = true;
        return &slot.state;
    }
    return nullptr;
}

void ScriptRunner::ReleaseState(ScriptVMState& state)
{
    state.ResetAfterRun();
    for (Slot& slot : m_slots)
        if (&slot.state == &state)
            slot.inUse = false;
}

bool ScriptRunner::AllStatesInUse() const
{
    return std::all_of(m_slots.begin(), m_slots.end(), [](const Slot& slot) { return slot.inUse; });
}

VarDomain* ScriptRunner::ProvidedDomain(uint32_t domainId) const
{
    return m_domainSource ? m_domainSource(domainId) : m_domains[domainId];
}

void ScriptRunner::BindSubjectDomains(ScriptVMState& state)
{
    if (const ScriptSubject* table = state.SubjectOf(5); table != nullptr && table->Variables() != nullptr)
        state.domains[7] = table->Variables();
    if (const ScriptSubject* character = state.SubjectOf(1); character != nullptr && character->Variables() != nullptr) {
        // A player's variables stand where the run's own player domain stands in the second map.
        if (character->Kind() == ScriptSubject::kKindNpc)
            state.domains[1] = character->Variables();
        else if (character->Kind() == ScriptSubject::kKindPlayer)
            state.alternateDomains[0] = character->Variables();
    }
}

const ScriptStatus* ScriptRunner::Run(ScriptVMState& state, uint32_t limit)
{
    for (uint32_t d = 0; d < ScriptVMState::kDomainSlots; ++d)
        if (state.domains[d] == nullptr)
            state.domains[d] = ProvidedDomain(d);
    BindSubjectDomains(state);
    return Interpret(state, limit);
}

void ScriptRunner::RunHook(const HookRequest& request, uint32_t limit)
{
    ScriptRef script;
    if (m_cache == nullptr || request.scriptId < 0 || m_cache->Get(uint32_t(request.scriptId), script) != ArchiveStatus::Ready)
        return;
    // Queued while runs wait, so that hooks keep their order, and while no state is free (a deep
    // chain of nested runs): the next tick runs it.
    if (!m_suspended.empty() || !m_deferredHooks.empty() || AllStatesInUse()) {
        m_deferredHooks.push_back({ request, int32_t(limit) });
        return;
    }
    ScriptVMState* state = AcquireState(script);
    if (state == nullptr)
        return;
    state->eventComponentKey = request.eventKey;
    FillHookArguments(*state, request);
    state->hookEventValue = request.runValue;
    Run(*state, limit);
}

void ScriptRunner::StartTrigger(const ScriptRef& script, const int32_t* values, uint32_t count)
{
    ScriptVMState* state = AcquireState(script);
    if (state == nullptr)
        return;
    state->eventComponentKey = 0;
    for (uint32_t i = 0; i < count && i < state->intLocals.size(); ++i)
        state->intLocals[i] = values[i];
    Run(*state, kDefaultLimit);
}

void ScriptRunner::RunTrigger(int32_t slot, int32_t subject, int32_t category)
{
    ScriptRef script;
    if (m_cache == nullptr)
        return;
    const ArchiveStatus status = m_cache->FindTriggerScript(slot, subject, category, script);
    if (status == ArchiveStatus::NotFound)
        return;
    if (status == ArchiveStatus::Pending || !m_suspended.empty() || AllStatesInUse()) {
        m_deferredTriggers.push_back({ slot, subject, category });
        return;
    }
    StartTrigger(script, nullptr, 0);
}

void ScriptRunner::RunTriggerWithArgs(int32_t slot, int32_t subject, int32_t category, int32_t second, int32_t third)
{
    ScriptRef script;
    if (m_cache == nullptr)
        return;
    const ArchiveStatus status = m_cache->FindTriggerScript(slot, subject, category, script);
    if (status == ArchiveStatus::NotFound)
        return;
    if (status == ArchiveStatus::Pending || !m_suspended.empty() || AllStatesInUse()) {
        m_deferredTriggersWithArgs.push_back({ slot, subject, category, second, third });
        return;
    }
    const int32_t values[3] = { subject, second, third };
    StartTrigger(script, values, ScriptTrigger::Slot(slot).extraArguments ? 3 : 1);
}

void ScriptRunner::RunInterfaceLoadHooks(int32_t interfaceId)
{
    if (m_interfaces == nullptr)
        return;
    ArchiveStatus status = ArchiveStatus::NotFound;
    const SharedPtr<DecodedInterface>& decoded = m_interfaces->GetInterface(status, interfaceId, 0);
    if (status == ArchiveStatus::Pending) {
        m_pendingLoads.push_back(interfaceId);
        return;
    }
    if (status != ArchiveStatus::Ready || !decoded)
        return;
    // The store's reference may move when a hook loads another interface.
    SharedPtr<DecodedInterface> held = decoded;
    RunLoadHooks(*held);
}

void ScriptRunner::RunLoadHooks(const DecodedInterface& decoded)
{
    for (size_t i = 0; i < decoded.components.Size(); ++i) {
        // A copy: a hook may change the interface's component list.
        ComponentPtr component = decoded.components[i].child;
        if (!component)
            continue;
        const ComponentHooks* hooks = component->Hooks();
        if (hooks == nullptr || (hooks->Table().PresenceMask() & (uint64_t(1) << kLoadHookType)) == 0)
            continue;
        const ComponentHook* hook = hooks->Table().Find(kLoadHookType);
        if (hook == nullptr)
            continue;
        HookRequest request;
        request.scriptId = hook->scriptId;
        request.arguments.Assign(hook->arguments);
        uint64_t key = uint64_t(uint32_t(ComponentIdOf(component)));
        if (component->dynamicChildId != Component::kUnset)
            key += uint64_t(uint32_t(component->dynamicChildId) + 1) << 32;
        request.eventKey = key;
        request.component = component;
        RunHook(request, kLoadHookLimit);
    }
}

void ScriptRunner::Tick()
{
    if (m_cache != nullptr)
        m_cache->EvictIdle();

    m_suspendedSpare.clear();
    std::swap(m_suspended, m_suspendedSpare);
    for (size_t i = 0; i < m_suspendedSpare.size(); ++i) {
        ScriptVMState& state = *m_suspendedSpare[i].state;
        // The tables may have changed while the run waited.
        for (uint32_t d = 0; d < ScriptVMState::kDomainSlots; ++d)
            if (m_domainSource || m_domains[d] != nullptr)
                state.domains[d] = ProvidedDomain(d);
        BindSubjectDomains(state);
        Interpret(state, m_suspendedSpare[i].limit);
        if (!m_suspended.empty()) {
            m_suspended.insert(m_suspended.end(), m_suspendedSpare.begin() + ptrdiff_t(i + 1), m_suspendedSpare.end());
            m_suspendedSpare.clear();
            return;
        }
    }
    m_suspendedSpare.clear();

    m_pendingLoadsSpare.clear();
    std::swap(m_pendingLoads, m_pendingLoadsSpare);
    for (int32_t id : m_pendingLoadsSpare)
        RunInterfaceLoadHooks(id);

    // The spare still holds last tick's requests: they go now.
    m_deferredHooksSpare.clear();
    std::swap(m_deferredHooks, m_deferredHooksSpare);
    for (const DeferredHook& deferred : m_deferredHooksSpare)
        RunHook(deferred.request, uint32_t(deferred.limit));

    m_deferredTriggersSpare.clear();
    std::swap(m_deferredTriggers, m_deferredTriggersSpare);
    for (const DeferredTrigger& t : m_deferredTriggersSpare)
        RunTrigger(t.slot, t.subject, t.category);

    m_deferredTriggersWithArgsSpare.clear();
    std::swap(m_deferredTriggersWithArgs, m_deferredTriggersWithArgsSpare);
    for (const DeferredTriggerWithArgs& t : m_deferredTriggersWithArgsSpare)
        RunTriggerWithArgs(t.slot, t.subject, t.category, t.second, t.third);
}

const ScriptStatus* ScriptRunner::Interpret(ScriptVMState& state, uint32_t limit)
{
    // The guard lets the fatal-signal handler name the script chain; its callback never resumes,
    // so no set-jump point is recorded.
    CrashGuard guard;
    guard.callback = &ScriptRunner::OnCrashInScript;
    guard.user0 = this;
    guard.user1 = &state;
    PushCrashGuard(guard);

    uint32_t outerCounter = m_counter;
    uint32_t outerLimit = m_limit;
    const ScriptOpEntry* outerEntry = m_current;
    bool nested = m_depth > 0;
    if (nested) {
        // The starter's instruction in progress counts once it completes.
        uint32_t remaining = outerLimit > outerCounter ? outerLimit - outerCounter : 0;
        limit = std::min(limit, remaining);
    }
    ++m_depth;
    m_counter = 1;
    m_limit = limit;

    const ScriptStatus* status = Execute(state, limit);
    bool suspended = status != nullptr && status->code == ScriptStatusCode::Suspend;
    if (!suspended) {
        if (status != nullptr)
            ReportError(state, status, "S", nullptr, kRunReportFlags);
        EndRun(state);
    }
    PopCrashGuard(guard);

    --m_depth;
    if (nested) {
        uint32_t used = m_counter - 1;
        m_counter = outerCounter + used;
        m_limit = outerLimit;
        m_current = outerEntry;
    }
    return status;
}

namespace {

// The loop's forms: InlineOp's values, then runs of three or four integer instructions taken in
// one step, then the marker one past the last instruction. Comparisons keep InlineOp's order.
enum Form : uint8_t {
    kFormLocalLocalNotEqual = uint8_t(ScriptRunner::InlineOp::Return) + 1,
    kFormLocalLocalEqual,
    kFormLocalLocalLess,
    kFormLocalLocalGreater,
    kFormLocalLocalLessOrEqual,
    kFormLocalLocalGreaterOrEqual,
    kFormLocalConstantNotEqual,
    kFormLocalConstantEqual,
    kFormLocalConstantLess,
    kFormLocalConstantGreater,
    kFormLocalConstantLessOrEqual,
    kFormLocalConstantGreaterOrEqual,
    kFormLocalLocalAddToLocal,
    kFormLocalLocalSubtractToLocal,
    kFormLocalConstantAddToLocal,
    kFormLocalConstantSubtractToLocal,
    kFormEnd,
};

} // namespace

void ScriptRunner::MakeForms(Script& script) const
{
    using Op = InlineOp;
    const int32_t count = script.InstructionCount();
    auto op = [&](int32_t pc) {
        if (pc >= count)
            return Op::None;
        uint16_t opcode = script.opcodes[size_t(pc)];
        return opcode < ScriptOpTable::kOpcodeCount ? m_inline[opcode] : Op::None;
    };
    script.forms.assign(size_t(count) + 1, uint8_t(Op::None));
    script.forms[size_t(count)] = kFormEnd;
    for (int32_t pc = 0; pc < count; ++pc) {
        Op first = op(pc);
        uint8_t form = uint8_t(first);
        // A local pushed with a local or a constant, then compared and branched on, or added or
        // subtracted and stored in a local: the shapes of counting loops and their tests. A
        // branch into the middle of a run lands on that instruction's own form.
        Op second = op(pc + 1);
        Op third = op(pc + 2);
        if (first == Op::PushIntLocal && (second == Op::PushIntLocal || second == Op::PushIntConstant)) {
            bool local = second == Op::PushIntLocal;
            if (third >= Op::BranchIfNotEqual && third <= Op::BranchIfGreaterOrEqual) {
                uint8_t comparison = uint8_t(third) - uint8_t(Op::BranchIfNotEqual);
                form = uint8_t((local ? kFormLocalLocalNotEqual : kFormLocalConstantNotEqual) + comparison);
            } else if ((third == Op::Add || third == Op::Subtract) && op(pc + 3) == Op::PopIntLocal) {
                bool add = third == Op::Add;
                form = local ? (add ? kFormLocalLocalAddToLocal : kFormLocalLocalSubtractToLocal)
                             : (add ? kFormLocalConstantAddToLocal : kFormLocalConstantSubtractToLocal);
            }
        }
        script.forms[size_t(pc)] = form;
    }
    script.formsTable = m_table;
}

const ScriptStatus* ScriptRunner::Execute(ScriptVMState& state, uint32_t limit)
{
    if (limit == 0)
        return ScriptStatuses::InstructionLimit();
    if (!state.script)
        return ScriptError::Raise();

    // The loop keeps the program counter, the integer stack height and the instruction count in
    // locals and runs the common integer operations inline. Any instruction that would fail
    // inline (a bad local index, a full or short stack, a branch out of the script) and every
    // other operation goes through its handler, with the state written back first, so errors
    // and their reports come from one place. A run of instructions taken in one step first
    // checks everything each of its instructions would; when any check fails, or the budget
    // would run out inside it, its first instruction runs alone and the rest follow one by one.
    Script* script = nullptr;
    const uint16_t* opcodes = nullptr;
    const int32_t* operands = nullptr;
    const uint8_t* forms = nullptr;
    int32_t count = 0;
    int32_t* locals = nullptr;
    uint32_t localCount = 0;
    auto reload = [&] {
        script = state.script.Get();
        if (script->formsTable != m_table || script->forms.size() != size_t(script->InstructionCount()) + 1)
            MakeForms(*script);
        opcodes = script->opcodes.data();
        operands = script->operands.data();
        forms = script->forms.data();
        count = script->InstructionCount();
        locals = state.intLocals.data();
        localCount = uint32_t(state.intLocals.size());
    };
    reload();
    int32_t* stack = state.intStack.data();
    int32_t pc = state.pc;
    uint32_t height = state.intCount;
    uint32_t counter = m_counter;
    // The last instruction started, for error reports: its index in the running script, or -1
    // with its opcode in started (-1 until one starts) once a call or return has switched the
    // script under it.
    int32_t startedAt = -1;
    int32_t started = -1;
    auto store = [&] {
        state.pc = pc;
        state.intCount = height;
        m_counter = counter;
        int32_t current = startedAt >= 0 ? int32_t(opcodes[startedAt]) : started;
        if (current >= 0)
            m_current = &m_table[current];
    };
    auto inScript = [&](int64_t target) { return target >= -1 && target <= int64_t(count) - 2; };
    auto branch = [&](int32_t offset) {
        int64_t target = int64_t(pc) + offset;
        if (!inScript(target))
            return false;
        pc = int32_t(target);
        return true;
    };

    // Threaded dispatch: every inline operation ends with its own fetch and jump, which branch
    // predictors follow far better than one shared jump. The labels are in Form's order.
    static void* const kForms[] = {
        &&handler,        &&pushIntLocal,  &&popIntLocal,   &&pushIntConstant,  &&add,
        &&subtract,       &&jump,          &&ifFalse,       &&ifNotEqual,       &&ifEqual,
        &&ifLess,         &&ifGreater,     &&ifLessOrEqual, &&ifGreaterOrEqual, &&returnOp,
        &&llNotEqual,     &&llEqual,       &&llLess,        &&llGreater,        &&llLessOrEqual,
        &&llGreaterOrEqual, &&lcNotEqual,  &&lcEqual,       &&lcLess,           &&lcGreater,
        &&lcLessOrEqual,  &&lcGreaterOrEqual, &&llAddToLocal, &&llSubtractToLocal, &&lcAddToLocal,
        &&lcSubtractToLocal, &&offEnd,
    };
    static_assert(std::size(kForms) == size_t(kFormEnd) + 1);
    uint16_t opcode = 0;
    int32_t operand = 0;
    int32_t a = 0;
    int32_t b = 0;
    const ScriptStatus* status = nullptr;

    // Instructions of the running script end at the marker one past the last, so the fetch needs
    // no bound of its own: branches stay inside the script and the marker's form ends the run.
#define KILN_FETCH()                                      \
    do {                                                  \
        ++pc;                                             \
        goto* kForms[forms[pc]];                          \
    } while (false)
#define KILN_NEXT()                                       \
    do {                                                  \
        if (++counter > limit)                            \
            goto overLimit;                               \
        KILN_FETCH();                                     \
    } while (false)
    // Every instruction's form starts here; the end marker has no operand to read.
#define KILN_BEGIN()                                      \
    do {                                                  \
        startedAt = pc;                                   \
        operand = operands[pc];                           \
    } while (false)
#define KILN_COMPARE_BRANCH(comparison)                   \
    do {                                                  \
        KILN_BEGIN();                                     \
        if (height < 2)                                   \
            goto handler;                                 \
        a = stack[height - 2];                            \
        b = stack[height - 1];                            \
        if ((comparison) && !branch(operand))             \
            goto handler;                                 \
        height -= 2;                                      \
        KILN_NEXT();                                      \
    } while (false)
    // A local pushed, a second value pushed, then a compared branch: three instructions.
#define KILN_FUSED_COMPARE(second, secondValid, comparison) \
    do {                                                  \
        operand = operands[pc];                           \
        if (limit - counter < 3 || uint32_t(operand) >= localCount || height + 2 > ScriptVMState::kStackSize) \
            goto pushIntLocal;                            \
        b = operands[pc + 1];                             \
        if (!(secondValid))                               \
            goto pushIntLocal;                            \
        a = locals[operand];                              \
        b = (second);                                     \
        if (comparison) {                                 \
            int64_t target = int64_t(pc) + 2 + operands[pc + 2]; \
            if (!inScript(target))                        \
                goto pushIntLocal;                        \
            startedAt = pc + 2;                           \
            pc = int32_t(target);                         \
        } else {                                          \
            pc += 2;                                      \
            startedAt = pc;                               \
        }                                                 \
        counter += 3;                                     \
        KILN_FETCH();                                     \
    } while (false)
    // A local pushed, a second value pushed, added or subtracted, the result popped into a
    // local: four instructions.
#define KILN_FUSED_ARITHMETIC(second, secondValid, op)    \
    do {                                                  \
        operand = operands[pc];                           \
        int32_t into = operands[pc + 3];                  \
        b = operands[pc + 1];                             \
        if (limit - counter < 4 || uint32_t(operand) >= localCount || !(secondValid) || \
            uint32_t(into) >= localCount || height + 2 > ScriptVMState::kStackSize) \
            goto pushIntLocal;                            \
        a = locals[operand];                              \
        b = (second);                                     \
        locals[into] = int32_t(uint32_t(a) op uint32_t(b)); \
        pc += 3;                                          \
        startedAt = pc;                                   \
        counter += 4;                                     \
        KILN_FETCH();                                     \
    } while (false)
#define KILN_LOCAL_VALID (uint32_t(b) < localCount)
#define KILN_LOCAL_SECOND locals[b]

    if (pc < -1 || pc >= count) {
        ++pc;
        goto offEnd;
    }
    KILN_FETCH();

pushIntLocal:
    KILN_BEGIN();
    if (uint32_t(operand) >= localCount || height >= ScriptVMState::kStackSize)
        goto handler;
    stack[height++] = locals[operand];
    KILN_NEXT();
popIntLocal:
    KILN_BEGIN();
    if (uint32_t(operand) >= localCount || height == 0)
        goto handler;
    locals[operand] = stack[--height];
    KILN_NEXT();
pushIntConstant:
    KILN_BEGIN();
    if (height >= ScriptVMState::kStackSize)
        goto handler;
    stack[height++] = operand;
    KILN_NEXT();
add:
    KILN_BEGIN();
    if (height < 2)
        goto handler;
    stack[height - 2] = int32_t(uint32_t(stack[height - 2]) + uint32_t(stack[height - 1]));
    --height;
    KILN_NEXT();
subtract:
    KILN_BEGIN();
    if (height < 2)
        goto handler;
    stack[height - 2] = int32_t(uint32_t(stack[height - 2]) - uint32_t(stack[height - 1]));
    --height;
    KILN_NEXT();
jump:
    KILN_BEGIN();
    if (!branch(operand))
        goto handler;
    KILN_NEXT();
ifFalse:
    KILN_BEGIN();
    // A branch out of the script leaves the operands for the handler to pop and fail on.
    if (height == 0 || (stack[height - 1] == 0 && !branch(operand)))
        goto handler;
    --height;
    KILN_NEXT();
ifNotEqual:
    KILN_COMPARE_BRANCH(a != b);
ifEqual:
    KILN_COMPARE_BRANCH(a == b);
ifLess:
    KILN_COMPARE_BRANCH(a < b);
ifGreater:
    KILN_COMPARE_BRANCH(a > b);
ifLessOrEqual:
    KILN_COMPARE_BRANCH(a <= b);
ifGreaterOrEqual:
    KILN_COMPARE_BRANCH(a >= b);
llNotEqual:
    KILN_FUSED_COMPARE(KILN_LOCAL_SECOND, KILN_LOCAL_VALID, a != b);
llEqual:
    KILN_FUSED_COMPARE(KILN_LOCAL_SECOND, KILN_LOCAL_VALID, a == b);
llLess:
    KILN_FUSED_COMPARE(KILN_LOCAL_SECOND, KILN_LOCAL_VALID, a < b);
llGreater:
    KILN_FUSED_COMPARE(KILN_LOCAL_SECOND, KILN_LOCAL_VALID, a > b);
llLessOrEqual:
    KILN_FUSED_COMPARE(KILN_LOCAL_SECOND, KILN_LOCAL_VALID, a <= b);
llGreaterOrEqual:
    KILN_FUSED_COMPARE(KILN_LOCAL_SECOND, KILN_LOCAL_VALID, a >= b);
lcNotEqual:
    KILN_FUSED_COMPARE(b, true, a != b);
lcEqual:
    KILN_FUSED_COMPARE(b, true, a == b);
lcLess:
    KILN_FUSED_COMPARE(b, true, a < b);
lcGreater:
    KILN_FUSED_COMPARE(b, true, a > b);
lcLessOrEqual:
    KILN_FUSED_COMPARE(b, true, a <= b);
lcGreaterOrEqual:
    KILN_FUSED_COMPARE(b, true, a >= b);
llAddToLocal:
    KILN_FUSED_ARITHMETIC(KILN_LOCAL_SECOND, KILN_LOCAL_VALID, +);
llSubtractToLocal:
    KILN_FUSED_ARITHMETIC(KILN_LOCAL_SECOND, KILN_LOCAL_VALID, -);
lcAddToLocal:
    KILN_FUSED_ARITHMETIC(b, true, +);
lcSubtractToLocal:
    KILN_FUSED_ARITHMETIC(b, true, -);
returnOp:
    KILN_BEGIN();
    if (state.frameCount == 0) {
        store();
        return nullptr;
    }
    goto handler;

handler:
    KILN_BEGIN();
    opcode = opcodes[pc];
    store();
    state.alternate = operand == 1;
    status = m_table[opcode].handler(m_app, state);
    // A call or a return switches the script: the report names this instruction by its opcode.
    startedAt = -1;
    started = opcode;
    pc = state.pc;
    height = state.intCount;
    counter = m_counter;
    if (status->code != ScriptStatusCode::Ok) {
        if (status->code == ScriptStatusCode::Suspend) {
            --state.pc;
            m_suspended.push_back({ &state, limit });
        }
        return status;
    }
    // A call or a return switches the script; a nested run may have resized the locals.
    reload();
    if (++counter > limit)
        goto overLimit;
    // Handlers move the program counter only inside the script, but the fetch below trusts it.
    if (pc < -1 || pc >= count) {
        ++pc;
        goto offEnd;
    }
    KILN_FETCH();

offEnd:
    // Ran off the end without a return.
    store();
    return ScriptError::Raise();

overLimit:
    store();
    return ScriptStatuses::InstructionLimit();

#undef KILN_LOCAL_SECOND
#undef KILN_LOCAL_VALID
#undef KILN_FUSED_ARITHMETIC
#undef KILN_FUSED_COMPARE
#undef KILN_COMPARE_BRANCH
#undef KILN_BEGIN
#undef KILN_NEXT
#undef KILN_FETCH
}

void ScriptRunner::EndRun(ScriptVMState& state)
{
    state.ResetAfterRun();
    for (Slot& slot : m_slots)
        if (&slot.state == &state)
            slot.inUse = false;
}

size_t ScriptRunner::FormatReport(char* buffer, size_t size, const ScriptVMState& state, const char* tag) const
{
    size_t length = 0;
    buffer[0] = '\0';
    AppendText(buffer, size, length, tag);
    AppendText(buffer, size, length, " ");
    if (state.script) {
        AppendUnsigned(buffer, size, length, state.script->id);
        AppendText(buffer, size, length, " ");
    }
    for (uint32_t i = state.frameCount; i-- > 0;) {
        if (state.frames[i].script) {
            AppendUnsigned(buffer, size, length, state.frames[i].script->id);
            AppendText(buffer, size, length, " ");
        }
    }
    if (length <= 2) {
        length = 0;
        AppendText(buffer, size, length, "N ");
    }
    AppendUnsigned(buffer, size, length, m_current != nullptr ? m_current->opcode : ScriptOpcode::kNone);
    return length;
}

void ScriptRunner::ReportError(const ScriptVMState& state, const ScriptStatus* status, const char* tag,
                               const CrashReport* crash, uint32_t flags)
{
    char text[kReportTextSize];
    FormatReport(text, sizeof(text), state, tag);
    if (m_reporter == nullptr)
        return;
    const uint64_t* frames = nullptr;
    uint64_t frameCount = 0;
    if (crash != nullptr) {
        frames = crash->Trace().slots;
        frameCount = uint64_t(std::max(crash->Trace().count, 0));
        m_reporter->ReportCrash(text, frames, frameCount, flags & ScriptErrorReporter::kFlagsMask);
        return;
    }
    if (status != nullptr && status->capture) {
        frames = status->capture->addresses;
        frameCount = status->capture->count;
    }
    m_reporter->Report(text, frames, frameCount, flags & ScriptErrorReporter::kFlagsMask);
}

bool ScriptRunner::OnCrashInScript(CrashReport& report, void* runner, void* state)
{
    auto* self = static_cast<ScriptRunner*>(runner);
    self->ReportError(*static_cast<ScriptVMState*>(state), ScriptStatuses::Crash(), "E", &report, kRunReportFlags);
    return false;
}

} // namespace hvn
