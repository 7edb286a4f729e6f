#pragma once

#include "core/SharedPtr.h"
#include "core/Vector3f.h"
#include "gl/DeviceListener.h"
#include "gl/GpuResource.h"
#include "models/particles/TileQuery.h"
#include "scene/Scene.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace hvn {

class EnvironmentRequester;
class SceneryModelSource;
class VariableReader;
class GraphicsSettings;
class HalfSizeSceneTarget;
class GpuTexture;
struct SceneSettingsOverride;

// The world scenes of the client. One exists for the life of the process: it keeps the list of
// live scenes and the index of the current one, hands out references to the current scene,
// empties every scene when the world is left or rebuilt, and passes device loss and restore on
// to its scenes. Everything that shows the 3D world reaches it through GetCurrentScene.
//
// Every creation empties the scenes first, so the list holds exactly one scene after any
// creation; other holders may keep older scenes alive, emptied.
//
// The renderer keeps the manager's device-listener side; start-up hands it over.
//
// Main thread only; scene reference counts are atomic.
class SceneManager final : public GpuResource, public DeviceListener, public TileQuery {
public:
    // What every new scene is handed.
    struct Services {
        ArchiveStore* archiveStore { nullptr };
        ConfigDefinitions* definitions { nullptr };
        VarStore* variables { nullptr };
        AssetRequestQueue* assetRequests { nullptr };
        Renderer* renderer { nullptr };
        // Who builds the squares' environments; none: squares show no environment content.
        EnvironmentRequester* environments { nullptr };
        // The models of the squares' placed scenery; none: squares are finished without it.
        SceneryModelSource* sceneryModels { nullptr };
        // What the scenery's transform tests read client variables through; none: objects with
        // a transform table show the last variant their table names.
        VariableReader* sceneryVariables { nullptr };
        // Builds each new scene's render state; none: scenes have no render state.
        SceneRenderStateFactory renderStateFactory;
    };

    // The kind of the scenes CreateScene makes; the new-scene message makes kinds 4 to 7.
    static constexpr int32_t kDefaultSceneKind = 3;
    // The grid of the default world scene.
    static constexpr int32_t kDefaultMaxSquareX = 98;
    static constexpr int32_t kDefaultMaxSquareZ = 198;

    // Registers with the render device (when one exists) and, on a device with pixel-buffer
    // objects and a compressed texture family, fills the staging-buffer pool.
    explicit SceneManager(const Services& services);
    // Releases the scenes' GPU data, empties them, and drops every reference the manager holds.
    ~SceneManager() override;
    SceneManager(const SceneManager&) = delete;
    SceneManager& operator=(const SceneManager&) = delete;

    // Every scene of the list drops its GPU-side data, in list order.
    void ReleaseGLObjects() override;
    // Phase 0 releases the scenes' GPU data; phase 1 refills the staging-buffer pool on a device
    // that can use it. Other phases do nothing.
    void OnDeviceReset(int32_t phase) override;

    [[nodiscard]] bool HasChangedTile(const Vector3f& a, const Vector3f& b) const override;

    // The current scene's reference, or a shared empty one when there is none. Callers test
    // the scene and do not keep the returned pointer across creations and resets.
    [[nodiscard]] const SceneRef& GetCurrentScene() const;
    // Answered from the current scene; false without one or without a square under `position`.
    [[nodiscard]] bool QueryTileAt(const Vector3f& position, TileColumnHeights& out) const override;

    // Makes a default scene (kind 3, no region grid) over the square bounds.
    const SceneRef& CreateScene(const SharedPtr<SceneMapSource>& mapSource, int32_t minSquareX, int32_t minSquareZ,
                                int32_t maxSquareX, int32_t maxSquareZ);
    // The creation sequence every scene creator runs: empty the scenes, make the scene in one
    // block and make it the current one (an empty reference when the block could not be had),
    // then apply the brightness setting.
    const SceneRef& AddScene(int32_t kind, const SharedPtr<SceneMapSource>& mapSource, int32_t minSquareX,
                             int32_t minSquareZ, int32_t maxSquareX, int32_t maxSquareZ,
                             const SharedPtr<RegionZoneGrid>& regionGrid);

    // Empties every scene in place and drops the manager's references to them. The reset hooks
    // run first, while the scenes still hold their nodes.
    void ResetScenes();
    // Called at the start of every reset (a scene replaced by a new one and the manager's end
    // among them), in the order added: what hangs nodes under a scene's root lets them go here.
    void AddResetHook(std::function<void()> hook) { m_resetHooks.push_back(std::move(hook)); }

