// Decodes arbitrary bytes as a compiled client script and runs what decodes with a small
// instruction limit. Every id a gosub names answers with the same file, so calls nest until their
// bound. A read outside the file or the machine's state, or a run that does not end, is a finding.
#include "core/PacketBuffer.h"
#include "script/Script.h"
#include "script/ScriptCache.h"
#include "script/ScriptDecoder.h"
#include "script/ScriptErrorReporter.h"
#include "script/ScriptRunner.h"
#include "script/ScriptSources.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace hvn;

namespace {

class SameFile final : public ScriptFileSource {
public:
    std::span<const uint8_t> ScriptFile(uint32_t) override { return bytes; }
    std::span<const uint8_t> bytes;
};

class Quiet final : public ScriptErrorReporter {
public:
    void Report(const char*, const uint64_t*, uint64_t, uint32_t) override {}
    void ReportCrash(const char*, const uint64_t*, uint64_t, uint32_t) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The runner and its 32 states are built once, as in the client; the cache is new for each
    // input so that no earlier input's script answers a call.
    static Quiet quiet;
    static ScriptRunner runner(nullptr, nullptr, &quiet);
    SameFile files;
    files.bytes = { data, size };
    ScriptCache cache(&files, nullptr, nullptr);
    runner.SetCache(&cache);

    ScriptRef script;
    if (cache.Get(1, script) != ArchiveStatus::Ready)
        return 0;
    if (script->InstructionCount() > Script::kMaxInstructions)
        abort();
    ScriptVMState* state = runner.AcquireState(script);
    if (state == nullptr)
        return 0;
    runner.Interpret(*state, 2000);
    runner.SetCache(nullptr);
    // Suspension is only returned by operations this program does not have, so every run ends.
    if (runner.InUse(0) || runner.Counter() > 2001)
        abort();
    return 0;
}
