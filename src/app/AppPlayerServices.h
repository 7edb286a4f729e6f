#pragma once

#include "handlers/PlayerListUpdate.h"
#include "login/PlayerHighlight.h"
#include "scene/AppearanceBody.h"
#include "scene/PendingAppearance.h"
#include "scene/PlayerAttachHook.h"
#include "scene/SceneEntity.h"

#include <array>
#include <functional>
#include <vector>

namespace hvn {

class Character;
class ChatLogSink;
class ConfigDefinitions;
class EntityTable;
struct PlayerRecords;

// What appearance bodies are read against, from whichever registry the application holds at the
// time, only while it is ready: the body-slot layout of global record 6, the colour counts of the
// two palettes of global record 3, worn items (type 10) as body objects and character definitions
// (type 9) as transforms.
//
// Main thread only.
class AppAppearanceDefinitions final : public AppearanceDefinitions {
public:
    explicit AppAppearanceDefinitions(std::function<const ConfigDefinitions*()> registry);

    // One kind per slot of global record 6; no slots without the record. The answer stays valid
    // until the next question.
    [[nodiscard]] const std::vector<int32_t>& BodySlotKinds() const override;
    // Per entry of palette list 1 or 2 (global record 3), the colours a choice can pick from: the
    // longest replacement list of the entry. Null without the record. Valid until the next question.
    [[nodiscard]] const std::vector<int32_t>* PaletteCounts(int32_t list) const override;
    // The item's two model sets with their offsets, and its recolour and retexture targets. The
    // answer stays valid until the next lookup.
    [[nodiscard]] const BodyObjectDefinition* FindBodyObject(int32_t id) const override;
    [[nodiscard]] bool HasTransform(int32_t id) const override;

private:
    [[nodiscard]] const ConfigDefinitions* ReadyRegistry() const;

    std::function<const ConfigDefinitions*()> m_registry;
    mutable std::vector<int32_t> m_slotKinds;
    mutable std::array<std::vector<int32_t>, 2> m_paletteCounts;
    mutable BodyObjectDefinition m_object;
};

// How other players are highlighted as the application sees them: the logged-in player's record
// and character from the player records and the player table.
//
// Main thread only.
class AppHighlightContext final : public HighlightContext {
public:
    AppHighlightContext(std::function<const PlayerRecords*()> records, std::function<const EntityTable*()> players,
                        std::function<bool()> hasScene)
        : m_records(std::move(records))
        , m_players(std::move(players))
        , m_hasScene(std::move(hasScene))
    {
    }
    [[nodiscard]] const LocalPlayerInfo* LocalInfo() const override;
    [[nodiscard]] const PlayerHighlight* LocalPlayer() const override;
    // FIXME: the option menu does not mark a player option yet.
    [[nodiscard]] int32_t MarkedPlayerOption() const override { return -1; }
    [[nodiscard]] const HighlightStyleTable& Styles() const override { return m_styles; }
    [[nodiscard]] bool HasScene() const override { return m_hasScene && m_hasScene(); }
    [[nodiscard]] int32_t SceneHighlightMode() const override { return 0; }

private:
    std::function<const PlayerRecords*()> m_records;
    std::function<const EntityTable*()> m_players;
    std::function<bool()> m_hasScene;
    HighlightStyleTable m_styles;
};

// What the player messages reach of the application: players made on nodes of their own in the
// current scene, preview characters made outside every scene, their appearance blocks checked and
// then pending on their characters until the frame applies them, and the definitions preview
// appearances are read against.
//
// Main thread only.
class AppPlayerServices {
public:
    struct Sources {
        std::function<const ConfigDefinitions*()> registry;
        std::function<const PlayerRecords*()> records;
        std::function<EntityTable*()> players;
        // The current scene; empty while there is none (no player can be made then).
        std::function<SceneRef()> scene;
        std::function<uint64_t()> nowMilliseconds;
        // Told when a player's character made here joins the scene; borrowed, may be null.
        PlayerAttachHook* attachHook = nullptr;
        // Where players' spoken lines go; null while there is no chat log.
        std::function<ChatLogSink*()> chatLog;
        // Gives a player made here its model services and animation before it joins the scene;
        // may be empty.
        std::function<void(Character& character)> prepareCharacter;
    };

    explicit AppPlayerServices(Sources sources);
    AppPlayerServices(const AppPlayerServices&) = delete;
    AppPlayerServices& operator=(const AppPlayerServices&) = delete;

    [[nodiscard]] PlayerTableServices& Services() { return m_services; }
    [[nodiscard]] const AppAppearanceDefinitions& Definitions() const { return m_definitions; }

private:
    Sources m_sources;
    AppAppearanceDefinitions m_definitions;
    AppHighlightContext m_highlight;
    PendingAppearanceServices m_pending;
    PlayerTableServices m_services;
};

} // namespace hvn
