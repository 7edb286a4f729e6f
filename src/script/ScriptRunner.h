#pragma once

#include "script/ItemNameSearch.h"
#include "script/Script.h"
#include "script/ScriptOpTable.h"
#include "script/ScriptVMState.h"
#include "ui/HookRequest.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace hvn {

class CrashReport;
class ScriptCache;
class ScriptEnvironment;
class ScriptErrorReporter;
class DecodedInterface;
class InterfaceManager;
class InterfaceStore;
class VarDomain;

// The rows the last table search found: other operations walk them with the cursor. A failed
// search or narrowing leaves it as it was.
struct ScriptResultSet {
    std::vector<int32_t> rows;
    int32_t cursor = 0;
    int32_t tableId = -1;
};

// Owns the 32 machine states and executes runs on them. Main thread only.
//
// The instruction counter and the entry being executed belong to the run in progress: a run
// started from inside an operation (a nested run on another state) draws from its starter's
// remaining budget, and when it ends the starter's counter (raised by what the nested run used)
// and entry are back in place, so no nesting lets an outer loop run without bound.
//
// Every script run starts at one of the entry points (RunHook, RunTrigger, RunTriggerWithArgs,
// RunInterfaceLoadHooks). While a run is suspended, new requests are queued so that runs keep
// their arrival order; Tick, once per game tick, resumes the suspended runs and then works off
// the queues.
class ScriptRunner final : public HookRunner {
public:
    static constexpr uint32_t kStateCount = 32;
    static constexpr uint32_t kDefaultLimit = 500000;
    static constexpr uint32_t kLoadHookLimit = 5000000;
    // The hook event type an interface's components run when the interface is opened.
    static constexpr uint8_t kLoadHookType = 36;
    // The operations the interpreter loop runs in place; the rest call their handler.
    enum class InlineOp : uint8_t {
        None,
        PushIntLocal,
        PopIntLocal,
        PushIntConstant,
        Add,
        Subtract,
        Jump,
        BranchIfFalse,
        BranchIfNotEqual,
        BranchIfEqual,
        BranchIfLess,
        BranchIfGreater,
        BranchIfLessOrEqual,
        BranchIfGreaterOrEqual,
        Return,
    };

    struct SuspendedRun {
        ScriptVMState* state;
        uint32_t limit;
    };
    struct DeferredHook {
        HookRequest request;
        int32_t limit = 0;
    };
    struct DeferredTrigger {
        int32_t slot = 0;
        int32_t subject = 0;
        int32_t category = 0;
    };
    struct DeferredTriggerWithArgs {
        int32_t slot = 0;
        int32_t subject = 0;
        int32_t category = 0;
        int32_t second = 0;
        int32_t third = 0;
    };
    // The variable domain a run sees under a domain id, asked for when a run starts and again
    // when a suspended run resumes (a table may have been replaced while it waited); null when
    // there is none.
    using DomainSource = std::function<VarDomain*(uint32_t domainId)>;

    // table defaults to the process-wide opcode table; tests pass their own.
    ScriptRunner(KilnApp* app, ScriptCache* cache, ScriptErrorReporter* reporter,
                 const ScriptOpEntry* table = nullptr);
    ~ScriptRunner();
    ScriptRunner(const ScriptRunner&) = delete;
    ScriptRunner& operator=(const ScriptRunner&) = delete;

    // The first free state (slot 0 first), prepared for script; null when all 32 are in use or
    // the script's locals exceed a state's bound.
    [[nodiscard]] ScriptVMState* AcquireState(const ScriptRef& script);
    // Gives back a state acquired but not run.
    void ReleaseState(ScriptVMState& state);
    [[nodiscard]] bool InUse(uint32_t slot) const { return m_slots[slot].inUse; }
    [[nodiscard]] ScriptVMState& State(uint32_t slot) { return m_slots[slot].state; }

    // True while all 32 states are taken (a deep chain of nested runs).
    [[nodiscard]] bool AllStatesInUse() const;
    // True while no run executes and none waits suspended.
    [[nodiscard]] bool Idle() const { return m_depth == 0 && m_suspended.empty(); }

