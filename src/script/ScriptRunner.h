#pragma once

#include "script/Script.h"
#include "script/ScriptOpTable.h"
#include "script/ScriptVMState.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

class CrashReport;
class ScriptCache;
class ScriptEnvironment;
class ScriptErrorReporter;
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
class ScriptRunner {
public:
    static constexpr uint32_t kStateCount = 32;
    static constexpr uint32_t kDefaultLimit = 500000;

    struct SuspendedRun {
        ScriptVMState* state;
        uint32_t limit;
    };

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

    // Domains bound into every run started with Run.
    void SetDomain(uint32_t domainId, VarDomain* domain) { m_domains[domainId % ScriptVMState::kDomainSlots] = domain; }
    // Binds the runner's domains into the prepared state and interprets it.
    const ScriptStatus* Run(ScriptVMState& state, uint32_t limit);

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
    [[nodiscard]] const ScriptOpEntry* CurrentEntry() const { return m_current; }
    [[nodiscard]] uint32_t Counter() const { return m_counter; }

private:
    struct Slot {
        bool inUse = false;
        ScriptVMState state;
    };

    const ScriptStatus* Execute(ScriptVMState& state, uint32_t limit);
    void EndRun(ScriptVMState& state);

    KilnApp* m_app;
    ScriptCache* m_cache;
    ScriptErrorReporter* m_reporter;
    ScriptEnvironment* m_environment;
    const ScriptOpEntry* m_table;
    uint32_t m_counter = 0;
    uint32_t m_limit = 0;
    uint32_t m_depth = 0;
    const ScriptOpEntry* m_current = nullptr;
    std::unique_ptr<std::array<Slot, kStateCount>> m_slotStorage;
    std::array<Slot, kStateCount>& m_slots;
    std::array<VarDomain*, ScriptVMState::kDomainSlots> m_domains {};
    std::vector<SuspendedRun> m_suspended;
    ScriptResultSet m_resultSet;
};

} // namespace hvn
