#pragma once

#include "core/SharedPtr.h"
#include "core/String.h"

#include "script/ObjectiveLists.h"
#include "script/ScriptClientState.h"
#include "script/ScriptLobbyState.h"
#include "script/ScriptPlayerState.h"
#include "script/ScriptSocialState.h"
#include "text/SpriteSubstitution.h"

#include <array>
#include <cstdint>

namespace hvn {

class ComponentIndex;
class LookupIndexCache;
class ConfigDefinitions;
class ScriptCameraHost;
class ScriptGraphicsHost;
class ScriptRenderSteps;
class ScriptSubject;
class SpriteAtlas;
class StatTable;
class TableColumnIndexCache;
class VarDomain;
class WorldMapLink;
struct ScreenProjectionView;

// The account timing values of the login reply, as the date operations read them: the time value
// in milliseconds, the remaining-time base (the time value minus the monotonic clock at login
// minus the granted duration) and the reply's flag.
struct ScriptAccountTimes {
    int64_t timeValue = 0;
    int64_t remainingBase = 0;
    bool flag = false;
};

// What the operations ask of the application: the calendar clock, the server clock offset, the
// client language, the monotonic clock, the local player's account times, the column indexes and
// the definition registry.
// The default answers the system clocks, offset 0, language 0, no player record and no column
// indexes; the application and tests install their own. Main thread only.
class ScriptEnvironment {
public:
    virtual ~ScriptEnvironment() = default;

    // Calendar time in whole seconds since 1970 (time()).
    [[nodiscard]] virtual int64_t NowSeconds() const;
    // Server time minus local time, in milliseconds.
    [[nodiscard]] virtual int64_t ClockOffsetMilliseconds() const { return 0; }
    [[nodiscard]] virtual int32_t Language() const { return 0; }
    [[nodiscard]] virtual uint64_t MonotonicMilliseconds() const;
    // Null when there is no local player record.
    [[nodiscard]] virtual const ScriptAccountTimes* AccountTimes() const { return nullptr; }
    // The application's cache of data-table column indexes; null when there is none (every
    // table search then fails).
    [[nodiscard]] virtual TableColumnIndexCache* ColumnIndexes() const { return nullptr; }
    // The application's cache of lookup indexes by id; null when there is none (every lookup
    // then fails).
    [[nodiscard]] virtual LookupIndexCache* LookupIndexes() const { return nullptr; }
    // The member flag of the account status that login success stored; false before login.
    [[nodiscard]] virtual bool IsMemberAccount() const { return false; }
    // The definition registry the definition queries read; null when there is none (every query
    // then answers its neutral value).
    [[nodiscard]] virtual const ConfigDefinitions* Definitions() const { return nullptr; }

    // The application's queue of server changes, whose variable changes a script's own write to a
    // domain-2 variable holds back; null when there is none.
    [[nodiscard]] virtual ComponentIndex* ComponentChanges() const { return nullptr; }

