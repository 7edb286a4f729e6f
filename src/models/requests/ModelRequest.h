#pragma once

#include "assets/AssetRequest.h"
#include "core/SharedPtr.h"
#include "core/Vector.h"
#include "definitions/ResourceCaches.h"
#include "models/build/ModelBuildInput.h"

#include <cstdint>
#include <utility>

namespace hvn {

class MaterialTable;
class Model;
class TextureManager;

// What model builds take from the renderer: its material table, the texture manager that holds
// the material atlases, and its active count (no model is built while it is 0). Owned by the
// renderer; requests only borrow it.
struct ModelRenderContext {
    const MaterialTable* materials = nullptr;
    TextureManager* textures = nullptr;
    int32_t activeCount = 1;
};

// The process-wide model-rendering switch (on at start). Main thread.
void SetModelRenderingEnabled(bool enabled);
// False while the switch is off or the context is absent or not active.
[[nodiscard]] bool IsModelRenderingEnabled(const ModelRenderContext* renderer);

// The asset request of kind 50: one model composed from model files by a ModelBuildJob into the
// target model the requester hands out at once, completed on the main thread by Finish (materials
// above level 2, quantised, effect sets and GPU buffers above level 3). Its payload is the
// ModelBuildInput. Kept in the requesters' pending lists, so it is also a DerivedResource.
//
// Main thread, except what the queue hands to the job.
class ModelRequest final : public AssetRequest, public DerivedResource {
public:
    // Takes a build input from its pool and fills it with the renderer's material table, the
    // model files (moved out of `modelData`, which is left empty), mergeParts, the level and
    // the target.
    ModelRequest(int32_t priority, uint8_t level, uint8_t mergeParts, const ModelRenderContext* renderer,
                 ByteBufferList& modelData, SharedPtr<Model> target);
    ~ModelRequest() override;

    // Sets cancelled; when the build input's mutex is free (no job is building), also drops the
    // target and the build input, and the input's own target. Never waits.
    void Cancel() override;
    // NotFound without a build input; Pending while model rendering is off; else Ready with the
    // build input as the job input.
    [[nodiscard]] ArchiveStatus Process(ArchiveStore* archive, ConfigDefinitions* definitions) override;
    [[nodiscard]] SharedPtr<AssetJob> CreateJob() override;
    // Completes the built target (see the class comment); a cancelled request drops the target
    // and the build input instead. Answers the job output.
    [[nodiscard]] SharedPtr<AssetObject> Finish(const SharedPtr<AssetObject>& jobOutput) override;
    [[nodiscard]] AssetObject* GetPayload() const override { return m_buildInput.Get(); }

    // A variant's own recolour targets: marks the replacements overridden and copies the lists.
    void SetReplacementLists(const Vector<uint16_t>& from, const Vector<uint16_t>& to);

    [[nodiscard]] uint8_t Level() const { return m_level; }
    // The target's generation when the request was made: a target emptied for reuse since then
    // does not hold this request's result.
    [[nodiscard]] uint8_t Generation() const { return m_generation; }
    [[nodiscard]] const SharedPtr<Model>& Target() const { return m_target; }
    // The input the requesters fill before the push; null once cancelled.
    [[nodiscard]] ModelBuildInput* BuildInput() const { return m_buildInput.Get(); }

private:
    uint8_t m_level;
    uint8_t m_generation = 0;
    const ModelRenderContext* m_renderer;
    SharedPtr<Model> m_target;
    SharedPtr<ModelBuildInput> m_buildInput;
};

struct ModelRequestPool {
    // A new request from the process-wide pool of 2,048 (the heap beyond). Main thread.
    [[nodiscard]] static SharedPtr<ModelRequest> MakeShared(int32_t priority, uint8_t level, uint8_t mergeParts,
                                                           const ModelRenderContext* renderer,
                                                           ByteBufferList& modelData, SharedPtr<Model> target);
    // Live requests in the pool (heap ones not counted).
    [[nodiscard]] static int32_t Count();
};

// A caller's hold on a requested model: the model once it is there, and the request while it is
// under way. Main thread.
class AssetHandle {
public:
    // Adopts a finished request: a model and no request is ready; a cancelled request is dropped
    // with the model; an unfinished one is not ready; a finished one leaves its target as the
    // model when the target reached the request's level and is still of the request's generation
    // (else no model), and is dropped; the handle is then ready when it holds a model.
    [[nodiscard]] bool IsReady();
    // Holds the model and drops any request. Inline, as is Reset: a cache hit, the requesters'
    // most frequent road, is little more than these two.
    void Assign(const SharedPtr<Model>& model)
    {
        m_model = model;
        m_request.Reset();
    }
    void Assign(SharedPtr<Model>&& model)
    {
        m_model = std::move(model);
        m_request.Reset();
    }
    // Holds the target and its request.
    void Hold(const SharedPtr<Model>& target, const SharedPtr<ModelRequest>& request);
    // Drops both references, so the next build asks again.
    void Reset()
    {
        m_model.Reset();
        m_request.Reset();
    }
    [[nodiscard]] bool HoldsAnything() const { return m_model || m_request; }

    [[nodiscard]] const SharedPtr<Model>& GetModel() const { return m_model; }
    [[nodiscard]] const SharedPtr<ModelRequest>& Request() const { return m_request; }
    bool operator==(const AssetHandle& other) const
    {
        return m_model.Get() == other.m_model.Get() && m_request.Get() == other.m_request.Get();
    }

private:
    SharedPtr<Model> m_model;
    SharedPtr<ModelRequest> m_request;
};

// The model cache of a definition type (or of an appearance holder) and its pending builds.
namespace ModelLruCache {

// Entries a call tidies at most.
inline constexpr size_t kTidyPerCall = 6;

// Looks at the first entries of the pending list, at most six, and removes those whose request
// finished or was cancelled; a successful one whose target reached its level is cached under its
// key first.
void TidyPending(ResourceSet& set);
// The key's pending request: Pending while it is under way; once over it is adopted as by
// TidyPending and removed, and the answer is Ready. NotFound when the key is not pending.
[[nodiscard]] ArchiveStatus CheckPending(ResourceSet& set, uint64_t key);
// The cached model of the key, made the most recent; empty on a miss.
[[nodiscard]] SharedPtr<Model> Find(ResourceSet& set, uint64_t key);
// Records the request under the key; a key already pending keeps its request.
void AddPending(ResourceSet& set, uint64_t key, const SharedPtr<ModelRequest>& request);

} // namespace ModelLruCache

} // namespace hvn
