#pragma once

#include "archive/ArchiveStatus.h"
#include "core/SharedPtr.h"
#include "scene/SceneEntity.h"
#include "scene/WorldEntityServices.h"

#include <array>
#include <cstdint>
#include <memory>

namespace hvn {

class Model;

// The characters hints point at, as the hint manager finds them: the local player's character,
// a non-player character by index and a player by index of the player table. Each answers null
// while there is no such character (an index outside the table included). Main thread.
class HintTargets {
public:
    virtual ~HintTargets() = default;
    [[nodiscard]] virtual SceneEntity* LocalCharacter() = 0;
    [[nodiscard]] virtual SceneEntity* FindNpc(int32_t index) = 0;
    [[nodiscard]] virtual SceneEntity* FindPlayer(int32_t index) = 0;
    // The height of a character as its overhead items stand on it.
    [[nodiscard]] virtual float CharacterHeight(SceneEntity& character) = 0;
};

// What hints need beyond the common world-entity services.
class HintServices : public WorldEntityServices {
public:
    [[nodiscard]] virtual SceneRef CurrentScene() = 0;
    // The renderer's model system is set up and the global model store exists.
    [[nodiscard]] virtual bool RendererReady() const = 0;
    // Fetches the group of an arrow model from the models archive; on Ready `out` is a new model
    // built from it.
    [[nodiscard]] virtual ArchiveStatus LoadArrowModel(int32_t group, SharedPtr<Model>& out) = 0;
    // The entry at `index` of the hint icon sprite list; false while the list has not loaded,
    // when it is empty or when the index lies outside it.
    [[nodiscard]] virtual bool HintIcon(int32_t index, WorldIcon& out) = 0;
};

enum class HintTargetType : int32_t {
    Npc = 1,
    Tile = 2,
    Player = 10,
};

// One request of the message side for a hint slot.
struct HintRequest {
    // 0..7: the slot to fill; -1: no request.
    int32_t slot { -1 };
    int32_t targetType { 0 };
    int32_t iconIndex { 0 };
    // Group of the arrow model; -1: no arrow.
    int32_t arrowModel { -1 };
    int32_t targetIndex { 0 };
    // NPC targets: 0 steady, else blinks per second in thousandths.
    int32_t blinkRate { 0 };
    // -1: the local character's level.
    int32_t level { -1 };
    float x { 0.0f };
    float y { 0.0f };
    float z { 0.0f };
    // Tiles from the local character within which a tile hint shows; -1: 1 tile for the icon,
    // no limit for the arrow.
    int32_t range { 0 };
};

// The fields of a request an icon or arrow keeps.
struct HintTarget {
    int32_t type { 0 };
    int32_t index { 0 };
    int32_t level { 0 };
    float x { 0.0f };
    float y { 0.0f };
    float z { 0.0f };
    int32_t range { 0 };
};

// The icon of a hint (entity kind 13): a sprite drawn on screen above an NPC, a player or a tile.
class HintIconEntity final : public SceneEntity {
public:
    static constexpr int32_t kTicksPerSecond = 50;
    static constexpr int32_t kTileBlinkPeriod = 20;

    HintIconEntity(SceneNode* node, SceneRef scene, HintServices* services, HintTargets* targets,
                   const HintTarget& target, int32_t iconIndex, int32_t blinkRate);
    ~HintIconEntity() override;

    void Update(Renderer*, int32_t, const Matrix44&) override {}
    void SubmitForRender(RenderSubmission& submission) override;
    // True while the node has a parent.
    [[nodiscard]] bool IsVisibleOnLevel() const override;

    // Whether an NPC icon with this blink rate shows at `tick`: P = 50,000 / rate ticks, shown in
    // the first half of each period of P & ~1 ticks. A rate of 0 or below, or one so high that
    // the period is under two ticks, shows steadily.
    [[nodiscard]] static bool BlinkShows(int32_t blinkRate, int32_t tick);
    // Whether a tile icon shows with the local character `dx`, `dz` away at `tick`.
    [[nodiscard]] static bool TileIconShows(int32_t range, float dx, float dz, int32_t tick);

