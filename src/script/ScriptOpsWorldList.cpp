// The lobby's world selection: the walk through the world list, a world by its number, the
// current world endpoint, the sort of the list and its request.

#include "core/String.h"
#include "login/LoginManager.h"
#include "net/ServerConnectionManager.h"
#include "net/WorldEndpoint.h"
#include "net/WorldEndpointList.h"
#include "net/WorldList.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptOpsLobby.h"
#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptRunner.h"
#include "script/ScriptStatus.h"


namespace hvn {

using script_op::PopInts;
using script_op::PopTextCopy;
using script_op::PushIntResult;
using script_op::PushTextResult;

namespace {

// Handlers that scripts call by number to read, walk, sort, refresh and choose from the world
// list. Arguments are popped from the script state and results pushed back; a failed pop or push
// raises a script error, while a missing list gives an empty or neutral answer. The walk shares
// one cursor kept by the list: FirstWorld resets it, NextWorld advances it, and SortWorldList
// reorders the entries it passes over. Changing world or requesting the list also depends on the
// client mode and an idle login.
constexpr int32_t kWorldListModeLobby = 20;
// RequestWorldList accepts this mode as well as the lobby one; SetWorld accepts only the lobby
// mode.
constexpr int32_t kWorldListModeGame = 30;
// The ports of every world in the default environment; elsewhere each world has its own pair.
constexpr uint16_t kDefaultWorldPort = 40590;
constexpr uint16_t kDefaultWorldAlternatePort = 443;
constexpr int32_t kWorldPortBase = 40000;
constexpr int32_t kWorldAlternatePortBase = 50000;

ScriptEnvironment& WorldListEnvironmentOf(const ScriptVMState& state)
{
    // A state without a runner falls back to the default environment, so the helpers below always
    // have a client to read.
    return state.runner != nullptr ? state.runner->Environment() : ScriptEnvironment::Default();
}

// Can be null, so each op tests the result before using the list.
WorldEndpointList* Worlds(const ScriptVMState& state) { return ScriptOp::LobbyOf(state).Worlds(); }

int32_t WorldListModeOf(const ScriptVMState& state)
{
    const ScriptClientState& client = WorldListEnvironmentOf(state).Client();
    // With no mode callback set the result is 0, which matches neither mode constant: SetWorld
    // then answers 0 and RequestWorldList answers 1.
    return client.mode ? client.mode() : 0;
}

bool WorldListLoginIdle(const ScriptVMState& state)
{
    const LoginManager* login = WorldListEnvironmentOf(state).Client().login;
    // Having no login manager counts as idle.
    return login == nullptr || login->State() == 0;
}

// Pushes one world's record (or the empty record for null): the number when withNumber, flags,
// first text, location number and name (the override's when it has one), world value, ping and
// second text.
const ScriptStatus* PushWorld(ScriptVMState& state, const WorldListEntry* world, bool withNumber)
{
    // A nonzero textSelector replaces both halves of the location. With textSelector 7 the script
    // gets 7 and firstText; with 0 it gets categoryId and categoryName.
    const bool overridden = world != nullptr && world->textSelector != 0;
    // A null world still pushes every value, so the script pops the same shape either way. The
    // number and flags become -1, which marks the empty record; the other ints become 0 and the
    // texts empty.
    bool ok = !withNumber || state.PushInt(world != nullptr ? world->worldNumber : -1);
    ok = ok && state.PushInt(world != nullptr ? int32_t(world->flags) : -1);
    if (!ok || PushTextResult(state, world != nullptr ? world->secondText : String()) != ScriptStatuses::Ok())
        return ScriptError::Raise();
    if (!state.PushInt(world == nullptr ? 0 : overridden ? world->textSelector : world->categoryId))
        return ScriptError::Raise();
    const String location = world == nullptr ? String() : overridden ? world->firstText : world->categoryName;
    if (PushTextResult(state, location) != ScriptStatuses::Ok())
        return ScriptError::Raise();
    if (!state.PushInt(world != nullptr ? world->population : 0) || !state.PushInt(world != nullptr ? world->endpoint.ping : 0))
        return ScriptError::Raise();
    return PushTextResult(state, world != nullptr ? world->thirdText : String());
}

const ScriptStatus* NextWorld(KilnApp*, ScriptVMState& state)
{
    WorldEndpointList* worlds = Worlds(state);
    if (worlds == nullptr)
        return PushWorld(state, nullptr, true);
    const Vector<WorldListEntry*>& ordered = worlds->OrderedWorlds();
    std::atomic<uint32_t>& cursor = worlds->WalkCursor();
    // Stops at the end without moving the cursor. With three worlds, the calls return indexes 0, 1
    // and 2, and each later call returns the empty record with the cursor still at 3.
    if (cursor.load(std::memory_order_relaxed) >= ordered.Size())
        return PushWorld(state, nullptr, true);
    const uint32_t at = cursor.fetch_add(1, std::memory_order_seq_cst);
    // The index is checked again because the cursor is atomic and may have moved between the load
    // and the increment.
    return PushWorld(state, at < ordered.Size() ? ordered[at] : nullptr, true);
}

const ScriptStatus* FirstWorld(KilnApp* app, ScriptVMState& state)
{
    if (WorldEndpointList* worlds = Worlds(state))
        worlds->WalkCursor().store(0, std::memory_order_seq_cst);
    // Resetting the cursor and then taking the ordinary step makes the first record go through the
    // same end check, so an empty list gives the empty record.
    return NextWorld(app, state);
}

const ScriptStatus* WorldByNumber(KilnApp*, ScriptVMState& state)
{
    int32_t n = 0;
    if (!state.PopInt(n))
        return ScriptError::Raise();
    WorldEndpointList* worlds = Worlds(state);
    if (worlds == nullptr)
        return PushWorld(state, nullptr, false);
    const WorldList& list = worlds->Worlds();
    if (!list.Valid() || n < list.FirstWorld() || n > list.LastWorld())
        return PushWorld(state, nullptr, false);
    // Find takes an offset from the first world, not the number itself: with a first world of 301,
    // number 305 looks up 4. A null entry inside the range gives the empty record. The number is
    // not pushed back, since the script supplied it.
    return PushWorld(state, list.Find(n - list.FirstWorld()), false);
}

// Fixed empty results: -1, then a number of empty texts.
template <size_t PoppedInts, size_t PoppedTexts, size_t Texts>
const ScriptStatus* EmptyWorldResult(KilnApp*, ScriptVMState& state)
{
    // Both counts are tested before either is lowered, so a failure leaves the arguments in place
    // and the unsigned counts cannot wrap.
    if (state.intCount < PoppedInts || state.objectCount < PoppedTexts)
        return ScriptError::Raise();
    state.intCount -= uint32_t(PoppedInts);
    state.objectCount -= uint32_t(PoppedTexts);
    if (!state.PushInt(-1))
        return ScriptError::Raise();
    for (size_t i = 0; i < Texts; ++i) {
        if (PushTextResult(state, String()) != ScriptStatuses::Ok())
            return ScriptError::Raise();
    }
    return ScriptStatuses::Ok();
}

const ScriptStatus* SetWorld(KilnApp*, ScriptVMState& state)
{
    String host;
    int32_t world = 0;
    // The text's presence is tested before the int is popped, so a call without it fails with the
    // int still on the stack.
    if (state.objectCount < 1 || !state.PopInt(world))
        return ScriptError::Raise();
    (void)PopTextCopy(state, host);
    WorldEndpointList* worlds = Worlds(state);
    // Refusal is an ordinary result of 0, pushed after both arguments are gone, not a script
    // error.
    if (worlds == nullptr || WorldListModeOf(state) != kWorldListModeLobby || !WorldListLoginIdle(state))
        return PushIntResult(state, 0);
    uint16_t port = kDefaultWorldPort;
    uint16_t alternatePort = kDefaultWorldAlternatePort;
    // Outside the default environment the ports follow the world number: world 301 gets 40301 and
    // 50301. The sum is made in 64 bits, so a large number cannot overflow it before the casts
    // keep the low 16 bits.
    if (!WorldListEnvironmentOf(state).Client().defaultEnvironment) {
        port = uint16_t(uint32_t(kWorldPortBase + int64_t(world)));
        alternatePort = uint16_t(uint32_t(kWorldAlternatePortBase + int64_t(world)));
    }
    return PushIntResult(state, worlds->SetWorld(world, host.CStr(), port, alternatePort));
}

const ScriptStatus* ApplySelectedWorld(KilnApp*, ScriptVMState& state)
{
    // Pushes no result, so the script cannot tell whether there was a list to act on.
    if (WorldEndpointList* worlds = Worlds(state))
        worlds->ApplyAssignedWorld();
    return ScriptStatuses::Ok();
}

// -1 when there is no current endpoint.
const ScriptStatus* CurrentWorldId(KilnApp*, ScriptVMState& state)
{
    WorldEndpointList* worlds = Worlds(state);
    // The endpoint is tested before its id is read.
    const bool current = worlds != nullptr && worlds->Game();
    return PushIntResult(state, current ? worlds->Game()->WorldId() : -1);
}

const ScriptStatus* CurrentWorldFlags(KilnApp*, ScriptVMState& state)
{
    WorldEndpointList* worlds = Worlds(state);
    if (worlds == nullptr || !worlds->Game())
        return PushIntResult(state, 0);
    const WorldList& list = worlds->Worlds();
    const int32_t id = worlds->Game()->WorldId();
    // The id is range-checked before it becomes an offset, as in WorldByNumber. Here an unlisted
    // world gives 0, not the -1 of an empty record, so 0 can also mean a listed world with no
    // flags set.
    if (!list.Valid() || list.Size() == 0 || id < list.FirstWorld() || id > list.LastWorld())
        return PushIntResult(state, 0);
    const WorldListEntry* entry = list.Find(id - list.FirstWorld());
    return PushIntResult(state, entry != nullptr ? int32_t(entry->flags) : 0);
}

const ScriptStatus* SetWorldListHold(KilnApp*, ScriptVMState& state)
{
    int32_t v = 0;
    if (!state.PopInt(v))
        return ScriptError::Raise();
    // The argument is popped even without a list, which keeps the stack balanced. Only 1 passes
    // true; any other value passes false.
    if (WorldEndpointList* worlds = Worlds(state))
        worlds->SetResolveAndPing(v == 1);
    return ScriptStatuses::Ok();
}

const ScriptStatus* SortWorldList(KilnApp*, ScriptVMState& state)
{
    int32_t v[4];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    WorldEndpointList* worlds = Worlds(state);
    if (worlds == nullptr)
        return ScriptStatuses::Ok();
    Vector<WorldListEntry*>& ordered = worlds->OrderedWorlds();
    // Sorts the pointers in place, so the entries themselves stay put. The walk cursor is not
    // reset: a walk under way carries on at the same index in the new order and may repeat or miss
    // worlds until FirstWorld is called.
    ListEntry::Sort(ordered.begin(), ordered.end(), v[0], v[1] == 1, v[2], v[3] == 1);
    return ScriptStatuses::Ok();
}

// Pushes 1 when the list is fresh enough (or cannot be asked for now), 0 while a request is out.
const ScriptStatus* RequestWorldList(KilnApp*, ScriptVMState& state)
{
    const int32_t mode = WorldListModeOf(state);
    WorldEndpointList* worlds = Worlds(state);
    ServerConnectionManager* connections = WorldListEnvironmentOf(state).Client().connections;
    // Answers 1 when no request can be made, so a script polling for 1 does not wait for a reply
    // that cannot come.
    if ((mode != kWorldListModeGame && mode != kWorldListModeLobby) || !WorldListLoginIdle(state) || worlds == nullptr
        || connections == nullptr)
        return PushIntResult(state, 1);
    const ScriptLobbyState& lobby = ScriptOp::LobbyOf(state);
    const uint64_t now = WorldListEnvironmentOf(state).MonotonicMilliseconds();
    // A pending request is looked at before the list's age, so the answer stays 0 even if an older
    // valid list is held. It is sent again only after the retry time has fully passed: sent at
    // 1000 with a retry of 5000, it waits at 6000 and repeats at 6001.
    if (worlds->ListRequestPending()) {
        if (worlds->ListRequestTime() + lobby.worldListRetryMs < now)
            worlds->RequestWorldList(*connections, now);
        return PushIntResult(state, 0);
    }
    // Received at 1000 with a refresh of 30000, the list is fresh up to 30999 and is requested
    // again from 31000.
    if (worlds->Worlds().Valid() && now < worlds->ListReceivedTime() + lobby.worldListRefreshMs)
        return PushIntResult(state, 1);
    worlds->RequestWorldList(*connections, now);
    return PushIntResult(state, 0);
}

// clang-format off
constexpr ScriptOp::OpBinding kWorldListBindings[] = {
    { 185, FirstWorld },                      { 1254, NextWorld },
    { 752, WorldByNumber },
    { 25, EmptyWorldResult<0, 0, 4> },        { 1020, EmptyWorldResult<0, 0, 4> },
    { 489, EmptyWorldResult<0, 1, 2> },       { 337, EmptyWorldResult<1, 0, 2> },
    { 1111, SetWorld },                       { 529, ApplySelectedWorld },
    { 1769, CurrentWorldId },                 { 676, CurrentWorldFlags },
    { 1275, SetWorldListHold },               { 685, SortWorldList },
    { 604, RequestWorldList },
};
// clang-format on

} // namespace

namespace ScriptOp {

void RegisterWorldListOps(ScriptOpTable::Table& table) { BindOps(table, kWorldListBindings); }

// Binds the lobby op groups into one table; a new group is reached through this call only once its
// register function is added here.
void RegisterLobbyOps(ScriptOpTable::Table& table)
{
    RegisterChatChannelOps(table);
    RegisterLobbyMessageOps(table);
    RegisterWorldListOps(table);
    RegisterAccountQueryOps(table);
    RegisterLobbyPlayerOps(table);
    RegisterChatCountOps(table);
}

} // namespace ScriptOp

} // namespace hvn
