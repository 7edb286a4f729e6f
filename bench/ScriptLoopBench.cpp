// The script machine's loop `while i < n: s = s + i; i = i + 1` (12 instructions a pass) beside
// the same loop in Lua 5.4, loaded once and called through lua_pcall for each run.

#include "BenchRatio.h"

#include "script/Script.h"
#include "script/ScriptCache.h"
#include "script/ScriptErrorReporter.h"
#include "script/ScriptRunner.h"
#include "script/ScriptSources.h"

#include <lua.hpp>

#include <cstdio>
#include <cstdlib>

namespace {

// The script is assembled in memory and handed straight to the runner, while Lua compiles its
// source once before timing. Both report kPasses items per run, so the rates are per loop pass.
constexpr int32_t kPasses = 100000;

// Has no files to offer: the benchmark passes its script to AcquireState and never looks one up by
// id.
class NoFiles final : public hvn::ScriptFileSource {
public:
    std::span<const uint8_t> ScriptFile(uint32_t) override { return {}; }
};

// Locals: 0 = i, 1 = s, 2 = n.
hvn::ScriptRef LoopScript()
{
    struct Instruction {
        uint16_t opcode;
        int32_t operand;
    };
    // Jump operands count from the instruction after the jump: at index 2, 9 leads to 12, past the
    // loop, and at index 11, -12 leads back to 0.
    const Instruction code[] = {
        { 397, 0 }, { 397, 2 }, { 1608, 9 },  { 397, 1 },  { 397, 0 },   { 1484, 0 }, { 1370, 1 },
        { 397, 0 }, { 1716, 1 }, { 1484, 0 }, { 1370, 0 }, { 918, -12 }, { 397, 1 },  { 1586, 0 },
    };
    hvn::ScriptRef script = hvn::MakeScriptRecord();
    script->id = 1;
    script->intLocalCount = 3;
    for (const Instruction& i : code) {
        script->opcodes.push_back(i.opcode);
        script->operands.push_back(i.operand);
    }
    return script;
}

void KilnLoop(benchmark::State& state)
{
    NoFiles files;
    hvn::LoggingScriptErrorReporter reporter;
    hvn::ScriptCache cache(&files, nullptr, nullptr);
    hvn::ScriptRunner runner(nullptr, &cache, &reporter);
    hvn::ScriptRef script = LoopScript();
    for (auto _ : state) {
        hvn::ScriptVMState* vm = runner.AcquireState(script);
        vm->intLocals[0] = 0;
        vm->intLocals[1] = 0;
        vm->intLocals[2] = kPasses;
        // A run takes 100,000 passes of 12 instructions plus 5 to leave and return, 1,200,005 in
        // all, well below the limit given.
        if (runner.Interpret(*vm, 5000000) != nullptr)
            std::abort();
        benchmark::DoNotOptimize(vm->intStack[0]);
    }
    state.SetItemsProcessed(state.iterations() * kPasses);
}

void LuaLoop(benchmark::State& state)
{
    lua_State* lua = luaL_newstate();
    const char* source = "local n = ... local s, i = 0, 0 while i < n do s = s + i i = i + 1 end return s";
    if (luaL_loadstring(lua, source) != LUA_OK)
        std::abort();
    // Takes the compiled chunk off the stack and keeps it in the registry, because each lua_pcall
    // consumes the function it calls.
    int function = luaL_ref(lua, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        lua_rawgeti(lua, LUA_REGISTRYINDEX, function);
        lua_pushinteger(lua, kPasses);
        if (lua_pcall(lua, 1, 1, 0) != LUA_OK)
            std::abort();
        benchmark::DoNotOptimize(lua_tointeger(lua, -1));
        // Drops the result, so the Lua stack doesn't grow from run to run.
        lua_pop(lua, 1);
    }
    state.SetItemsProcessed(state.iterations() * kPasses);
    lua_close(lua);
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("ScriptLoop100k", KilnLoop, LuaLoop);
    return hvn::bench::RunPairs(argc, argv);
}