    // Domains bound into every run started with Run.
    void SetDomain(uint32_t domainId, VarDomain* domain) { m_domains[domainId % ScriptVMState::kDomainSlots] = domain; }
    // Replaces the fixed domains of SetDomain by one asked each time a run starts or resumes.
    void SetDomainSource(DomainSource source) { m_domainSource = std::move(source); }
    // The interface store the load hooks read; null: no interface has load hooks.
    void SetInterfaceStore(InterfaceStore* store) { m_interfaces = store; }
    // The store the component operations find their components in; null when there is none.
    [[nodiscard]] InterfaceStore* Interfaces() const { return m_interfaces; }
    // The interface manager's list that layout hooks fired by scripts join; they run later, never
    // inside the run that fired them. Null: such firings find no list and are dropped.
    void SetLayoutHookQueue(HookRequestList* list) { m_layoutHooks = list; }
    [[nodiscard]] HookRequestList* LayoutHookQueue() const { return m_layoutHooks; }
    // The interface manager the operations on options, target mode, links and manager state drive;
    // null: those operations change nothing and read the manager's empty state.
    void SetInterfaceManager(InterfaceManager* manager) { m_interfaceManager = manager; }
    [[nodiscard]] InterfaceManager* Manager() const { return m_interfaceManager; }
    // Binds the runner's domains into the prepared state (domains the caller bound stay), then the
    // domains of the subjects the caller put into slots 1 and 5, and interprets it. Callers outside the entry points acquire the state themselves and skip the
    // run when AcquireState answers null.
    const ScriptStatus* Run(ScriptVMState& state, uint32_t limit);

    // HookRunner: runs the hook's script with its arguments (magic values replaced by the
    // request's event data), or queues the request while a run is suspended, hooks are already
    // queued or every state is taken.
    void RunHook(const HookRequest& request, uint32_t limit) override;
    // Runs the load hooks (event type 36) of an interface's components with the load limit;
    // an interface that is still loading is tried again on the next tick.
    void RunInterfaceLoadHooks(int32_t interfaceId) override;
    // A trigger without arguments, limit 500,000; queued while the script archive's index loads,
    // a run is suspended or every state is taken.
    void RunTrigger(int32_t slot, int32_t subject, int32_t category);
    // A trigger whose int local 0 is the subject and, for the slots that take extra arguments,
    // int locals 1 and 2 are second and third.
    void RunTriggerWithArgs(int32_t slot, int32_t subject, int32_t category, int32_t second, int32_t third);
    // Once per game tick: ages the script cache, resumes suspended runs and, unless one of them
    // suspends again, runs the queued interface loads, hooks, triggers and triggers with arguments.
    void Tick();

    // True when no run is suspended and nothing waits in the interface-load, hook, trigger and
    // trigger-with-arguments queues: every script the game asked for so far has run.
    [[nodiscard]] bool DeferredQueuesEmpty() const
    {
        return m_suspended.empty() && m_pendingLoads.empty() && m_deferredHooks.empty() && m_deferredTriggers.empty() &&
               m_deferredTriggersWithArgs.empty();
    }
    [[nodiscard]] const std::vector<int32_t>& PendingInterfaceLoads() const { return m_pendingLoads; }
    [[nodiscard]] const std::vector<DeferredHook>& DeferredHooks() const { return m_deferredHooks; }
    [[nodiscard]] const std::vector<DeferredTrigger>& DeferredTriggers() const { return m_deferredTriggers; }
    [[nodiscard]] const std::vector<DeferredTriggerWithArgs>& DeferredTriggersWithArgs() const
    {
        return m_deferredTriggersWithArgs;
    }

    // Executes the state until the outermost return, a suspension, a failure or the limit. Every
    // ending but Suspend reports failures, resets the state and frees its slot; Suspend parks the
    // state in the suspended list with pc on the instruction to run again. Answers the status the
    // run ended with (null when it finished normally).
    const ScriptStatus* Interpret(ScriptVMState& state, uint32_t limit);

