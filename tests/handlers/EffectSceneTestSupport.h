#pragma once
// What the effect and projectile tests stand on: effect services answering from tables (effect
// definitions, models by model id with their archive answer, animation frames), recording what
// the entities hand over (overlay models, submitted models), and recording particle systems whose
// live count the test sets.

#include "core/HeapShared.h"
#include "definitions/ModelDefinitions.h"
#include "definitions/SequenceDefinition.h"
#include "handlers/EffectServices.h"
#include "models/AnimationPlayer.h"
#include "models/Model.h"
#include "scene/CompletionTicketRegistry.h"
#include "scene/SceneNode.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace hvn::test {

class RecordingParticles final : public EffectParticleSystem {
public:
    explicit RecordingParticles(int32_t* live, int* submits) : m_live(live), m_submits(submits) {}
    int32_t LiveCount() const override { return *m_live; }
    void Submit(RenderSubmission&) override { ++*m_submits; }

private:
    int32_t* m_live;
    int* m_submits;
};

class FakeEffectServices final : public EffectServices {
public:
    // Effect `id` shows model `modelId` with animation `animationId` (-1: none).
    SharedPtr<EffectDefinition> Define(int32_t id, int32_t modelId, int32_t animationId)
    {
        auto definition = MakeHeapShared<EffectDefinition>(nullptr, id);
        definition->modelId = modelId;
        definition->id2 = animationId;
        definitions[id] = definition;
        return definition;
    }
    // The model's archive answer; a Ready model is finalised.
    void SetModel(int32_t modelId, ArchiveStatus status)
    {
        modelStatus[modelId] = status;
    }
    // Animation `id` with these frame lengths (ticks).
    void Animate(int32_t id, std::vector<uint32_t> lengths)
    {
        animations.sequences[id] = MakeHeapShared<SequenceDefinition>(nullptr, id);
        auto timeline = MakeHeapShared<FrameTimeline>();
        timeline->lengths = std::move(lengths);
        animations.timelines[id] = timeline;
    }

    SharedPtr<EffectDefinition> GetEffectDefinition(int32_t id) override
    {
        auto at = definitions.find(id);
        return at == definitions.end() ? SharedPtr<EffectDefinition>() : at->second;
    }
    SharedPtr<Model> RequestModel(const EffectDefinition& definition, ArchiveStatus& status) override
    {
        ++modelRequests;
        auto at = modelStatus.find(definition.modelId);
        status = at == modelStatus.end() ? ArchiveStatus::Pending : at->second;
        if (status != ArchiveStatus::Ready)
            return {};
        auto model = MakeHeapShared<Model>();
        model->modelId = definition.modelId;
        model->state = ModelState::Finalised;
        return model;
    }
    SharedPtr<Model> CreateModelInstance(const Model& model) override
    {
        auto copy = MakeHeapShared<Model>();
        copy->modelId = model.modelId;
        copy->state = model.state;
        if (instanceBoneSlots > 0) {
            copy->meshParts.PushBack(MeshPartRef::Create(copy.Get(), uint16_t(1)));
            copy->meshParts[0]->geometry->boneSlotCount = instanceBoneSlots;
        }
        ++instances;
        return copy;
    }
    AnimationSource& Animations() override { return animations; }
    CompletionTicketRegistry* Tickets() override { return tickets; }
    int32_t FrameCounter() const override { return frame; }
    uint64_t NowMilliseconds() const override { return 0; }
    void UpdateAttachedEffects(Model&, EffectParticleList& systems, const Matrix44&, Animator* animator,
                               bool) override
    {
        ++attachedUpdates;
        attachedAnimator = animator;
        // The model's one emitter makes its particle system on the first update.
        if (withParticles && systems.empty())
            systems.push_back(std::make_unique<RecordingParticles>(&liveParticles, &particleSubmits));
    }
    void AddOverlayInstance(const SharedPtr<Model>& model) override { overlay.push_back(model.Get()); }
    uint32_t ViewFlags(const RenderSubmission&) const override { return viewFlags; }
    void SubmitModel(Model& model, const Matrix44&, RenderSubmission&) override { submitted.push_back(&model); }

    struct Source final : AnimationSource {
        SharedPtr<SequenceDefinition> Definition(int32_t id) override
        {
            auto at = sequences.find(id);
            return at == sequences.end() ? SharedPtr<SequenceDefinition>() : at->second;
        }
        SharedPtr<const FrameTimeline> Frames(const SequenceDefinition& definition, int32_t,
                                              const SharedPtr<Model>&) override
        {
            auto at = timelines.find(definition.Id());
            return at == timelines.end() ? SharedPtr<const FrameTimeline>() : at->second;
        }
        std::map<int32_t, SharedPtr<SequenceDefinition>> sequences;
        std::map<int32_t, SharedPtr<const FrameTimeline>> timelines;
    };

    std::map<int32_t, SharedPtr<EffectDefinition>> definitions;
    std::map<int32_t, ArchiveStatus> modelStatus;
    Source animations;
    CompletionTicketRegistry* tickets = nullptr;
    int32_t frame = 0;
    uint32_t viewFlags = 0;
    bool withParticles = false;
    int32_t liveParticles = 0;
    int particleSubmits = 0;
    int attachedUpdates = 0;
    // The animator handed to the last attached-effects update.
    Animator* attachedAnimator = nullptr;
    // Above 0: every model instance has one mesh part skinned to this many bones.
    uint8_t instanceBoneSlots = 0;
    int modelRequests = 0;
    int instances = 0;
    std::vector<const Model*> overlay;
    std::vector<const Model*> submitted;
};

// A parent node the entities under test hang their nodes on; the test checks it is left empty.
struct ParentNode {
    ParentNode() : node(AllocateSceneNode()) {}
    ~ParentNode() { SceneNode::Release(node); }
    ParentNode(const ParentNode&) = delete;
    ParentNode& operator=(const ParentNode&) = delete;
    SceneNode* node;
};

} // namespace hvn::test
