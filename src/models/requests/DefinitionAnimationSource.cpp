/*
 * Answers an animation player's questions about definitions and frame timelines, without waiting
 * for a build. The first calls for a pair of definition id and frame key start its mesh request,
 * later ones poll it, and the call that finds the mesh ready derives the timeline and stores it in
 * the map. From then on the stored timeline is returned directly.
 */
#include "models/requests/DefinitionAnimationSource.h"

#include "core/HeapShared.h"
#include "definitions/SequenceDefinition.h"
#include "models/Model.h"

#include <algorithm>
#include <vector>

namespace hvn {

SharedPtr<SequenceDefinition> DefinitionAnimationSource::Definition(int32_t animationId)
{
    if (animationId < 0)
        return {};
    ArchiveStatus status = ArchiveStatus::Pending;
    const SharedRef<SequenceDefinition>* found = m_sequences.Get(animationId, &status);
    if (status != ArchiveStatus::Ready || found == nullptr)
        return {};
    return *found;
}

SharedPtr<const FrameTimeline> DefinitionAnimationSource::Frames(const SequenceDefinition& definition,
                                                                 int32_t frameKey, const SharedPtr<Model>& frameModel)
{
    // Creates an empty entry on the first call; a std::map reference stays valid while other pairs
    // are added.
    Entry& entry = m_entries[{ definition.Id(), frameKey }];
    if (entry.timeline)
        return entry.timeline;
    // The mesh requests keep their state in the definition: they go through the manager's own
    // reference to the record of this id (the caller's, unless the manager has loaded it again).
    SharedPtr<SequenceDefinition> writable = Definition(definition.Id());
    if (!writable)
        return {};

    std::vector<BoneCentre> centres;
    if (frameModel) {
        centres.reserve(frameModel->labelCentres.Size());
        for (const LabelCentre& c : frameModel->labelCentres)
            centres.push_back({ Vector3f { c.x, c.y, c.z }, c.vertexCount });
    }
    // A mesh is requested only while the handle holds neither a mesh nor a request; otherwise the
    // call goes straight to the poll.
    if (!entry.handle.resource && !entry.handle.request
        && RequestAnimatedMesh(*writable, m_context, entry.handle, uint32_t(frameKey), centres)
               != ArchiveStatus::Ready)
        return {};
    if (!entry.handle.Poll())
        return {};
    const AnimatedMesh& mesh = *entry.handle.resource;
    if (!mesh.IsReady() || mesh.FrameLengths().empty())
        return {};
    SharedPtr<FrameTimeline> timeline = MakeHeapShared<FrameTimeline>();
    if (!timeline)
        return {};
    timeline->lengths.reserve(mesh.FrameLengths().size());
    for (int32_t length : mesh.FrameLengths())
        timeline->lengths.push_back(uint32_t(std::max(length, 0)));
    // The timeline holds its own reference to the mesh its lengths came from.
    timeline->mesh = entry.handle.resource;
    entry.timeline = timeline;
    return entry.timeline;
}

SharedPtr<AnimatedMesh> DefinitionAnimationSource::Mesh(int32_t animationId, int32_t frameKey) const
{
    auto found = m_entries.find({ animationId, frameKey });
    // The timeline marks a usable entry: a mesh still building, or built without frames, has none.
    if (found == m_entries.end() || !found->second.timeline)
        return {};
    return found->second.handle.resource;
}

} // namespace hvn
