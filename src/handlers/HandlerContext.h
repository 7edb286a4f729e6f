#pragma once

#include "handlers/ChatRanks.h"
#include "handlers/KeyedCharacterList.h"
#include "handlers/MarkerIconMessage.h"
#include "vars/SocialLists.h"
#include "handlers/TextRecords.h"
#include "world/WorldState.h"
#include "login/LocalPlayerInfo.h"
#include "net/MessageTables.h"
#include "settings/ClientUid.h"
#include "vars/ItemContainerStore.h"
#include "vars/ServerSlotTable.h"
#include "vars/ValueTable.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace hvn {

class AudioManager;
struct CharacterUpdateServices;
struct PlayerTableServices;
struct LocalPlayerUpdateState;
class ChangeLog;
class CompletionTicketRegistry;
class PathEffectList;
class PlacementChangeQueue;
class PlacementRecord;
class SceneManager;
class SceneryDefinitionLookup;
class TileEntityRegistry;
class TilePathSlots;
class EffectController;
class ChatChannelSlots;
class ChatLogSink;
struct ChatFilterModes;
class ComponentIndex;
class DualSourceCache;
class GroupDefinitions;
class GroupState;
class HookRunner;
class HuffmanCodec;
class InterfaceManager;
class InterfaceStore;
class JoinedChannel;
class LoginManager;
class MiniMenu;
class PacketBuffer;
class PlayerVarDomain;
class ServerConnectionManager;
class SettingsStore;
class WorldEndpointList;
class String;
class TargetTriggerRunner;
class VarStore;
class WorldTargetLookup;
struct VarBitRef;
struct VarRef;
struct PlayerRecords;
struct SessionStatus;

// The origin of the zone that zone-relative messages are placed in, set by the zone messages and
// kept for the whole session (nothing resets it).
struct ZoneBase {
    int32_t level = -1;
    int32_t x = 0;
    int32_t z = 0;

    bool operator==(const ZoneBase&) const = default;
};

// The holder of the minimap's mode (0 takes mouse input, 2 draws a filled rectangle instead of
// the map) and of the destination flag: where the player last sent an action, in world units
// (-1 while there is none), with the variant byte that picks the flag's sprite.
struct MinimapState {
    int32_t mode = 0;
    int32_t destinationX = -1;
    int32_t destinationZ = -1;
    uint8_t destinationVariant = 0;

    // A destination the player marked: the plain flag.
    void MarkDestination(int32_t x, int32_t z)
    {
        destinationX = x;
        destinationZ = z;
        destinationVariant = 0;
    }
    void ClearDestination()
    {
        destinationX = -1;
        destinationZ = -1;
        destinationVariant = 0;
    }
};

// What the variable and container messages need of the definitions. Main thread only.
class HandlerDefinitions {
public:
    virtual ~HandlerDefinitions() = default;
    // The variable `id` of a domain (0 player, 2 client, 6 server temporary); false while its
    // definition is not available, for an unknown id and for a variable without a value type.
    [[nodiscard]] virtual bool FindVariable(int32_t domain, int32_t id, VarRef& out) = 0;
    // The bit field `id`; false likewise.
    [[nodiscard]] virtual bool FindVarBit(int32_t id, VarBitRef& out) = 0;
    // The slot count a container has by definition; 0 when its definition is not available.
    [[nodiscard]] virtual int32_t ContainerSize(int32_t id) = 0;
    // The model view of an item as its definition gives it; false while the definitions are not
    // ready or the item has none, and the caller then uses the view of an empty item record
    // (these defaults).
    struct ItemView {
        int32_t xAngle = 0;
        int32_t yAngle = 0;
        int32_t zoom = 2000;
        int32_t xOffset = 0;
        int32_t yOffset = 0;
        int32_t zAngle = 0;
    };
    [[nodiscard]] virtual bool FindItemView(int32_t /*itemId*/, ItemView& /*out*/) { return false; }
};

// What the session messages ask of the application beyond the login and the connections. Each
// hook may be empty; an empty one does nothing (the frame count reads 0).
struct SessionHooks {
    // Changes the application mode, telling every mode listener.
    std::function<void(int32_t mode)> setMode;
    // The full reset's archive steps: the archive transport drops its connection (on its own
    // thread), and later connects again.
    std::function<void()> closeArchiveConnection;
    std::function<void()> reconnectArchive;
    // The full reset's content steps: the master index, the decoded interfaces, the cached
    // scripts and the definition registry are dropped, to be loaded again.
    std::function<void()> dropLoadedContent;
    // The frames drawn since the counter was last reset, which the probe answer reports.
    std::function<uint32_t()> frameCount;
    // The end of a loading phase: the loading screen may go.
    std::function<void()> loadingPhaseDone;
    // The application mode (AppMode's value).
    std::function<int32_t()> appMode;
};