    // Builds the report text and hands it to the reporter. No allocation.
    void ReportError(const ScriptVMState& state, const ScriptStatus* status, const char* tag,
                     const CrashReport* crash, uint32_t flags);
    // The crash guard's callback: reports "E ..." and answers false, so the process ends.
    static bool OnCrashInScript(CrashReport& report, void* runner, void* state);

    // Writes the report text into buffer (size >= 16); answers its length. Async-signal-safe.
    size_t FormatReport(char* buffer, size_t size, const ScriptVMState& state, const char* tag) const;

    [[nodiscard]] std::vector<SuspendedRun>& Suspended() { return m_suspended; }
    [[nodiscard]] ScriptCache* Cache() const { return m_cache; }
    // The cache gosub takes its callees from; set once by whoever owns both.
    void SetCache(ScriptCache* cache) { m_cache = cache; }
    [[nodiscard]] KilnApp* App() const { return m_app; }
    // The clocks, language and account times the time operations read; the shared default until
    // the owner installs its own (which outlives the runner).
    [[nodiscard]] ScriptEnvironment& Environment() const { return *m_environment; }
    void SetEnvironment(ScriptEnvironment* environment);
    [[nodiscard]] ScriptResultSet& ResultSet() { return m_resultSet; }
    // The items the last name search found.
    [[nodiscard]] ItemSearchResults& ItemSearch() { return m_itemSearch; }
    [[nodiscard]] const ScriptOpEntry* CurrentEntry() const { return m_current; }
    [[nodiscard]] uint32_t Counter() const { return m_counter; }

private:
    struct Slot {
        bool inUse = false;
        ScriptVMState state;
    };

    const ScriptStatus* Execute(ScriptVMState& state, uint32_t limit);
    // Gives script its forms for this runner's operation table (see Script::forms).
    void MakeForms(Script& script) const;
    void EndRun(ScriptVMState& state);
    [[nodiscard]] VarDomain* ProvidedDomain(uint32_t domainId) const;
    // Domain 7 from subject slot 5; from slot 1's character, domain 1 (a non-player character)
    // or the second map's domain 0 (a player).
    static void BindSubjectDomains(ScriptVMState& state);
    // Runs a found trigger script with its int locals set (count of them 1 or 3, 0 for none).
    void StartTrigger(const ScriptRef& script, const int32_t* values, uint32_t count);
    void RunLoadHooks(const DecodedInterface& decoded);

    KilnApp* m_app;
    ScriptCache* m_cache;
    ScriptErrorReporter* m_reporter;
    ScriptEnvironment* m_environment;
    const ScriptOpEntry* m_table;
    std::array<InlineOp, ScriptOpTable::kOpcodeCount> m_inline {};
    uint32_t m_counter = 0;
    uint32_t m_limit = 0;
    uint32_t m_depth = 0;
    const ScriptOpEntry* m_current = nullptr;
    std::unique_ptr<std::array<Slot, kStateCount>> m_slotStorage;
    std::array<Slot, kStateCount>& m_slots;
    std::array<VarDomain*, ScriptVMState::kDomainSlots> m_domains {};
    DomainSource m_domainSource;
    InterfaceStore* m_interfaces = nullptr;
    HookRequestList* m_layoutHooks = nullptr;
    InterfaceManager* m_interfaceManager = nullptr;
    // Each queue has a spare that Tick swaps in before working the taken entries off.
    std::vector<SuspendedRun> m_suspended;
    std::vector<SuspendedRun> m_suspendedSpare;
    std::vector<int32_t> m_pendingLoads;
    std::vector<int32_t> m_pendingLoadsSpare;
    std::vector<DeferredHook> m_deferredHooks;
    std::vector<DeferredHook> m_deferredHooksSpare;
    std::vector<DeferredTrigger> m_deferredTriggers;
    std::vector<DeferredTrigger> m_deferredTriggersSpare;
    std::vector<DeferredTriggerWithArgs> m_deferredTriggersWithArgs;
    std::vector<DeferredTriggerWithArgs> m_deferredTriggersWithArgsSpare;
    ScriptResultSet m_resultSet;
    ItemSearchResults m_itemSearch;
};

} // namespace hvn
