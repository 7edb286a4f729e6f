/*
 * Fills the server and zone message tables with callables that pass a packet body and the shared
 * context to a handler function. The server table is filled by opcode in groups: the core binder
 * also runs the social and world binders, while the interface and variable groups stand alone. The
 * zone table mostly copies entries out of the server table, so the core binder has to run before
 * the zone installer. The callables keep only a pointer to the context, which therefore must
 * outlive both tables.
 */
#include "handlers/ServerMessageHandlers.h"

#include "handlers/CharacterMessages.h"
#include "handlers/ChatChannelMessages.h"
#include "handlers/ComponentPropertyMessages.h"
#include "handlers/ConsoleMessages.h"
#include "handlers/DebugMessages.h"
#include "handlers/GroupAndChatMessages.h"
#include "handlers/InterfaceValueMessages.h"
#include "handlers/InventoryMessages.h"
#include "handlers/LocalPlayerMessages.h"
#include "handlers/MarkerIconMessage.h"
#include "handlers/SessionMessages.h"
#include "handlers/SessionStatusMessages.h"
#include "handlers/SkillMessages.h"
#include "handlers/SubInterfaceMessages.h"
#include "handlers/TextMessages.h"
#include "handlers/SmallStateMessages.h"
#include "handlers/SocialMessages.h"
#include "handlers/ValueTableMessages.h"
#include "handlers/VariableMessages.h"
#include "handlers/ZoneMessages.h"
#include "handlers/PlacementMessages.h"
#include "handlers/SceneMessages.h"
#include "handlers/SceneSettingsMessage.h"
#include "handlers/SoundMessages.h"
#include "handlers/StateValueMessages.h"
#include "handlers/TilePathMessage.h"
#include "handlers/TileEffectMessages.h"

#include <array>

