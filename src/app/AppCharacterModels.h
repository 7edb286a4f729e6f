#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

struct Subsystems;
class AnimationSource;
class Character;
struct ModelRequestContext;
class CompletionTicketRegistry;
class RegistryCharacterServices;
class Renderer;
class SequenceDefinitionManager;

// What the world's characters need to be drawn: the character services of the running client
// (their definitions' models and the player appearances built on the asset queue from the models
// archive, movement sets from the registry) and the animation source over the registry's
// sequences, whose animated meshes come from archives 1, 48 and 56 and are baked on the process
// pool. Made with the scene manager once the renderer, the registry, the queue and the models
// archive exist. Characters borrow both, so the set outlives every character made with it.
//
// Main thread only.
class AppCharacterModels {
public:
    // Null when one of the subsystems above is missing: characters are then made without models.
    [[nodiscard]] static std::unique_ptr<AppCharacterModels> Create(Subsystems& subsystems);
    ~AppCharacterModels();
    AppCharacterModels(const AppCharacterModels&) = delete;
    AppCharacterModels& operator=(const AppCharacterModels&) = delete;

    [[nodiscard]] RegistryCharacterServices& Services();
    // The animation source over the registry's current sequence manager; null while the registry
    // has none or an animation archive is missing. A source made for an earlier manager is kept
    // (the characters made with it still read it) and a new one is made for the new manager.
    [[nodiscard]] AnimationSource* Animations();
    // What model requests of the running client work with: the renderer's materials, the asset
    // queue and the models archive.
    [[nodiscard]] const ModelRequestContext& ModelRequests() const;
    // The renderer whose material table the model builds read.
    [[nodiscard]] const Renderer* BuiltFor() const { return m_renderer; }

    // Gives a new character the services, the frame clock and, when the animation source exists,
    // its animation state (so it stands in its idle pose and plays what it is told).
    void Prepare(Character& character, CompletionTicketRegistry* tickets);
    // The frame the next character updates belong to.
    void BeginFrame(int32_t frame, float seconds);

private:
    struct State;
    AppCharacterModels(std::unique_ptr<State> state, Subsystems& subsystems, const Renderer* renderer);

    std::unique_ptr<State> m_state;
    Subsystems& m_subsystems;
    const Renderer* m_renderer;
};

} // namespace hvn
