// The scripted login screen's own scripts, as tools/ui_content.py assembles them, run through the
// script runner the way the interface hooks run them, beside a Lua 5.4 transcription of the same
// work. The button's load hook compares its component id, picks the name and hands the name, the
// password and the code to the password login (with no login manager, as before a connection, the
// operation checks its operands and starts nothing); the root's tick hook asks whether a login
// runs and what the lobby answered, and stops there while no reply has come. The Lua side's
// login calls are C functions that check the same operands and answer the same idle values.

#include "BenchRatio.h"

#include "core/AnyValue.h"
#include "core/String.h"
#include "login/LoginManager.h"
#include "script/Script.h"
#include "script/ScriptCache.h"
#include "script/ScriptErrorReporter.h"
#include "script/ScriptRunner.h"
#include "script/ScriptSources.h"
#include "script/ScriptVMState.h"

#include <lua.hpp>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int32_t kRuns = 10000;

struct LoginScriptFiles {
    int32_t loadScript = 0;
    int32_t tickScript = 0;
    int32_t buttonId = 0;
    std::string password;
    std::map<uint32_t, std::vector<uint8_t>> files;
};

std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The two scripts assembled by the builder, with the ids and texts they compare against.
const LoginScriptFiles& Files()
{
    static const LoginScriptFiles files = [] {
        LoginScriptFiles out;
        const std::string command = "python3 -c \"import sys; sys.path.insert(0, '" KILN_SOURCE_DIR "/tools'); "
                                    "import ui_content as u, script_asm as a; "
                                    "print(u.LOGIN_LOAD_SCRIPT, u.LOGIN_TICK_SCRIPT, u.LOGIN_ROOT << 16 | u.LOGIN_SCRIPT_BUTTON, "
                                    "u.LOGIN_SCRIPT_PASSWORD); "
                                    "[print(a.assemble(a.parse(u.LOGIN_SCRIPT_SOURCES[i])).hex()) "
                                    "for i in (u.LOGIN_LOAD_SCRIPT, u.LOGIN_TICK_SCRIPT)]\"";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            std::abort();
        char password[64] = {};
        if (std::fscanf(pipe, "%d %d %d %63s", &out.loadScript, &out.tickScript, &out.buttonId, password) != 4)
            std::abort();
        out.password = password;
        for (int32_t id : {out.loadScript, out.tickScript}) {
            char hex[4096] = {};
            if (std::fscanf(pipe, "%4095s", hex) != 1)
                std::abort();
            out.files[uint32_t(id)] = FromHex(hex);
        }
        if (pclose(pipe) != 0)
            std::abort();
        return out;
    }();
    return files;
}

class BuiltScriptFiles final : public hvn::ScriptFileSource {
public:
    std::span<const uint8_t> ScriptFile(uint32_t id) override
    {
        auto found = Files().files.find(id);
        return found == Files().files.end() ? std::span<const uint8_t>() : std::span<const uint8_t>(found->second);
    }
};

// Which hooks a run makes: the button's load hook (with the button's id and a user name), the
// root's tick hook, or both in that order.
enum class LoginHooks { Load, Tick, Both };

