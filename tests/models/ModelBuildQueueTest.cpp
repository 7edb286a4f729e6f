// Model build jobs on the asset queue's six workers: a cancel before and during a run (a barrier
// inside the job holds it mid-build), and six builds at once sharing the pools.

#include "WorldModels.h"
#include "assets/AssetRequest.h"
#include "assets/AssetRequestQueue.h"
#include "assets/LockedPayload.h"
#include "core/HeapShared.h"
#include "core/HslToRgbTable.h"
#include "models/build/ModelBuildJob.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace hvn::test {
namespace {

using namespace std::chrono_literals;

// A count of threads that waits, with a time-out, until `expected` have arrived and the test opens it.
class Gate {
public:
    explicit Gate(int32_t expected) : m_expected(expected) {}
    // A job arrives and waits for the gate to open (at most ten seconds).
    void ArriveAndWait()
    {
        std::unique_lock lock(m_mutex);
        ++m_arrived;
        m_changed.notify_all();
        m_changed.wait_for(lock, 10s, [&] { return m_open; });
    }
    [[nodiscard]] bool WaitForAll()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_arrived >= m_expected; });
    }
    void Open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int32_t m_expected;
    int32_t m_arrived = 0;
    bool m_open = false;
};

// A build job that stops at the gate after its first component.
class GatedBuildJob final : public ModelBuildJob {
public:
    explicit GatedBuildJob(Gate* gate) : m_gate(gate) {}

protected:
    void OnComponentMerged(size_t i) override
    {
        if (i == 0 && m_gate != nullptr)
            m_gate->ArriveAndWait();
    }

private:
    Gate* m_gate;
};

// A request of kind 50 over a build input, with the cancel of a locked payload.
class BuildRequest final : public AssetRequest {
public:
    BuildRequest(SharedPtr<ModelBuildInput> input, Gate* gate)
        : AssetRequest(AssetKind::kModel, 0), m_input(std::move(input)), m_gate(gate)
    {
    }

    void Cancel() override
    {
        (void)ReleaseLockedPayload(m_input, [](ModelBuildInput& input) { input.target.Reset(); });
        AssetRequest::Cancel();
    }
    ArchiveStatus Process(ArchiveStore*, ConfigDefinitions*) override
    {
        if (!m_input)
            return ArchiveStatus::NotFound;
        m_jobInput = m_input;
        return ArchiveStatus::Ready;
    }
    SharedPtr<AssetJob> CreateJob() override
    {
        job = MakeHeapShared<GatedBuildJob>(m_gate);
        return job;
    }
    AssetObject* GetPayload() const override { return m_input.Get(); }

    SharedPtr<AssetJob> job; // main thread: read once the request is over

private:
    SharedPtr<ModelBuildInput> m_input;
    Gate* m_gate;
};

SharedPtr<ModelBuildInput> CubeAndArm(SharedPtr<Model> target)
{
    ByteBufferList files;
    for (const char* name : {"cube.bin", "arm.bin"}) {
        const std::vector<uint8_t> bytes = ReadModelFile(name);
        files.Append(bytes.data(), bytes.size());
    }
    return MakeModelBuildInput(std::move(files), 0, 2, std::move(target));
}