namespace hvn {

namespace {

// The handler is a template argument, so the compiler fixes the call target and the stored
// callable carries nothing but the context pointer. The handler's return value goes back to the
// caller of the table entry unchanged.
template <ContextHandler Handler>
void Bind(ServerProtTable& table, int opcode, HandlerContext* context)
{
    // The opcode is used as the table key and isn't handed on. A handler bound to two opcodes
    // can't tell which one arrived.
    table.Install(opcode, [context](PacketBuffer& body, int size, IsaacCipher* incoming) {
        return Handler(*context, body, size, incoming);
    });
}

// The server entry whose handler each zone entry shares (-1: zone entry 4 has its own).
constexpr std::array<int, 15> kZoneCopies = {8, 163, 151, 117, -1, 121, 194, 105, 123, 68, 98, 79, 7, 41, 45};

} // namespace

// Gives -1 for an index outside the table as well as for entry 4. For example, 3 gives 117, while
// 4, 15 and -1 all give -1.
int ServerMessageHandlers::ZoneCopySource(int subOpcode)
{
    return subOpcode >= 0 && subOpcode < int(kZoneCopies.size()) ? kZoneCopies[size_t(subOpcode)] : -1;
}

ServerMessageHandlers::WorkArray& ServerMessageHandlers::SharedWorkArray()
{
    // A static local is built on the first call and later calls return the same object, so a
    // caller that keeps the reference sees what the next user writes into it.
    static WorkArray array;
    return array;
}

// Must run before InstallZoneHandlers, because every opcode that the zone table copies is bound
// here or in BindWorldHandlers. No opcode is bound twice across the methods of this class, so the
// order of the Bind lines within a group has no effect. Keep it that way when adding one.
void ServerMessageHandlers::BindCoreHandlers(ServerProtTable& table)
{
    (void)SharedWorkArray();
    // The call above is made for its side effect alone: it builds the shared array during start-up
    // instead of in the middle of the first message that needs it.
    HandlerContext* c = m_context;
    Bind<HandleSetSkillTableWord>(table, 10, c);
    Bind<HandleSetSkillTableByte>(table, 59, c);
    Bind<HandleSetLocalPlayerFlagValue>(table, 184, c);
    Bind<HandleSetLocalPlayerAddress>(table, 99, c);
    Bind<HandleSetLocalPlayerPackedId>(table, 144, c);
    Bind<HandleSetOptionModeWhite>(table, 166, c);
    Bind<HandleSetOptionModeYellow>(table, 170, c);
    Bind<HandleSetSessionStatusA>(table, 172, c);
    Bind<HandleSetSessionStatusB>(table, 173, c);
    Bind<HandleSetSessionStatusC>(table, 175, c);
    Bind<HandleSetSessionStatusText>(table, 183, c);
    Bind<HandleSetMinimapMode>(table, 28, c);
    Bind<HandleSetWorldValue>(table, 131, c);
    Bind<HandleSetOptionMenuFlag>(table, 132, c);
    Bind<HandleRemoveKeyedCharacter>(table, 137, c);
    Bind<HandleSetServerSlot>(table, 47, c);
    // These opcodes share one handler, as do 187 and 192 in BindWorldHandlers. Binding them gives
    // each a filled table entry, unlike an opcode that is left out.
    Bind<HandleIgnoreBody>(table, 136, c);
    Bind<HandleIgnoreBody>(table, 40, c);
    Bind<HandleIgnoreBody>(table, 191, c);
    Bind<HandleCreateValueTable>(table, 128, c);
    Bind<HandleSetValueTables>(table, 169, c);
    Bind<HandleRemoveValueTable>(table, 188, c);
    Bind<HandleMoveValueTableColumn>(table, 164, c);
    Bind<HandleRemoveValueTableColumn>(table, 147, c);
    Bind<HandleInsertValueTableColumn>(table, 189, c);
    Bind<HandleMoveValueTableRow>(table, 185, c);
    Bind<HandleInsertValueTableRow>(table, 190, c);
    Bind<HandleRemoveValueTableRow>(table, 181, c);
    Bind<HandleClearValueTableCell>(table, 139, c);
    Bind<HandlePinValueTableRow>(table, 155, c);
    Bind<HandleSetValueTableCells>(table, 182, c);
    Bind<HandleUpdateInventory>(table, 108, c);
    Bind<HandleDeleteInventory>(table, 67, c);
    Bind<HandleContainerMessage>(table, 49, c);
    Bind<HandleRunConsoleLine>(table, 143, c);
    Bind<HandleConsoleCompletion>(table, 140, c);
    Bind<HandleSetPlayerOption>(table, 102, c);
    Bind<HandleOpenWebAddress>(table, 180, c);
    Bind<HandleOpenWebAddressPair>(table, 106, c);
    // Zone entry 6 copies this entry. It is the one copied opcode that is bound here and not in
    // BindWorldHandlers.
    Bind<HandleTileText>(table, 194, c);
    Bind<HandleDebugCommand>(table, 176, c);
    Bind<HandleGroupDeltaMessage>(table, 179, c);
    Bind<HandleGroupFullStateMessage>(table, 153, c);
    Bind<HandleGroupMemberVarsMessage>(table, 149, c);
    Bind<HandleCodedChatMessage>(table, 113, c);
    Bind<HandleJoinedChannelMessage>(table, 85, c);
    Bind<HandleJoinedChannelMemberMessage>(table, 24, c);
    Bind<HandleChatChannelSettingsMessage>(table, 3, c);
    Bind<HandleChatChannelSettingsDeltaMessage>(table, 37, c);
    Bind<HandleChatChannelMessage>(table, 124, c);
    Bind<HandleChatChannelDeltaMessage>(table, 30, c);
    Bind<HandleFullReset>(table, 174, c);
    Bind<HandleWorldHop>(table, 141, c);
    Bind<HandleLogoutRevoke>(table, 100, c);
    Bind<HandleLogout>(table, 122, c);
    Bind<HandleProbe>(table, 145, c);
    Bind<HandleLoadingPhaseDone>(table, 130, c);
    Bind<HandleSetLobbyEndpoint>(table, 177, c);
    Bind<HandleWorldListPart>(table, 150, c);
    Bind<HandleSetClientUid>(table, 127, c);
    BindSocialHandlers(table);
    // Part of the core step, so that one call from outside leaves all the sources of the zone
    // copies in place.
    BindWorldHandlers(table);
}

// Binds 13 of the 14 opcodes named in kZoneCopies: 8, 41, 45, 79, 105, 117, 68, 98, 7, 163, 123,
// 151 and 121. Moving one of them to a step that runs after the zone installer would leave its
// zone entry without a handler, though the server message itself would still work.
void ServerMessageHandlers::BindWorldHandlers(ServerProtTable& table)
{
    HandlerContext* c = m_context;
    Bind<HandleAddPlacedObject>(table, 8, c);
    Bind<HandleReplacePlacedObject>(table, 41, c);
    Bind<HandleRemovePlacedObject>(table, 45, c);
    Bind<HandlePlacedObjectStateAt>(table, 48, c);
    Bind<HandlePlacedObjectState>(table, 79, c);
    Bind<HandleAddTileItem>(table, 105, c);
    Bind<HandleAddTileItemShort>(table, 117, c);
    Bind<HandleSetTileItemCount>(table, 68, c);
    Bind<HandleRemoveTileItem>(table, 98, c);
    Bind<HandleClearZone>(table, 56, c);
    Bind<HandleAreaSound>(table, 7, c);
    Bind<HandleLaunchEffect>(table, 163, c);
    Bind<HandleLaunchTileEffect>(table, 123, c);
    Bind<HandlePreloadObjectModels>(table, 151, c);
    Bind<HandleTileEffect>(table, 121, c);
    Bind<HandleFadeLightIntensity>(table, 158, c);
    Bind<HandleFadeLightColour>(table, 171, c);
    Bind<HandlePlaySound>(table, 5, c);
    // Opcodes 18 and 75 run the same code, so both bodies are read with the same layout.
    Bind<HandlePlaySoundAtRate>(table, 18, c);
    Bind<HandlePlaySoundAtRate>(table, 75, c);
    Bind<HandlePlayTaggedSound>(table, 178, c);
    Bind<HandlePlayJingle>(table, 27, c);
    Bind<HandlePlayMusic>(table, 70, c);
    Bind<HandlePlayPositionalMusic>(table, 94, c);
    Bind<HandlePreloadSound>(table, 154, c);
    Bind<HandleStopMusic>(table, 157, c);
    Bind<HandleStopSoundGroup>(table, 76, c);
    Bind<HandleAddMixerGroup>(table, 161, c);
    Bind<HandleCharacterUpdateMessage>(table, 31, c);
    Bind<HandlePlayerListUpdateMessage>(table, 36, c);
    Bind<HandlePreviewAppearanceMessage>(table, 146, c);
    Bind<HandlePublicChatMessage>(table, 74, c);
    Bind<HandleSetCharacterPartOverride>(table, 168, c);
    Bind<HandleLocalPlayerUpdate>(table, 160, c);
    Bind<HandleNewZoneScene>(table, 84, c);
    Bind<HandleNewAreaScene>(table, 64, c);
    Bind<HandleRestoreCamera>(table, 17, c);
    Bind<HandleResetCamera>(table, 38, c);
    Bind<HandleSelectCamera>(table, 69, c);
    Bind<HandleMoveCameraToGround>(table, 22, c);
    Bind<HandleLookAtGround>(table, 116, c);
    Bind<HandleSetCameraAngles>(table, 29, c);
    Bind<HandleSceneSettingsOverride>(table, 156, c);
    Bind<HandleAlternateCameraSettings>(table, 120, c);
    Bind<HandleSetPrivateChatMode>(table, 32, c);
    Bind<HandleSetChatFilterModes>(table, 73, c);
    Bind<HandleFriendsListLoading>(table, 95, c);
    Bind<HandleCameraShake>(table, 104, c);
    Bind<HandleFadeOutSoundKey>(table, 135, c);
    Bind<HandleSetPlayerValueA>(table, 152, c);
    Bind<HandleSetPlayerValueB>(table, 159, c);
    Bind<HandleSetMixerGroupVolume>(table, 162, c);
    Bind<HandleIgnoreBody>(table, 187, c);
    Bind<HandleIgnoreBody>(table, 192, c);
    Bind<HandleSetSessionCountdown>(table, 60, c);
    Bind<HandlePrefetchSound>(table, 148, c);
    Bind<HandleEndSoundLoop>(table, 193, c);
    Bind<HandlePlayCharacterSequences>(table, 35, c);
    Bind<HandleLaunchProjectile>(table, 53, c);
    Bind<HandleSetMarkerIcon>(table, 54, c);
    Bind<HandleSetTilePath>(table, 34, c);
}

// Reached only through BindCoreHandlers. None of these opcodes is copied into the zone table, so
// this group could be bound at another point of start-up without affecting zone messages.
void ServerMessageHandlers::BindSocialHandlers(ServerProtTable& table)
{
    HandlerContext* c = m_context;
    Bind<HandleFriendsListMessage>(table, 13, c);
    Bind<HandleIgnoreListMessage>(table, 77, c);
    Bind<HandleGameMessage>(table, 2, c);
    Bind<HandleWalkTextMessage>(table, 4, c);
    Bind<HandleChannelChatMessage>(table, 14, c);
    Bind<HandlePrivateChatMessage>(table, 21, c);
    Bind<HandleChatChannelLineMessage>(table, 51, c);
    Bind<HandleChatChannelNoticeMessage>(table, 92, c);
    Bind<HandleGroupChatMessage>(table, 186, c);
    Bind<HandleQuickChannelLineMessage>(table, 46, c);
    Bind<HandleQuickSystemLineMessage>(table, 61, c);
    Bind<HandleQuickChannelChatMessage>(table, 72, c);
    Bind<HandleQuickPrivateChatMessage>(table, 86, c);
    Bind<HandleQuickGroupChatMessage>(table, 134, c);
    Bind<HandleCharacterResetMessage>(table, 118, c);
}

// Independent of the other install steps: it uses nothing but the context pointer, and no zone
// entry copies from these opcodes. It may run before or after the core step.
void ServerMessageHandlers::InstallInterfaceHandlers(ServerProtTable& table)
{
    HandlerContext* c = m_context;
    Bind<HandleOpenTileStackInterface>(table, 19, c);
    Bind<HandleOpenCharacterInterface>(table, 20, c);
    Bind<HandleOpenPlayerInterface>(table, 25, c);
    Bind<HandleOpenPlacedObjectInterface>(table, 126, c);
    Bind<HandleMoveSubInterface>(table, 42, c);
    Bind<HandleCloseSubInterface>(table, 81, c);
    Bind<HandleSetRootInterface>(table, 87, c);

    Bind<HandleSetComponentColour>(table, 9, c);
    Bind<HandleSetComponentFont>(table, 12, c);
    Bind<HandleSetComponentView>(table, 23, c);
    Bind<HandleSetComponentPosition>(table, 39, c);
    Bind<HandleSetComponentTextFlag>(table, 55, c);
    Bind<HandleSetComponentGraphic>(table, 78, c);
    Bind<HandleSetComponentItem>(table, 88, c);
    Bind<HandleSetComponentScroll>(table, 91, c);
    Bind<HandleSetComponentHidden>(table, 96, c);
    Bind<HandleSetComponentAnimation>(table, 115, c);
    Bind<HandleSetComponentRecolour>(table, 129, c);
    Bind<HandleSetComponentRetexture>(table, 138, c);
    Bind<HandleSetComponentGraphicFlag>(table, 167, c);
    Bind<HandleSetComponentModel>(table, 82, c);
    Bind<HandleSetComponentModelById>(table, 111, c);
    Bind<HandleSetComponentPlayerModel>(table, 93, c);
    Bind<HandleSetComponentLocalPlayerModel>(table, 63, c);
    Bind<HandleSetComponentLocalPlayerHead>(table, 101, c);
    Bind<HandleSetComponentPlayerHead>(table, 125, c);
    Bind<HandleSetComponentPreviewHead>(table, 165, c);
    Bind<HandleSetComponentPackedModel>(table, 66, c);
    Bind<HandleSetWorldMarker>(table, 16, c);

    Bind<HandleSetComponentServerValues>(table, 0, c);
    Bind<HandleSetComponentWebImage>(table, 11, c);
    Bind<HandleOverrideComponentSettings>(table, 15, c);
    Bind<HandleOverrideComponentTarget>(table, 114, c);
    Bind<HandleRootInterfaceEvent>(table, 62, c);
    Bind<HandleRunScript>(table, 1, c);
}

// The Large and Small forms of a message have separate opcodes and separate handlers. Since a
// handler isn't told the opcode, swapping two of these numbers would make each body be read by the
// other form's handler.
void ServerMessageHandlers::InstallVariableHandlers(ServerProtTable& table)
{
    Bind<HandleDropDomainVarTable>(table, 52, m_context);
    Bind<HandleSkillUpdate>(table, 90, m_context);
    Bind<HandleRunDeferredVarCallbacks>(table, 133, m_context);
    Bind<HandleSetVarLarge>(table, 26, m_context);
    Bind<HandleSetVarSmall>(table, 71, m_context);
    Bind<HandleSetVarStringLarge>(table, 57, m_context);
    Bind<HandleSetVarString>(table, 97, m_context);
    Bind<HandleSetPVarBitLarge>(table, 65, m_context);
    Bind<HandleSetPVarBitSmall>(table, 110, m_context);
    Bind<HandleSetClientPVarBitLarge>(table, 33, m_context);
    Bind<HandleSetClientPVarBitSmall>(table, 50, m_context);
    Bind<HandleResetClientPVars>(table, 103, m_context);
    Bind<HandleClearDomainVars>(table, 43, m_context);
    Bind<HandleSetDomainVar>(table, 112, m_context);
    Bind<HandleSetPlayerVarLarge>(table, 83, m_context);
    Bind<HandleSetPlayerVarSmall>(table, 107, m_context);
}

// Expects the server table to hold the core and world handlers already. The zone entries are
// filled from what the table contains at this moment.
void ServerMessageHandlers::InstallZoneHandlers(ServerProtTable& table, ZoneProtTable& zone)
{
    // The context keeps a plain pointer, which lets handlers that receive the context reach the
    // zone table. The table must stay alive as long as messages are handled.
    m_context->zoneTable = &zone;
    Bind<HandleZoneBatch>(table, 6, m_context);
    Bind<HandleSetZoneBase>(table, 80, m_context);
    {
        // Bind takes only a server table, so this callable is written out by hand. The local copy
        // lets it capture the context pointer itself; naming the member in the lambda would
        // capture this installer instead.
        HandlerContext* c = m_context;
        zone.Install(4, [c](PacketBuffer& body, int size, IsaacCipher* incoming) {
            return HandleZoneAreaSound(*c, body, size, incoming);
        });
    }
    // Each zone entry shares the decoder of the server message it carries, so the message reads
    // the same alone and inside a batch.
    for (int sub = 0; sub < ZoneProtTable::kCount; ++sub) {
        // The index isn't range-checked here, so ZoneProtTable::kCount must not exceed the 15
        // entries of kZoneCopies. A new zone entry needs its source opcode added there, or -1 and
        // a handler of its own.
        const int source = kZoneCopies[size_t(sub)];
        if (source < 0)
            continue; // entry 4 has its own handler
        // The handler is copied, not linked: binding the server opcode again later doesn't change
        // the zone entry. For sub 3 the source is 117, so the entry receives the callable around
        // HandleAddTileItemShort. A source that isn't found gives an empty handler.
        const ServerProtEntry* entry = table.Find(source);
        zone.Install(sub, entry != nullptr ? entry->handler : ServerMessageHandler());
    }
}

} // namespace hvn
