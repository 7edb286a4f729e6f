#pragma once

#include "ui/ModelSourceHost.h"

#include <memory>

namespace hvn {

class Character;
class Renderer;
struct Subsystems;

// Where the running client's model components take their models from: model files of the models
// archive, built on the main thread; items and their count variants from the definition
// registry, and the characters' transformable definitions, built on the asset queue; the players
// of the entity table, the local player and the server's keyed preview characters. The request
// context is made once the renderer, the registry, the queue and the models archive exist, and
// made again for a replaced renderer (whose material table the builds read).
//
// Main thread only.
class AppModelSources final : public ModelSourceHost {
public:
    // Borrowed; outlives this object.
    explicit AppModelSources(const Subsystems& subsystems);
    ~AppModelSources() override;
    AppModelSources(const AppModelSources&) = delete;
    AppModelSources& operator=(const AppModelSources&) = delete;

    [[nodiscard]] bool IsModelRenderingEnabled() override;
    // Pending while the registry is not ready or the request context cannot be made yet.
    [[nodiscard]] ArchiveStatus RequestItemModel(int32_t itemId, int32_t count, bool characterSet,
                                                 AssetHandle& handle, int32_t& variantId) override;
    [[nodiscard]] ArchiveStatus BuildModelFile(const ModelComponent& component, SharedPtr<Model>& out) override;
    [[nodiscard]] ArchiveStatus RequestDefinitionModel(int32_t definitionId, bool secondaryList,
                                                       const ModelCustomisation* customisation,
                                                       AssetHandle& handle) override;
    // The client keeps no table of such records: kinds 8 and 9 show nothing.
    [[nodiscard]] bool HasKeyedRecord(int32_t key) override;
    [[nodiscard]] bool FindCharacter(int32_t index, std::string& name, bool& ownIndex) override;
    // The sequences of the definition registry, their frames built on the asset queue (the
    // characters' animation source); null until it can be made.
    [[nodiscard]] AnimationSource* Animations() override;
    // A player's appearance set's build; NotFound for a character without one.
    [[nodiscard]] ArchiveStatus RequestCharacterModel(int32_t index, AssetHandle& handle) override;
    bool BindCharacterPasses(int32_t index, int32_t first, int32_t second) override;

private:
    struct Context;
    // The character of a character index; empty when there is none.
    [[nodiscard]] SharedPtr<Character> CharacterAt(int32_t index, bool& ownIndex) const;
    // Null while something a model build needs is missing.
    [[nodiscard]] Context* Models();

    const Subsystems& m_subsystems;
    std::unique_ptr<Context> m_context;
};

} // namespace hvn