bool UpdateUntil(AssetRequestQueue& queue, const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        queue.Update();
        if (done())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

TEST(ModelBuildQueue, CancelDuringTheRunStillBuildsButTheRequestIsNotFinished)
{
    auto queue = AssetRequestQueue::Create(nullptr, nullptr, AssetRequestQueue::kDefaultWorkerCount);
    ASSERT_TRUE(queue);
    Gate gate(1);
    SharedPtr<Model> target = MakePooledModel();
    SharedPtr<ModelBuildInput> input = CubeAndArm(target);
    auto request = MakeHeapShared<BuildRequest>(input, &gate);
    queue->Push(request);
    queue->Update();
    ASSERT_TRUE(gate.WaitForAll());
    // The job holds the input's mutex: the cancel only marks the request.
    request->Cancel();
    EXPECT_TRUE(request->IsCancelled());
    EXPECT_TRUE(input->target);
    gate.Open();
    ASSERT_TRUE(UpdateUntil(*queue, [&] { return request->State() == AssetRequestState::JobDone || queue->Count() == 0; }));
    ASSERT_TRUE(UpdateUntil(*queue, [&] { return queue->Count() == 0; }));
    queue.reset();
    // The job built and published the model, but the cancelled request took nothing from it.
    ASSERT_TRUE(request->job->Output());
    EXPECT_EQ(target->meshParts.Size(), 2u);
    EXPECT_FALSE(request->Result());
}

TEST(ModelBuildQueue, CancelBeforeTheRunLeavesTheTargetEmpty)
{
    auto queue = AssetRequestQueue::Create(nullptr, nullptr, AssetRequestQueue::kDefaultWorkerCount);
    ASSERT_TRUE(queue);
    SharedPtr<Model> target = MakePooledModel();
    SharedPtr<ModelBuildInput> input = CubeAndArm(target);
    auto request = MakeHeapShared<BuildRequest>(input, nullptr);
    queue->Push(request);
    request->Cancel();
    EXPECT_FALSE(input->target);
    ASSERT_TRUE(UpdateUntil(*queue, [&] { return queue->Count() == 0; }));
    queue.reset();
    EXPECT_TRUE(target->meshParts.IsEmpty());
    EXPECT_FALSE(request->Result());
    // A job that starts after the cancel finds no target and publishes nothing.
    ModelBuildJob late(input);
    EXPECT_EQ(late.Execute(nullptr), ArchiveStatus::Ready);
    EXPECT_FALSE(late.Output());
}

TEST(ModelBuildQueue, SixBuildsAtOnceShareThePools)
{
    constexpr int32_t kBuilds = AssetRequestQueue::kDefaultWorkerCount;
    const int32_t meshBefore = MeshPartPool::Count();
    const int32_t resultsBefore = ModelBuildResultPool::Count();
    {
        auto queue = AssetRequestQueue::Create(nullptr, nullptr, kBuilds);
        ASSERT_TRUE(queue);
        Gate gate(kBuilds);
        std::vector<SharedPtr<BuildRequest>> requests;
        std::vector<SharedPtr<Model>> targets;
        for (int32_t i = 0; i < kBuilds; ++i) {
            targets.push_back(MakePooledModel());
            SharedPtr<ModelBuildInput> input = CubeAndArm(targets.back());
            input->modelId = 100 + i;
            requests.push_back(MakeHeapShared<BuildRequest>(input, &gate));
            queue->Push(requests.back());
        }
        queue->Update();
        // All six are inside their builds at the same moment.
        ASSERT_TRUE(gate.WaitForAll());
        gate.Open();
        ASSERT_TRUE(UpdateUntil(*queue, [&] { return queue->Count() == 0; }));
        queue.reset();
        for (int32_t i = 0; i < kBuilds; ++i) {
            ASSERT_EQ(requests[size_t(i)]->Failure(), AssetFailure::None);
            auto* result = static_cast<ModelBuildResult*>(requests[size_t(i)]->Result().Get());
            ASSERT_NE(result, nullptr);
            const Model& model = *result->model;
            EXPECT_EQ(&model, targets[size_t(i)].Get());
            ASSERT_EQ(model.meshParts.Size(), 2u);
            EXPECT_EQ(model.meshParts[1]->geometry->positions.Size(), 52u);
            for (const MeshPartRef& meshPart : model.meshParts)
                EXPECT_EQ(meshPart->drawRanges[0].modelId, 100 + i);
        }
    }
    EXPECT_EQ(MeshPartPool::Count(), meshBefore);
    EXPECT_EQ(ModelBuildResultPool::Count(), resultsBefore);
}


// ----------------------------------------------------------------------------------------------
// The cube and the arm halves composed on the six workers, compared with the independent model
// of the build job (tools/world/model_build.py) value by value.

const Json::Value& BuildCases()
{
    static const Json::Value root = [] {
        Json::Value value;
        std::ifstream in(std::string(KILN_MODEL_BUILD) + "/model-build.json");
        in >> value;
        return value;
    }();
    return root;
}

std::vector<uint8_t> ReadComponent(const std::string& name)
{
    std::ifstream in(std::string(KILN_MODEL_BUILD) + "/files/" + name + ".bin", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <typename T>
Vector<T> VectorOf(const Json::Value& list)
{
    Vector<T> out;
    for (const Json::Value& v : list)
        out.PushBack(T(v.isDouble() ? v.asDouble() : double(v.asInt64())));
    return out;
}

template <typename T>
Vector<Vector<T>> ListsOf(const Json::Value& lists)
{
    Vector<Vector<T>> out;
    for (const Json::Value& list : lists)
        out.PushBack(VectorOf<T>(list));
    return out;
}

SlotReplacementSet SlotsOf(const Json::Value& slots)
{
    SlotReplacementSet set;
    set.choices = VectorOf<uint8_t>(slots["choices"]);
    set.base = ListsOf<uint16_t>(slots["base"]);
    for (const Json::Value& perSlot : slots["variants"])
        set.variants.PushBack(ListsOf<uint16_t>(perSlot));
    return set;
}

SharedPtr<ModelBuildInput> InputOfCase(const Json::Value& c)
{
    ByteBufferList files;
    for (const Json::Value& name : c["components"]) {
        const std::vector<uint8_t> bytes = ReadComponent(name.asString());
        files.Append(bytes.data(), bytes.size());
    }
    SharedPtr<ModelBuildInput> input = MakeModelBuildInput(std::move(files), 0, uint8_t(c["level"].asUInt()), MakePooledModel());
    const Json::Value& p = c["params"];
    input->modelId = c["model_id"].asInt();
    input->componentScales = VectorOf<float>(p["component_scales"]);
    input->componentRotations = ListsOf<float>(p["component_rotations"]);
    input->componentTranslations = ListsOf<float>(p["component_translations"]);
    input->componentRecolourPairs = ListsOf<int32_t>(p["component_recolour_pairs"]);
    input->componentRetexturePairs = ListsOf<int32_t>(p["component_retexture_pairs"]);
    input->componentOffsets = ListsOf<float>(p["component_offsets"]);
    for (int k = 0; k < 3; ++k) {
        if (p.isMember("scale"))
            input->scale[k] = p["scale"][k].asFloat();
        if (p.isMember("result_translation"))
            input->resultTranslation[k] = p["result_translation"][k].asFloat();
    }
    input->mirror = uint8_t(p["mirror"].asUInt());
    input->coloursOverridden = uint8_t(p["colours_overridden"].asUInt());
    input->recolourFrom = VectorOf<uint16_t>(p["recolour_from"]);
    input->recolourTo = VectorOf<uint16_t>(p["recolour_to"]);
    input->recolourGuard = VectorOf<uint8_t>(p["recolour_guard"]);
    input->retextureFrom = VectorOf<uint16_t>(p["retexture_from"]);
    input->retextureTo = VectorOf<uint16_t>(p["retexture_to"]);
    if (p.isMember("colour_slots"))
        input->colourSlots = SlotsOf(p["colour_slots"]);
    if (p.isMember("material_slots"))
        input->materialSlots = SlotsOf(p["material_slots"]);
    if (p.isMember("tint")) {
        input->tintHue = int8_t(p["tint"][0].asInt());
        input->tintSaturation = int8_t(p["tint"][1].asInt());
        input->tintLightness = int8_t(p["tint"][2].asInt());
        input->tintAmount = uint8_t(p["tint"][3].asUInt());
    }
    input->lightnessFactor = uint16_t(p["lightness"].asUInt());
    return input;
}

void ExpectBuiltPart(const MeshPart& part, const Json::Value& e, bool levelTwo, const std::string& what)
{
    const MeshGeometry& g = *part.geometry;
    ASSERT_EQ(part.drawRanges.Size(), 1u) << what;
    const DrawRange& range = part.drawRanges[0];
    EXPECT_EQ(range.sortKey, e["sort_key"].asUInt()) << what;
    EXPECT_EQ(range.materialId, e["material_id"].asInt()) << what;
    EXPECT_EQ(range.modelId, e["model_id"].asInt()) << what;
    EXPECT_EQ(range.greyLevel, e["grey_level"].asInt()) << what;
    const Json::Value& positions = e["positions"];
    ASSERT_EQ(g.positions.Size(), positions.size()) << what;
    ASSERT_EQ(g.attributes.Size(), positions.size()) << what;
    for (Json::ArrayIndex v = 0; v < positions.size(); ++v) {
        const std::string at = what + " vertex " + std::to_string(v);
        ExpectSameFloat(g.positions[v].x, positions[v][0], at + " x");
        ExpectSameFloat(g.positions[v].y, positions[v][1], at + " y");
        ExpectSameFloat(g.positions[v].z, positions[v][2], at + " z");
        EXPECT_EQ(g.positions[v].boneSlot, positions[v][3].asUInt()) << at;
        for (Json::ArrayIndex k = 0; k < 3; ++k)
            EXPECT_EQ(g.attributes[v].normal[k], e["normals"][v][k].asInt()) << at << " normal " << k;
        for (Json::ArrayIndex k = 0; k < 4; ++k)
            EXPECT_EQ(g.attributes[v].tangent[k], e["tangents"][v][k].asInt()) << at << " tangent " << k;
    }
    for (Json::ArrayIndex k = 0; k < kMeshLevelCount; ++k)
        ExpectList(g.indexLists[k], e["index_lists"][k], what + " index list " + std::to_string(k));
    ExpectList(g.faceColours, e["face_colours"], what + " face colours");
    ExpectList(g.faceAlphas, e["face_alphas"], what + " face alphas");
    ExpectMap(g.boneMap, e["bone_map"], what + " bone map");
    if (!levelTwo)
        return;
    ExpectVertexLists(g.boneVertexLists, e["bone_vertex_lists"], what + " bone lists");
    const uint32_t* rgb = HslToRgbTable();
    ASSERT_NE(rgb, nullptr);
    const Json::Value& corners = e["vertex_colours"];
    for (Json::ArrayIndex v = 0; v < corners.size(); ++v) {
        if (corners[v].isNull())
            continue;
        const uint32_t c = rgb[corners[v][0].asUInt()];
        const VertexAttributes& a = g.attributes[v];
        EXPECT_EQ(a.colour[0], (c >> 16) & 255) << what << " vertex " << v;
        EXPECT_EQ(a.colour[1], (c >> 8) & 255) << what << " vertex " << v;
        EXPECT_EQ(a.colour[2], c & 255) << what << " vertex " << v;
        EXPECT_EQ(a.colour[3], corners[v][1].asUInt()) << what << " vertex " << v;
    }
}

TEST(ModelBuildWorld, CubeAndArmHalvesEqualTheIndependentModel)
{
    // The table the finishing step reads, made once before the workers start.
    ASSERT_NE(BuildHslToRgbTable(0.7f), nullptr);
    auto queue = AssetRequestQueue::Create(nullptr, nullptr, AssetRequestQueue::kDefaultWorkerCount);
    ASSERT_TRUE(queue);
    const Json::Value& cases = BuildCases()["cases"];
    ASSERT_EQ(cases.size(), 2u);
    std::vector<SharedPtr<BuildRequest>> requests;
    std::vector<SharedPtr<ModelBuildInput>> inputs;
    for (const Json::Value& c : cases) {
        inputs.push_back(InputOfCase(c));
        requests.push_back(MakeHeapShared<BuildRequest>(inputs.back(), nullptr));
        queue->Push(requests.back());
    }
    ASSERT_TRUE(UpdateUntil(*queue, [&] { return queue->Count() == 0; }));
    queue.reset();
    for (size_t i = 0; i < requests.size(); ++i) {
        const Json::Value& c = cases[Json::ArrayIndex(i)];
        const std::string name = c["name"].asString();
        ASSERT_EQ(requests[i]->Failure(), AssetFailure::None) << name;
        const Model& model = *inputs[i]->target;
        const bool levelTwo = c["level"].asUInt() >= 2;
        EXPECT_EQ(model.state, levelTwo ? ModelState::MaterialsApplied : ModelState::Decoded) << name;
        EXPECT_EQ(model.modelId, c["model_id"].asInt()) << name;
        const Json::Value& parts = c["parts"];
        ASSERT_EQ(model.meshParts.Size(), parts.size()) << name;
        for (Json::ArrayIndex k = 0; k < parts.size(); ++k)
            ExpectBuiltPart(*model.meshParts[k], parts[k], levelTwo, name + " part " + std::to_string(k));
    }
}

} // namespace
} // namespace hvn::test