// The first scene's block of player positions: the local player's 30-bit packed position and a
// 20-bit one for every other player index 1..2047 (index 0 and the local player's read 0).
struct InitialPlayerPositions {
    static constexpr int32_t kPlayers = 2048;
    int32_t localIndex = -1;
    uint32_t local = 0;
    std::vector<uint32_t> others;
};

// What the scene and camera messages reach beyond the scenes, the world state and the stores of
// the context. Each hook may be empty; an empty one does nothing (the clock reads 0, no area
// definition is found, the default alternate-camera flag reads false).
struct SceneHooks {
    // The player table takes the first scene's positions.
    std::function<void(const InitialPlayerPositions& positions)> initialPositions;
    // Every world object goes before a new scene is made.
    std::function<void()> clearWorldObjects;
    std::function<void()> rebuildMapView;
    // The renderer keeps its resources for five more minutes from now.
    std::function<void()> extendResourceDeadline;
    // The client clock in milliseconds.
    std::function<uint64_t()> clockMs;
    // The area definition of an id (an empty source while the definitions are not ready or the
    // id is unknown).
    std::function<SharedPtr<SceneMapSource>(int32_t id)> areaDefinition;
    // The definitions' default alternate-camera flag.
    std::function<bool()> defaultAlternateCamera;
};

// What the server's diagnostic commands reach. Each hook may be empty; an empty one does nothing
// (the position and height queries then find nothing).
struct DebugHooks {
    // A line for the developer console at a level.
    std::function<void(int32_t level, const String& text)> print;
    // The local player's world x and z and its level; false while there is no local player.
    std::function<bool(float& x, float& z, int32_t& level)> localPlayerPosition;
    // The ground height under a tile of the current scene; false without a scene.
    std::function<bool(int32_t level, int32_t tileX, int32_t tileZ, int32_t& height)> groundHeight;
    // The archive connection's probe and close, carried out on the transport's own thread.
    std::function<void()> probeArchiveConnection;
    std::function<void()> closeArchiveConnection;
    std::function<void()> toggleConsole;
    // Replaces the console's input line (the caret goes to its end).
    std::function<void(const String& text)> setConsoleInput;
};

// The small state the diagnostic commands keep: a list of texts, a display flag and a value the
// server may ask to have printed.
struct DebugState {
    std::vector<String> texts;
    bool displayFlag = false;
    float value = 0.0f;
};

// Everything the server message handlers change, as the application lends it to them. A bound
// handler captures a pointer to this object and nothing else. The borrowed stores are null until
// the application has made them; a message for a missing store changes nothing and is handled.
// The small records the handlers alone write are held here.
//
// Main thread only.
class HandlerContext {
public:
    // Borrowed.
    VarStore* vars = nullptr;
    ChangeLog* changeLog = nullptr;
    ComponentIndex* componentIndex = nullptr;
    PlayerRecords* players = nullptr;
    SessionStatus* session = nullptr;
    PlayerVarDomain* playerVars = nullptr;
    HandlerDefinitions* definitions = nullptr;
    // Runs a console line the server sent; the application installs its console's server path,
    // which runs only display commands. Empty while no console exists.
    std::function<void(const String& line)> runConsoleLine;
    // Hands the server's completion candidates (each behind the completed prefix) to the
    // console. Empty while no console exists.
    std::function<void(const String& prefix, uint32_t matches, std::vector<String> candidates)> completeConsole;
    // The player's group and what its deltas need of the definitions.
    GroupState* groupState = nullptr;
    const GroupDefinitions* groupDefinitions = nullptr;
    // The chat text codec and the chat log the coded chat lines go to.
    HuffmanCodec* chatCodec = nullptr;
    ChatLogSink* chatLog = nullptr;
    // The chat log's two filter modes, which the server sets; null while there is no chat log.
    ChatFilterModes* chatFilters = nullptr;
    // Runs a client script trigger (slot, no subject, no category); empty while no script runner
    // exists.
    std::function<void(int32_t slot)> runScriptTrigger;
    // The quick-chat phrase definitions the quick-chat lines are built from, asked for each line
    // (the registry makes them again when it resets); empty or null: no phrase is known.
    std::function<DualSourceCache*()> phrases;
    // The application's chat block: while it is set, typed lines of ignorable senders are not
    // shown to a logged-in player.
    bool chatBlocked = false;
    // The joined chat channel and the chat channel records.
    JoinedChannel* joinedChannel = nullptr;
    ChatChannelSlots* chatChannels = nullptr;
    // The names of the player table, for the local player's display name; may be empty.
    PlayerNameLookup playerNames;
    // The session: the login machine, the connections, the world endpoints and the world list,
    // the client identifier with the player store it is kept in.
    LoginManager* login = nullptr;
    ServerConnectionManager* connections = nullptr;
    WorldEndpointList* worldEndpoints = nullptr;
    ClientUid* clientUid = nullptr;
    SettingsStore* playerSettings = nullptr;
    SessionHooks sessionHooks;
    DebugHooks debugHooks;
    DebugState debug;
    // The zone sub-message table the zone batch dispatches through (set by the installer).
    ZoneProtTable* zoneTable = nullptr;

