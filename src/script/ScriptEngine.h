#pragma once

#include <memory>

namespace hvn {

struct ArchiveHandle;
class ArchiveStore;
class ConfigDefinitions;
class KilnApp;
class RegistryReferenceResolver;
class RegistryScriptSource;
class ScriptCache;
class ScriptEnvironment;
class ScriptErrorReporter;
class ScriptRunner;
class StoreTriggerIndex;

// The application's script machine in one piece: the script files and trigger index of the
// registry's script archive, the cache over them, the error reporter, the environment the
// operations read and the runner. Built once the registry exists; lives as long as the
// application. Main thread only.
class ScriptEngine {
public:
    // scripts is the archive store's handle of the script archive; without the store or the
    // handle triggers find no script. environment is what the operations read of the
    // application; without one the runner reads the base environment (system clocks, no
    // registry, no variables, no graphics).
    ScriptEngine(KilnApp* app, const ConfigDefinitions& registry, ArchiveStore* store, ArchiveHandle* scripts,
                 std::unique_ptr<ScriptEnvironment> environment = nullptr);
    ~ScriptEngine();
    ScriptEngine(const ScriptEngine&) = delete;
    ScriptEngine& operator=(const ScriptEngine&) = delete;

    [[nodiscard]] ScriptRunner& Runner() { return *m_runner; }
    [[nodiscard]] ScriptEnvironment& Environment() { return *m_environment; }
    [[nodiscard]] ScriptCache& Cache() { return *m_cache; }

private:
    std::unique_ptr<RegistryScriptSource> m_files;
    std::unique_ptr<RegistryReferenceResolver> m_resolver;
    std::unique_ptr<StoreTriggerIndex> m_triggers;
    std::unique_ptr<ScriptCache> m_cache;
    std::unique_ptr<ScriptErrorReporter> m_reporter;
    std::unique_ptr<ScriptEnvironment> m_environment;
    std::unique_ptr<ScriptRunner> m_runner;
};

} // namespace hvn
