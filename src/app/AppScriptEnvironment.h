#pragma once

#include "script/ScriptEnvironment.h"
#include "script/ScriptWorldCoords.h"

#include <memory>

namespace hvn {

class AppRenderSteps;
class AppScriptCamera;
class AppScriptGraphics;
class AppScriptLobby;
class KilnApp;
struct Subsystems;

// What the script operations read of the running application: the definition registry, the
// queue of server changes, the client-variable store with its stat table, the registry's
// language and the graphics host over the window, settings and renderer. Each object is looked up
// at every call, so that whatever start-up builds later or rebuilds is followed, and one that
// does not exist yet answers null as the base environment does. The clocks and the column indexes
// are the base environment's.
//
// Main thread only.
class AppScriptEnvironment final : public ScriptEnvironment {
public:
    AppScriptEnvironment(KilnApp& app, Subsystems& subsystems);
    ~AppScriptEnvironment() override;
    AppScriptEnvironment(const AppScriptEnvironment&) = delete;
    AppScriptEnvironment& operator=(const AppScriptEnvironment&) = delete;

    [[nodiscard]] int32_t Language() const override;
    [[nodiscard]] const ConfigDefinitions* Definitions() const override;
    [[nodiscard]] ComponentIndex* ComponentChanges() const override;
    [[nodiscard]] VarDomain* ClientVariables() const override;
    [[nodiscard]] const StatTable* Stats() const override;
    [[nodiscard]] ScriptGraphicsHost* Graphics() const override;
    [[nodiscard]] SpriteAtlas* InterfaceSprites() const override;
    [[nodiscard]] ScriptCameraHost* Camera() const override;
    [[nodiscard]] SharedPtr<ScriptSubject> CharacterSubject(int32_t index) const override;
    [[nodiscard]] SharedPtr<ScriptSubject> PlayerSubject(int32_t index) const override;
    // The first live scenery object of that definition on the tile among the tile's scenery
    // zone's individual, changed and band objects (objects drawn only as instances of a band's
    // batch have no object of their own to select).
    [[nodiscard]] SharedPtr<ScriptSubject> ScenerySubject(int32_t level, int32_t tileX, int32_t tileZ,
                                                          int32_t id) const override;
    // The tile's item pile of the handlers' tile registry.
    [[nodiscard]] SharedPtr<ScriptSubject> PileSubject(int32_t level, int32_t tileX, int32_t tileZ) const override;
    // The view of the last frame a ready camera drew, over a viewport of that frame's size at
    // the canvas origin; null before such a frame.
    [[nodiscard]] const ScreenProjectionView* ProjectionView(std::array<int32_t, 4>& viewport) const override;
    // Players carry one name, the display name of their appearance: both searches compare it.
    [[nodiscard]] int32_t FindPlayerByName(const String& name, bool displayName) const override;
    // The renderer's stepped work; null while there is no renderer.
    [[nodiscard]] ScriptRenderSteps* RenderSteps() const override;
    // The interfaces' world map link; null while there are no interfaces.
    [[nodiscard]] WorldMapLink* WorldMap() const override;

    // The application's table a run sees under a variable domain id: 0 the player's variables,
    // 2 the client's own, 6 the server's temporary table, 9 the group's variables; null for the
    // other ids (1 and 7 come from the run's subjects) and while the table does not exist.
    [[nodiscard]] VarDomain* RunDomain(uint32_t domainId) const;

private:
    Subsystems& m_subsystems;
    std::unique_ptr<AppScriptGraphics> m_graphics;
    std::unique_ptr<AppScriptLobby> m_lobby;
    std::unique_ptr<AppScriptCamera> m_camera;
    std::unique_ptr<AppRenderSteps> m_renderSteps;
    mutable ScreenProjectionView m_projection;
};

} // namespace hvn
