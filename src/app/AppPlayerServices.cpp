/*
 * Fills a table of callbacks that create player characters, log their chat and handle their
 * appearance blocks. The constructor sets the table up once; the callbacks then ask the functions
 * in `Sources` for the scene, chat log or records as they run, so an object replaced later is
 * picked up. Appearance blocks are read against the definitions class, whose lookups all pass
 * through one readiness test and copy their answers into reused members. The highlight context
 * finds the local player through the records and the player table, and is handed to the characters
 * made here.
 */
#include "app/AppPlayerServices.h"

#include "core/HeapShared.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/ItemDefinition.h"
#include "definitions/TransformableDefinition.h"
#include "handlers/EntityTables.h"
#include "login/LocalPlayerInfo.h"
#include "login/PlayerRecords.h"
#include "scene/PlayerCharacter.h"
#include "scene/SceneNode.h"
#include "vars/ChatMessages.h"

#include <algorithm>
#include <utility>

namespace hvn {

namespace {

constexpr uint32_t kPlayerItemType = 10;
constexpr uint32_t kCharacterType = 9;

} // namespace

AppAppearanceDefinitions::AppAppearanceDefinitions(std::function<const ConfigDefinitions*()> registry)
    : m_registry(std::move(registry))
{
}

const ConfigDefinitions* AppAppearanceDefinitions::ReadyRegistry() const
{
    // Calling an empty std::function throws, so it is tested first. A registry that is not ready
    // is reported as null, which lets the lookups below treat "loading" and "absent" alike.
    const ConfigDefinitions* registry = m_registry ? m_registry() : nullptr;
    return registry != nullptr && registry->IsReady() ? registry : nullptr;
}

const std::vector<int32_t>& AppAppearanceDefinitions::BodySlotKinds() const
{
    // Cleared before the registry is examined, so a registry that has gone away yields an empty
    // list rather than the previous answer.
    m_slotKinds.clear();
    const ConfigDefinitions* registry = ReadyRegistry();
    if (registry == nullptr || !registry->Globals().record6)
        return m_slotKinds;
    for (uint32_t kind : registry->Globals().record6->slots)
        m_slotKinds.push_back(int32_t(kind));
    return m_slotKinds;
}

const std::vector<int32_t>* AppAppearanceDefinitions::PaletteCounts(int32_t list) const
{
    const ConfigDefinitions* registry = ReadyRegistry();
    // The list number is checked here because it becomes an array index below: 1 and 2 map to
    // buffers 0 and 1, and another value would reach outside the array.
    if ((list != 1 && list != 2) || registry == nullptr || !registry->Globals().record3)
        return nullptr;
    const GlobalRecord3& record = *registry->Globals().record3;
    const GlobalRecord3::ListTable& table = list == 1 ? record.listTable1 : record.listTable2;
    std::vector<int32_t>& counts = m_paletteCounts[size_t(list - 1)];
    counts.assign(size_t(GlobalRecord3::kListEntries), 0);
    // An entry whose replacement lists hold 3, 5 and 4 colours ends with a count of 5; an entry
    // without lists keeps the 0 assigned above.
    for (size_t entry = 0; entry < counts.size(); ++entry) {
        // A choice any value of the entry can take is kept; the others keep their colour then.
        for (const Vector<uint16_t>& choices : table.lists[entry])
            counts[entry] = std::max(counts[entry], int32_t(choices.Size()));
    }
    return &counts;
}

const BodyObjectDefinition* AppAppearanceDefinitions::FindBodyObject(int32_t id) const
{
    const ConfigDefinitions* registry = ReadyRegistry();
    // The result of GetForTypeIndex is dereferenced at once, so a missing manager has to be turned
    // away before that call.
    if (registry == nullptr || id < 0 || registry->Manager(kPlayerItemType) == nullptr)
        return nullptr;
    const SharedRef<ItemDefinition>& item = *registry->GetForTypeIndex<ItemDefinition>(kPlayerItemType, id);
    if (!item)
        return nullptr;
    // Starting from a fresh value keeps anything the previous item set from leaking into this one,
    // since the same member serves each lookup.
    m_object = BodyObjectDefinition {};
    m_object.groups[0].models = item->firstModelSet;
    m_object.groups[0].values = item->firstSetOffset;
    m_object.groups[1].models = item->secondModelSet;
    m_object.groups[1].values = item->secondSetOffset;
    m_object.recolours.assign(item->recolourReplacements.begin(), item->recolourReplacements.end());
    m_object.retextures.assign(item->retextureReplacements.begin(), item->retextureReplacements.end());
    return &m_object;
}

bool AppAppearanceDefinitions::HasTransform(int32_t id) const
{
    const ConfigDefinitions* registry = ReadyRegistry();
    if (registry == nullptr || id < 0 || registry->Manager(kCharacterType) == nullptr)
        return false;
    // An id whose reference comes back empty has no transform.
    return bool(*registry->GetForTypeIndex<TransformableDefinition>(kCharacterType, id));
}

const LocalPlayerInfo* AppHighlightContext::LocalInfo() const
{
    const PlayerRecords* records = m_records ? m_records() : nullptr;
    return records != nullptr ? records->player.get() : nullptr;
}

const PlayerHighlight* AppHighlightContext::LocalPlayer() const
{
    const LocalPlayerInfo* info = LocalInfo();
    const EntityTable* players = m_players ? m_players() : nullptr;
    if (info == nullptr || players == nullptr)
        return nullptr;
    // The kind test is what makes the static_cast below valid, as the cast itself checks nothing
    // at run time. The returned pointer owns nothing and must not be kept beyond the life of the
    // slot's character.
    const SharedPtr<Character>& character = players->Slot(info->playerIndex);
    if (!character || character->Kind() != int32_t(EntityKind::PlayerCharacter))
        return nullptr;
    return static_cast<const PlayerCharacter*>(character.Get());
}

// The callbacks capture `this`, and the pending services point at a member, so the object must
// stay at one address. The members built from `m_sources` rely on it being declared first.
AppPlayerServices::AppPlayerServices(Sources sources)
    : m_sources(std::move(sources))
    , m_definitions(m_sources.registry)
    , m_highlight(m_sources.records, [this]() -> const EntityTable* { return m_sources.players ? m_sources.players() : nullptr; },
                  [this] { return m_sources.scene && bool(m_sources.scene()); })
{
    m_pending.definitions = &m_definitions;
    // Without a local player record nobody counts as local.
    m_pending.isLocalPlayer = [this](const PlayerCharacter& character) {
        const LocalPlayerInfo* info = m_highlight.LocalInfo();
        return info != nullptr && info->playerIndex == character.CharacterIndex();
    };

    m_services.appearanceDefinitions = &m_definitions;
    m_services.nowMilliseconds = m_sources.nowMilliseconds;
    m_services.makeCharacter = [this](int32_t index, int32_t level) -> SharedPtr<Character> {
        const SceneRef scene = m_sources.scene ? m_sources.scene() : SceneRef();
        if (!scene)
            return {};
        SharedPtr<PlayerCharacter> player = MakeHeapShared<PlayerCharacter>(index, m_highlight, nullptr, scene);
        player->SetLevel(level);
        // Preparation comes before AttachToScene, so the character has its services when it enters
        // the scene.
        if (m_sources.prepareCharacter)
            m_sources.prepareCharacter(*player);
        // The hook has to be set before the attachment, otherwise it would not be in place to hear
        // of it.
        player->SetAttachHook(m_sources.attachHook);
        player->AttachToScene(scene);
        return player;
    };
    // Level, preparation and attach hook are all left out on this path.
    m_services.makePreviewCharacter = [this](int32_t key) -> SharedPtr<Character> {
        // Interfaces show previews on models of their own: the character joins no scene.
        return MakeHeapShared<PlayerCharacter>(key, m_highlight);
    };
    m_services.addChat = [this](int32_t type, int32_t flags, Character& speaker, const String& text) {
        ChatLogSink* log = m_sources.chatLog ? m_sources.chatLog() : nullptr;
        // Lines from speakers that are not players are dropped here, which also guards the cast
        // below.
        if (log == nullptr || speaker.Kind() != int32_t(EntityKind::PlayerCharacter))
            return;
        const PlayerServerState& server = static_cast<PlayerCharacter&>(speaker).server;
        log->AddSimple(type, flags, PlayerTitledName(server), server.displayName, server.displayName, text);
    };
    // The decoded fields are thrown away: only the outcome of the read is reported, and no
    // character changes.
    m_services.checkAppearance = [this](const uint8_t* bytes, size_t size) {
        AppearanceBlockFields fields;
        return fields.Read(bytes, size, m_definitions);
    };
    // The ticket group is read from the table when a block arrives, so a value stored through
    // Services() after construction is the one used.
    m_services.applyAppearance = [this](Character& character, const std::vector<uint8_t>& block, bool scheduled) {
        if (character.Kind() != int32_t(EntityKind::PlayerCharacter))
            return;
        // A block that does not decode whole is dropped and the player keeps its look.
        (void)SetPendingAppearance(static_cast<PlayerCharacter&>(character), block.data(), block.size(), scheduled,
                                   m_services.ticketGroup, m_pending);
    };
}

} // namespace hvn