    // Fills the staging-buffer pool with the pixel-upload buffers texture streaming takes: 70 of
    // 256 KiB, 40 of 324 KiB, 3 of 1 MiB, 2 of 1,183,744, 2 of 1,327,104 and one of 4,734,976
    // bytes. Nothing without an initialised device; stops when the device stops being one.
    static void PrewarmPixelUploadBuffers();
    // Whether the device can use the staging buffers: pixel-buffer objects and a compressed
    // texture family.
    [[nodiscard]] static bool DeviceTakesPixelUploadBuffers();

    // The client-variable store every new scene is handed; set once it exists.
    void SetVariables(VarStore* variables) { m_services.variables = variables; }
    // Read when a scene is made (brightness); set once the settings exist.
    // The settings whose brightness every new scene takes; the manager hears of later brightness
    // changes through the option until other settings (or none) are set.
    void SetGraphicsSettings(GraphicsSettings* settings);
    // A brightness setting value for the current scene: its ambient boost becomes (value - 2) x
    // 0.25, its environment is dropped and the re-evaluation flag raised, so that the next
    // environment update applies at once.
    void ApplyBrightness(int32_t value);
    [[nodiscard]] GraphicsSettings* GetGraphicsSettings() const { return m_graphicsSettings; }

    [[nodiscard]] size_t SceneCount() const { return m_scenes.size(); }
    [[nodiscard]] const SceneRef& SceneAt(size_t index) const { return m_scenes[index]; }
    [[nodiscard]] int32_t CurrentIndex() const { return m_currentIndex; }
    [[nodiscard]] TileQuery& GetTileQuery() { return *this; }
    [[nodiscard]] const SharedPtr<GpuTexture>& ManagerTexture() const { return m_texture; }
    // The 360-degree capture target; a new one replaces (and, when nobody else holds it, frees)
    // the one before.
    void SetHalfSizeTarget(std::shared_ptr<HalfSizeSceneTarget> target) { m_halfSizeTarget = std::move(target); }
    [[nodiscard]] HalfSizeSceneTarget* HalfSizeTarget() const { return m_halfSizeTarget.get(); }

    // The server's settings override waiting for the scene to apply it: a new one replaces (and
    // frees) the one still waiting and raises the pending flag.
    void SetPendingOverride(std::unique_ptr<SceneSettingsOverride> record);
    [[nodiscard]] const SceneSettingsOverride* PendingOverride() const { return m_pendingOverride.get(); }
    uint8_t overridePending { 0 };
    // The environment update's take of the pending override: it becomes the active one (an empty
    // record removes the active one), the pending flag drops and the environment is applied again
    // at once. False when nothing was pending.
    bool TakePendingOverride();
    // The override every scene's environment is drawn with until the server sends another; null
    // for none. Kept across scenes.
    [[nodiscard]] const SceneSettingsOverride* ActiveOverride() const { return m_activeOverride.get(); }

    // Screen rectangle of the world-view component: x, y, width, height.
    int32_t worldViewRect[4] {};
    // Set when a scene is made with graphics settings present and when the brightness changes;
    // the environment update reads and clears it.
    uint8_t environmentRefresh { 0 };
    uint8_t optionFlags[3] { 1, 1, 1 };
    uint8_t busy { 0 };
    // A switch and a mode (1 or 2) the scripts set and read back; kept here for the scenes'
    // owner, nothing in the scenes reads them yet.
    uint8_t scriptSwitch { 0 };
    int32_t scriptMode { 1 };
    uint32_t lastUpdateTick { 0 };
    float scale { 2.0f };
    // The reveal ramp: 0 idle, 1 growing, 2 shrinking, with its radii in world units.
    int32_t revealMode { 0 };
    float revealRadius { 0.0f };
    float revealRadiusSquared { 0.0f };
    float innerRadius { 0.0f };
    float innerRadiusSquared { 0.0f };
    // Square lighting results shared by every scene without a region grid.
    SquareLightingCache lightingCache;

private:
    Services m_services;
    GraphicsSettings* m_graphicsSettings { nullptr };
    // The brightness hook holds a weak copy: the settings may outlive the manager.
    std::shared_ptr<SceneManager*> m_self { std::make_shared<SceneManager*>(this) };
    std::vector<SceneRef> m_scenes;
    int32_t m_currentIndex { -1 };
    int32_t m_secondIndex { -1 };
    int32_t m_thirdIndex { -1 };
    int32_t m_resetWord { 0 };
    SharedPtr<GpuTexture> m_texture;
    std::vector<std::function<void()>> m_resetHooks;
    std::unique_ptr<SceneSettingsOverride> m_pendingOverride;
    std::unique_ptr<SceneSettingsOverride> m_activeOverride;
    std::shared_ptr<HalfSizeSceneTarget> m_halfSizeTarget;
};

} // namespace hvn