    void RefreshScene(SceneRef scene) { ReplaceScene(std::move(scene)); }
    [[nodiscard]] const HintTarget& Target() const { return m_target; }
    [[nodiscard]] bool IsPlaced() const { return m_placed != 0; }
    [[nodiscard]] const WorldIcon& Icon() const { return m_icon; }

private:
    HintServices* m_services;
    HintTargets* m_targets;
    HintTarget m_target;
    int32_t m_iconIndex;
    int32_t m_blinkRate;
    uint8_t m_placed { 0 };
    WorldIcon m_icon;
};

// The arrow of a hint (entity kind 18): a model hung on the local player's character that turns
// towards the target.
class HintArrowEntity final : public SceneEntity {
public:
    // Characters closer than this (horizontally) get no arrow.
    static constexpr float kNearCharacter = 600.0f;

    HintArrowEntity(SceneNode* node, SceneRef scene, HintServices* services, HintTargets* targets,
                    const HintTarget& target, int32_t arrowModel);
    ~HintArrowEntity() override;

    // Starts or polls the model's fetch; the status of the fetch.
    ArchiveStatus LoadModel();
    // Turns the node towards the target (see HintManager::Tick).
    void Orient();

    void Update(Renderer* renderer, int32_t tick, const Matrix44& worldMatrix) override;
    void SubmitForRender(RenderSubmission& submission) override;
    // Lets the model go and takes the node out of its parent.
    void Dispose() override;
    // True once the arrow has its model.
    [[nodiscard]] bool IsVisibleOnLevel() const override;

    [[nodiscard]] const SharedPtr<Model>& Instance() const { return m_instance; }
    [[nodiscard]] const HintTarget& Target() const { return m_target; }

private:
    // The target's world (x, z); false when it does not exist.
    [[nodiscard]] bool TargetPoint(float& x, float& z);

    HintServices* m_services;
    HintTargets* m_targets;
    HintTarget m_target;
    int32_t m_arrowModel;
    SharedPtr<Model> m_instance;
};

// The application's hints: eight slots of an icon and an arrow each, and the eight request
// records the message side writes. The world tick turns pending requests into entities, keeps
// the icons on their targets and the arrows pointing. Every change of the application mode takes
// all icons and arrows away; pending requests stay. Main thread only.
class HintManager {
public:
    static constexpr int32_t kSlots = 8;

    HintManager(HintServices& services, HintTargets& targets);
    ~HintManager();
    HintManager(const HintManager&) = delete;
    HintManager& operator=(const HintManager&) = delete;

    // Stores a request in its slot's record, replacing one still pending there. A slot outside
    // 0..7 drops the request (false).
    bool Request(const HintRequest& request);
    // Takes a slot's icon and arrow away (the message side's removal); false outside 0..7.
    bool Remove(int32_t slot);

    // The world tick's passes: arrow models, arrow orientation, requests, icon re-attachment.
    void Tick();
    // The application's mode changed, whatever to.
    void OnModeChanged(int32_t mode);

    [[nodiscard]] HintIconEntity* Icon(int32_t slot) const { return m_icons[size_t(slot)].get(); }
    [[nodiscard]] HintArrowEntity* Arrow(int32_t slot) const { return m_arrows[size_t(slot)].get(); }
    [[nodiscard]] const HintRequest& PendingRequest(int32_t slot) const { return m_requests[size_t(slot)]; }

private:
    // Destroys the entity, then gives its node back.
    struct EntityRelease {
        void operator()(SceneEntity* entity) const;
    };
    using OwnedIcon = std::unique_ptr<HintIconEntity, EntityRelease>;
    using OwnedArrow = std::unique_ptr<HintArrowEntity, EntityRelease>;

    void LoadArrowModels();
    void OrientArrows();
    void ProcessRequests();
    // False while the request must wait.
    bool Process(HintRequest& request);
    void ReattachIcons();
    void ClearEntities();

    HintServices& m_services;
    HintTargets& m_targets;
    std::array<OwnedIcon, kSlots> m_icons;
    std::array<OwnedArrow, kSlots> m_arrows;
    std::array<HintRequest, kSlots> m_requests;
};

} // namespace hvn
