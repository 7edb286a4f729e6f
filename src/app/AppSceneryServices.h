#pragma once

#include <memory>

namespace hvn {

struct Subsystems;
class Renderer;
class SceneryModelSource;
class VariableReader;

// What the scenes' map squares need to show their placed scenery: the object definitions of the
// registry, the models of the models archive and the animations of the registry's sequences,
// built on the application's asset queue, and the client variables that pick the variants of
// objects with a transform table. Made with the scene manager once the renderer, the registry,
// the queue and the models archive exist; every scene the manager makes borrows its sources, so
// it outlives the manager.
//
// Main thread only.
class AppSceneryServices {
public:
    // Null when one of the subsystems above is missing: squares are then finished without their
    // scenery. The subsystems own the services and outlive them.
    [[nodiscard]] static std::unique_ptr<AppSceneryServices> Create(const Subsystems& subsystems);
    ~AppSceneryServices();
    AppSceneryServices(const AppSceneryServices&) = delete;
    AppSceneryServices& operator=(const AppSceneryServices&) = delete;

    [[nodiscard]] SceneryModelSource& Models();
    // The client variables of the application's variable store (all 0 while it has none).
    [[nodiscard]] VariableReader* Variables();
    // The renderer whose material table the model builds read.
    [[nodiscard]] const Renderer* BuiltFor() const { return m_renderer; }

private:
    struct State;
    AppSceneryServices(std::unique_ptr<State> state, const Renderer* renderer);

    std::unique_ptr<State> m_state;
    const Renderer* m_renderer;
};

} // namespace hvn