    // What the zone and tile messages change: the placement changes waiting for the world update,
    // the item stacks of the tiles, the scenes, the sound, the projectiles and the tile effects;
    // the server cycle stamped on state changes and the application's tick count (0 while
    // empty). Each is null until the application has made it.
    PlacementChangeQueue* placements = nullptr;
    TileEntityRegistry* tileStacks = nullptr;
    SceneManager* scenes = nullptr;
    AudioManager* audio = nullptr;
    PathEffectList* pathEffects = nullptr;
    EffectController* effects = nullptr;
    CompletionTicketRegistry* tickets = nullptr;
    std::function<int32_t()> tickCount;
    // Tells the minimap's map view of an added or removed placed object; empty while there is no
    // map view.
    std::function<void(const PlacementRecord& record)> mapViewPlacementChange;
    // The object definitions message 151 looks up, and the request of one model's whole archive
    // group ahead of its use; null or empty while the application has none.
    SceneryDefinitionLookup* objectDefinitions = nullptr;
    std::function<void(int32_t modelId)> requestModelGroup;

    // The world's characters: the character tables and what the character messages reach; null
    // until the application has made them. The decoder of the local player's update body; empty:
    // the update is framed and nothing reads it.
    CharacterUpdateServices* characters = nullptr;
    std::function<void(LocalPlayerUpdateState& state)> localPlayerUpdate;
    // What the player list update reaches besides the player table (`characters->players`); null:
    // the players' messages are handled and change nothing.
    PlayerTableServices* playerServices = nullptr;

    WorldState world;
    SceneHooks sceneHooks;
    ZoneBase zoneBase;
    MinimapState minimap;
    // The eight marker slots message 54 sets.
    MarkerIconSet markerIcons;
    // The eight tile paths message 34 shows; null until the application has made them.
    TilePathSlots* tilePaths = nullptr;
    // The interface manager's flag set with the minimap mode.
    bool interfaceFlag = false;
    // The option menu's flag, kept here and handed to the menu once the application has made it.
    bool optionMenuFlag = false;
    MiniMenu* menu = nullptr;
    // The interfaces: the manager that opens, moves and closes them, the store they are loaded
    // from, and the runner of the client scripts the server asks for. The world's targets of the
    // targeted links and the trigger scripts their checks run; a missing lookup finds nothing.
    InterfaceManager* interfaces = nullptr;
    InterfaceStore* interfaceStore = nullptr;
    HookRunner* hookRunner = nullptr;
    WorldTargetLookup* worldTargets = nullptr;
    TargetTriggerRunner* targetTriggers = nullptr;
    ServerSlotTable serverSlots;
    KeyedCharacterList keyedCharacters;
    // The server's tables of integers, read by client scripts.
    ValueTableList valueTables;
    // The item containers (inventories), read by client scripts.
    ItemContainerStore containers;
    // The server's options for right-clicking players, and the texts shown over tiles.
    PlayerOptions playerOptions;
    TileTextList tileTexts;
    // The friends and ignore lists, and the keys of the chat messages shown lately.
    SocialLists socialLists;
    RecentChatIds recentChatIds;
    // Opens a web address the server sent; empty: the desktop browser, for http and https
    // addresses only.
    std::function<void(const String& url)> openUrl;
};

// The shape of every handler of this library.
using ContextHandler = HandlerStatus (*)(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);

} // namespace hvn
