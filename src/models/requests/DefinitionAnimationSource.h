#pragma once

#include "core/SharedPtr.h"
#include "models/AnimationPlayer.h"
#include "models/requests/AnimatedMeshRequests.h"

#include <cstdint>
#include <map>
#include <utility>

namespace hvn {

class Model;
class SequenceDefinition;
class SequenceDefinitionManager;

// The animation source of the running client: definitions from the sequence manager of the
// definition registry, frames from the animated meshes that the sequences' mesh requests build
// on the asset queue. A timeline is the built mesh's frame lengths (a negative length counts as
// 0); it and its mesh are kept for the source's life, one entry per (definition id, frame key).
// Every call answers at once. Main thread.
class DefinitionAnimationSource final : public AnimationSource {
public:
    DefinitionAnimationSource(SequenceDefinitionManager& sequences, const AnimatedMeshContext& context)
        : m_sequences(sequences), m_context(context)
    {
    }

    // Empty while the manager has not got the record (Pending) and for an id it does not have.
    [[nodiscard]] SharedPtr<SequenceDefinition> Definition(int32_t animationId) override;
    // Asks for the mesh of (definition, frame key) over the frame model's label centres; the
    // timeline once the mesh is built, empty before and for a mesh without frames.
    [[nodiscard]] SharedPtr<const FrameTimeline> Frames(const SequenceDefinition& definition, int32_t frameKey,
                                                        const SharedPtr<Model>& frameModel) override;

    // The mesh a (definition id, frame key) pair holds once built; empty before.
    [[nodiscard]] SharedPtr<AnimatedMesh> Mesh(int32_t animationId, int32_t frameKey) const;

private:
    struct Entry {
        AnimatedMeshHandle handle;
        SharedPtr<const FrameTimeline> timeline;
    };

    SequenceDefinitionManager& m_sequences;
    AnimatedMeshContext m_context;
    std::map<std::pair<int32_t, int32_t>, Entry> m_entries;
};

} // namespace hvn