    // The application's client-variable domain, which the task and objective evaluations read
    // (not the script's own domain map); null when there is none.
    [[nodiscard]] virtual VarDomain* ClientVariables() const { return nullptr; }
    // The int value of client variable id: its definition through the registry's client-variable
    // tag, its value through ClientVariables() (a variable never set reads its default). 0 when
    // there is no ready registry, no such variable or no domain, or the value is not an int.
    [[nodiscard]] virtual int32_t ClientVariableValue(int32_t id) const;
    // The value of bit-variable id (its bits of the base variable) read the same way; 0 when it
    // cannot be read.
    [[nodiscard]] virtual int32_t ClientVariableBits(int32_t id) const;
    // The stat table of the client-variable store; null when there is none (every stat is then
    // level 0).
    [[nodiscard]] virtual const StatTable* Stats() const { return nullptr; }
    // A stat's override level when the local player record's raw-levels flag is clear and the
    // stat's override is active (flag set, override id not -1); -1 otherwise.
    [[nodiscard]] virtual int32_t StatOverrideLevel(int32_t /*statIndex*/) const { return -1; }
    // The item value defaults of the registry's settings record, for members' and free items.
    [[nodiscard]] virtual int32_t ItemDefaultValue(bool /*members*/) const { return 0; }
    // The graphics settings, window, prefetch and render resolution the options operations change;
    // null when there are none.
    [[nodiscard]] virtual ScriptGraphicsHost* Graphics() const { return nullptr; }
    // The sprite atlas the interface draws its images from; null when there is none (sprite
    // sizes then stay unknown).
    [[nodiscard]] virtual SpriteAtlas* InterfaceSprites() const { return nullptr; }
    // The application's world map, which the world map operations drive; null when there is none.
    [[nodiscard]] virtual WorldMapLink* WorldMap() const { return nullptr; }
    // The world state, cameras and local player the camera operations drive; null when there are
    // none.
    [[nodiscard]] virtual ScriptCameraHost* Camera() const { return nullptr; }
    // The renderer's stepped work the loading screens drive; null while there is no renderer.
    [[nodiscard]] virtual ScriptRenderSteps* RenderSteps() const { return nullptr; }
    // The non-player character of that index in the world's character table as a run's subject
    // (kind 1), holding the character; null when the table has none there.
    [[nodiscard]] virtual SharedPtr<ScriptSubject> CharacterSubject(int32_t /*index*/) const { return {}; }
    // The player of that index in the world's player table as a run's subject (kind 2); null for
    // an index the table has no player at.
    [[nodiscard]] virtual SharedPtr<ScriptSubject> PlayerSubject(int32_t /*index*/) const { return {}; }
    // The scenery object with that definition id standing on the tile (level, x, z) of the
    // current scene, on any level for level -1 (an option of the menu names no level), or the
    // record of one a band group draws without an object of its own; null without a loaded
    // square there or such scenery.
    [[nodiscard]] virtual SharedPtr<ScriptSubject> ScenerySubject(int32_t /*level*/, int32_t /*tileX*/,
                                                                  int32_t /*tileZ*/, int32_t /*id*/) const
    {
        return {};
    }
    // The item pile of the world's pile map on the tile (level, x, z); null without one.
    [[nodiscard]] virtual SharedPtr<ScriptSubject> PileSubject(int32_t /*level*/, int32_t /*tileX*/,
                                                               int32_t /*tileZ*/) const
    {
        return {};
    }
    // The current scene's view for the projection of world points, with the viewport (left, top,
    // width, height) it maps onto; null without a scene.
    [[nodiscard]] virtual const ScreenProjectionView* ProjectionView(std::array<int32_t, 4>& /*viewport*/) const
    {
        return nullptr;
    }
    // The index of the first active player, in the player table's order, whose name matches
    // (its display name when `displayName`, else its account name); -1 when none does.
    [[nodiscard]] virtual int32_t FindPlayerByName(const String& /*name*/, bool /*displayName*/) const { return -1; }

    // Whole days of server time since 2002-02-27: (seconds + offset milliseconds / 1000) / 86400
    // - 11745.
    [[nodiscard]] int32_t DayNumber() const;
    // The current level of a stat, 0 for an index outside the stat table.
    [[nodiscard]] int32_t StatLevel(int32_t statIndex) const;
    // The level the requirement tests compare: the current level, lowered to the override level
    // when one applies.
    [[nodiscard]] int32_t RequirementStatLevel(int32_t statIndex) const;

    // The points total of completed tasks, -1 until the task operations compute it. Whoever changes
    // the client variables resets it to -1.
    [[nodiscard]] int32_t TaskPointsTotal() const { return m_taskPointsTotal; }
    void SetTaskPointsTotal(int32_t total) { m_taskPointsTotal = total; }

    // The application state the client, login and environment operations read and drive.
    [[nodiscard]] ScriptClientState& Client() { return m_client; }
    // The stores of the player's server-fed state.
    [[nodiscard]] ScriptPlayerState& PlayerState() { return m_playerState; }
    // The chat channels, session, world list, chat history and server grids of the lobby and chat.
    [[nodiscard]] ScriptLobbyState& Lobby() { return m_lobby; }
    // The friends and ignore lists, the joined chat channel and the chat log.
    [[nodiscard]] ScriptSocialState& Social() { return m_social; }

    // The objective lists made for the scripts, kept for the environment's life, and the list the
    // last list-making operation made current.
    [[nodiscard]] ObjectiveLists& Objectives() { return m_objectives; }
    [[nodiscard]] DefinitionListCursor& DefinitionList() { return m_definitionList; }
    // The application's sprite codes: trigger words that scripts add and remove and that texts
    // may show as sprites.
    [[nodiscard]] SpriteSubstitution& SpriteCodes() { return m_spriteCodes; }

    // The shared default.
    [[nodiscard]] static ScriptEnvironment& Default();

private:
    int32_t m_taskPointsTotal = -1;
    ScriptClientState m_client;
    ScriptPlayerState m_playerState;
    ScriptLobbyState m_lobby;
    ScriptSocialState m_social;
    ObjectiveLists m_objectives;
    DefinitionListCursor m_definitionList;
    SpriteSubstitution m_spriteCodes;
};

} // namespace hvn
