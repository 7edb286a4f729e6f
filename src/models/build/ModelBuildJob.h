#pragma once

#include "assets/AssetJob.h"
#include "core/SharedPtr.h"
#include "models/build/ModelBuildInput.h"

#include <cstdint>

namespace hvn {

class MaterialTable;
class Model;
struct MaterialRecord;
enum class MeshCoordinates : uint8_t;

// The published result of a model build: a reference to the built target (the same model the
// requester holds). Records come from the process-wide result pool of 2,048.
class ModelBuildResult final : public AssetObject {
public:
    explicit ModelBuildResult(SharedPtr<Model> built) : model(std::move(built)) {}
    SharedPtr<Model> model;
};

struct ModelBuildResultPool {
    // A new result from the pool, the heap when it is full. Any thread.
    [[nodiscard]] static SharedPtr<ModelBuildResult> Create(SharedPtr<Model> model);
    // Live results in the pool (heap ones not counted).
    [[nodiscard]] static int32_t Count();
};

// How a component file's edits tint colours: the three targets (-1 keeps a field) and the amount
// in 1/128 steps.
struct TintTargets {
    int8_t hue = -1;
    int8_t saturation = -1;
    int8_t lightness = -1;
    uint8_t amount = 0;
};

// The asset job of kind 50: composes the target model of one build request from its component
// files on an asset worker. Made by the request on the main thread; its input is the request's
// ModelBuildInput.
class ModelBuildJob : public AssetJob {
public:
    static constexpr int32_t kKind = 50;

    ModelBuildJob() = default;
    // The job's own reference to the build input, for callers that run the job without a queue.
    explicit ModelBuildJob(SharedPtr<ModelBuildInput> input);

    [[nodiscard]] int32_t Kind() const override { return kKind; }
    // Builds the target under the input's mutex: every component decoded, edited and moved in,
    // seams welded when there were two or more, finished above build level 1, translated,
    // compiled and stamped with the model id; then publishes a ModelBuildResult. Ready with no
    // result when there is no input or the request was cancelled before the job started;
    // NotFound, with the target left empty, when a component file ends early.
    [[nodiscard]] ArchiveStatus Execute(AssetJobScheduler* scheduler) override;

    // Decodes component i into the work model and applies the input's edits to it in their
    // fixed order. Answers false when the file ends early (the work model then holds what was
    // read). Thread running the job.
    [[nodiscard]] static bool EditComponent(Model& work, const ModelBuildInput& input, size_t i);
    // Settled when every component's mesh positions are as its decode made them (no edit moves
    // them): whole numbers, scaled by the request's scale only when each of its factors is
    // positive and normal, so that no coordinate is -0 or a NaN. Any otherwise.
    [[nodiscard]] static MeshCoordinates ComposedCoordinates(const ModelBuildInput& input);
    // Moves the work model's parts and attachments into the target (the work model keeps no
    // part); the target's state becomes the smaller non-Empty one and its box grows by a valid
    // work box.
    static void MergeComponent(Model& work, Model& target);
    // Batch group, flags, materials, texture binding hook, draw-range sort, face colours and quad
    // vertex colours of the target. Answers the number of parts whose draw ranges could not be
    // sorted.
    static uint32_t FinishTarget(Model& target, const ModelBuildInput& input);
    // The face colours of finishing: every draw range's material id (mesh parts first, then both
    // ids of each quad range) looked up once in the table (an id outside it, -1 or an undefined
    // record takes the default record), and every mesh part's faces coloured through that
    // lookup. Answers the number of distinct ids. Up to 64 distinct ids and 128 ids in all take
    // no heap block.
    static size_t ApplyMaterialColours(Model& target, const MaterialTable& table);
    // Gives every draw range that carries the target's old model id the new one, then the target.
    static void StampModelId(Model& target, int32_t id);

    // The edits of EditComponent that have no Model operation of their own.
    static void MirrorAlongZ(Model& model);
    // Slot replacement over colours (Materials::No) or material ids (Materials::Yes, where
    // 65,535 reads as -1 on both sides).
    enum class Materials : uint8_t { No, Yes };
    static void ReplaceSlots(Model& model, const SlotReplacementSet& slots, Materials materials);
    // Tints every face colour and quad colour.
    static void Tint(Model& model, const TintTargets& tint);
    // One colour as the tint rule gives it: each field with a target moves by
    // floor(amount * (target - field) / 128), held within its range.
    [[nodiscard]] static uint16_t TintColour(uint16_t colour, const TintTargets& tint);
    // TintColour over an array, eight colours at a time on its aligned middle.
    static void TintColours(uint16_t* colours, size_t count, const TintTargets& tint);

    // Merges the target's compatible parts (Model::MergeParts) under the input's merge settings
    // and material table.
    static void BindModelTextures(Model& target, const ModelBuildInput& input);

protected:
    // Called after component i has been merged into the target, with the input's mutex held;
    // tests pause a running build here.
    virtual void OnComponentMerged(size_t) {}

private:
    // The last steps of a build whose target is translated: flags cleared, geometry compiled,
    // model id stamped and the result published.
    ArchiveStatus Publish(Model& target, const ModelBuildInput& input);
};

// A new job from the process-wide job pool (the heap when it is full). Main thread.
[[nodiscard]] SharedPtr<ModelBuildJob> MakeModelBuildJob();

} // namespace hvn