void KilnLoginScripts(benchmark::State& state, LoginHooks hooks)
{
    BuiltScriptFiles files;
    hvn::LoggingScriptErrorReporter reporter;
    hvn::ScriptCache cache(&files, nullptr, nullptr);
    hvn::ScriptRunner runner(nullptr, &cache, &reporter);
    hvn::ScriptRef load;
    hvn::ScriptRef tick;
    if (cache.Get(uint32_t(Files().loadScript), load) != hvn::ArchiveStatus::Ready
        || cache.Get(uint32_t(Files().tickScript), tick) != hvn::ArchiveStatus::Ready)
        std::abort();
    const hvn::String user("alice");
    for (auto _ : state) {
        for (int32_t run = 0; run < kRuns; ++run) {
            if (hooks != LoginHooks::Tick) {
                hvn::ScriptVMState* vm = runner.AcquireState(load);
                if (vm == nullptr)
                    std::abort();
                vm->intLocals[0] = Files().buttonId;
                vm->objectLocals[0].AssignString(user);
                if (runner.Run(*vm, 1000) != nullptr)
                    std::abort();
            }
            if (hooks != LoginHooks::Load) {
                hvn::ScriptVMState* vm = runner.AcquireState(tick);
                if (vm == nullptr || runner.Run(*vm, 1000) != nullptr)
                    std::abort();
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kRuns);
}

// The login operations the scripts call, as the client answers them before a connection.
int LuaLoginWithPassword(lua_State* lua)
{
    (void)luaL_checkstring(lua, 1);
    (void)luaL_checkstring(lua, 2);
    (void)luaL_checkstring(lua, 3);
    (void)luaL_checkinteger(lua, 4);
    return 0;
}

int LuaLoginInProgress(lua_State* lua)
{
    lua_pushinteger(lua, 0);
    return 1;
}

int LuaLobbyReplyCode(lua_State* lua)
{
    lua_pushinteger(lua, hvn::LoginManager::kResultIdle);
    return 1;
}

int LuaNoResult(lua_State*) { return 0; }

void LuaLoginScripts(benchmark::State& state, LoginHooks hooks)
{
    lua_State* lua = luaL_newstate();
    luaL_openlibs(lua);
    lua_register(lua, "login_with_password", LuaLoginWithPassword);
    lua_register(lua, "login_in_progress", LuaLoginInProgress);
    lua_register(lua, "lobby_reply_code", LuaLobbyReplyCode);
    lua_register(lua, "reset_reply_codes", LuaNoResult);
    lua_register(lua, "report", LuaNoResult);
    lua_register(lua, "request_stop", LuaNoResult);
    const std::string source = "local button, password = ... "
                               "local function load(component, user) "
                               "  local name = user "
                               "  if component ~= button then name = 'wrong-component' end "
                               "  login_with_password(name, password, '', 0) "
                               "end "
                               "local function tick() "
                               "  if login_in_progress() ~= 0 then return end "
                               "  if lobby_reply_code() ~= 5 then return end "
                               "  reset_reply_codes() report('lobby reply seen') request_stop() "
                               "end "
                               "return function(runs, user, hooks) "
                               "  if hooks == 0 then for _ = 1, runs do load(button, user) end "
                               "  elseif hooks == 1 then for _ = 1, runs do tick() end "
                               "  else for _ = 1, runs do load(button, user) tick() end end "
                               "end";
    if (luaL_loadstring(lua, source.c_str()) != LUA_OK)
        std::abort();
    lua_pushinteger(lua, Files().buttonId);
    lua_pushstring(lua, Files().password.c_str());
    if (lua_pcall(lua, 2, 1, 0) != LUA_OK)
        std::abort();
    const int runAll = luaL_ref(lua, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        lua_rawgeti(lua, LUA_REGISTRYINDEX, runAll);
        lua_pushinteger(lua, kRuns);
        lua_pushstring(lua, "alice");
        lua_pushinteger(lua, int(hooks));
        if (lua_pcall(lua, 3, 0, 0) != LUA_OK)
            std::abort();
    }
    state.SetItemsProcessed(state.iterations() * kRuns);
    lua_close(lua);
}

} // namespace

int main(int argc, char** argv)
{
    const struct {
        const char* name;
        LoginHooks hooks;
    } pairs[] = { { "LoginLoadHook10k", LoginHooks::Load }, { "LoginTickHook10k", LoginHooks::Tick },
                  { "LoginBothHooks10k", LoginHooks::Both } };
    for (const auto& pair : pairs) {
        const LoginHooks hooks = pair.hooks;
        hvn::bench::RegisterPair(pair.name, [hooks](benchmark::State& s) { KilnLoginScripts(s, hooks); },
                                 [hooks](benchmark::State& s) { LuaLoginScripts(s, hooks); });
    }
    return hvn::bench::RunPairs(argc, argv);
}
