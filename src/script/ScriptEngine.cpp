/*
 * Builds the script subsystem's objects and wires them by raw pointer: the cache reads through the
 * file source, resolver and trigger index, and the runner uses the cache, reporter and
 * environment.
 */
#include "script/ScriptEngine.h"

#include "script/RegistryReferenceResolver.h"
#include "script/RegistryScriptSource.h"
#include "script/ScriptCache.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptErrorReporter.h"
#include "script/ScriptRunner.h"
#include "script/StoreTriggerIndex.h"

namespace hvn {

// The member order in the class matters: each object is created after those it points to and
// destroyed before them.
ScriptEngine::ScriptEngine(KilnApp* app, const ConfigDefinitions& registry, ArchiveStore* store, ArchiveHandle* scripts,
                           std::unique_ptr<ScriptEnvironment> environment)
    : m_files(std::make_unique<RegistryScriptSource>(registry))
    , m_resolver(std::make_unique<RegistryReferenceResolver>(registry))
    , m_triggers(store != nullptr && scripts != nullptr ? std::make_unique<StoreTriggerIndex>(*store, *scripts) : nullptr)
    , m_cache(std::make_unique<ScriptCache>(m_files.get(), m_resolver.get(), m_triggers.get()))
    , m_reporter(std::make_unique<LoggingScriptErrorReporter>())
    , m_environment(environment ? std::move(environment) : std::make_unique<ScriptEnvironment>())
    , m_runner(std::make_unique<ScriptRunner>(app, m_cache.get(), m_reporter.get()))
{
    m_runner->SetEnvironment(m_environment.get());
}

// Defined here because the unique_ptr members need the complete types the header only
// forward-declares.
ScriptEngine::~ScriptEngine() = default;

} // namespace hvn
