#pragma once

#include "core/SharedPtr.h"
#include "models/AnimationPlayer.h"

#include <cstdint>
#include <memory>

namespace hvn {

class AnimationArchives;
class AssetRequestQueue;
class ConfigDefinitions;
class DefinitionAnimationSource;
class SequenceDefinitionManager;

// Where animated scenery loads its animations: the sequences of the definition registry (type
// 12), their frames built on the application's asset queue from the animation archives. The
// registry makes its sequence manager while it loads, so the source over it is made by the first
// call that finds the manager. Until then every call answers empty, which the animation states
// read as "still loading".
//
// Main thread only; the registry, the queue and the archives are borrowed.
class AppSceneryAnimations final : public AnimationSource {
public:
    static constexpr uint32_t kSequenceType = 12;

    AppSceneryAnimations(const ConfigDefinitions& registry, AssetRequestQueue& queue, AnimationArchives& archives);
    ~AppSceneryAnimations() override;
    AppSceneryAnimations(const AppSceneryAnimations&) = delete;
    AppSceneryAnimations& operator=(const AppSceneryAnimations&) = delete;

    [[nodiscard]] SharedPtr<SequenceDefinition> Definition(int32_t animationId) override;
    [[nodiscard]] SharedPtr<const FrameTimeline> Frames(const SequenceDefinition& definition, int32_t frameKey,
                                                        const SharedPtr<Model>& frameModel) override;

    // The source over the registry's current sequence manager; null while it has none.
    [[nodiscard]] DefinitionAnimationSource* Source();

private:
    const ConfigDefinitions& m_registry;
    AssetRequestQueue& m_queue;
    AnimationArchives& m_archives;
    SequenceDefinitionManager* m_sequences = nullptr;
    std::unique_ptr<DefinitionAnimationSource> m_source;
};

} // namespace hvn
