#pragma once

#include "models/Model.h"
#include "models/MeshPart.h"
#include "models/QuadBatchPart.h"
#include "textures/TextureAtlas.h"

#include <cstdint>
#include <vector>

namespace hvn {

class MaterialTable;

// What a batch needs to decide whether materials share an atlas page: the geometry of the
// thread's packing atlas, the material table with the texture detail the requests are made at,
// and whether the device keeps the atlas's last row and column free. Without a table every
// material counts as one without textures.
struct BatchAtlasSettings {
    AtlasConfig config;
    const MaterialTable* materials = nullptr;
    int32_t textureDetail = 1;
    bool reserveAtlasEdge = false;
};

// The atlas requests of a part's materials under the settings (see AppendPartMaterialRequests);
// without a table one texture-less request per distinct material id. Any thread.
void AppendBatchMaterialRequests(std::vector<AtlasMaterialRequest>& out, const MeshPart& part,
                                 const BatchAtlasSettings& settings);
void AppendBatchMaterialRequests(std::vector<AtlasMaterialRequest>& out, const QuadBatchPart& part,
                                 const BatchAtlasSettings& settings);

// One part of a batch model and the source parts chosen to be merged into it, with the totals the
// merge will reach. Group i of a batch always describes part i of the batch model.
template <typename Part>
struct BatchGroup {
    Part* target = nullptr;
    LabelMode labelMode = LabelMode::Drop;
    // 16-bit indices and vertices of the target plus every accepted source part.
    uint32_t indexCount = 0;
    uint32_t vertexCount = 0;
    // Label table entries + 1 (slot 0 is "no label"), summed over the accepted parts; they stay 1
    // when labels are dropped. Mesh parts: A = vertex (bone) labels, B = face labels. Quad parts:
    // A = bone labels, B = labels, C = billboard labels.
    uint32_t labelCountA = 1;
    uint32_t labelCountB = 1;
    uint32_t labelCountC = 1;
    // The target itself when its model has an owner id, else the first accepted source part.
    const Part* firstContributing = nullptr;
    std::vector<const Part*> sources;
    // The atlas requests of the target's materials and of every accepted source's, in order:
    // what the merged part will have to fit into one atlas page.
    std::vector<AtlasMaterialRequest> materials;
};

using MeshBatchGroup = BatchGroup<MeshPart>;
using QuadBatchGroup = BatchGroup<QuadBatchPart>;

// Decides, part by part, which part of one combined model each part of many placed models will
// be merged into, so that every combined part stays within 16-bit indices and vertices, the
// label limits and one atlas page of materials. Does no geometry work: parts that fit nowhere are
// copied into the batch model as new parts; accepted parts stay owned by their models, which must
// outlive the merge. One batch per build request, on the thread running it.
class ModelBatch {
public:
    // The most labels of each kind a combined part may reach, slot 0 included.
    static constexpr uint32_t kMaxVertexLabels = 56;
    static constexpr uint32_t kMaxFaceLabels = 32;
    static constexpr uint32_t kMaxBillboardLabels = 10;
    static constexpr uint32_t kMaxIndices = 65535;
    static constexpr uint32_t kMaxVertices = 65536;
    // A material list up to this length may be decided by the estimate.
    static constexpr size_t kMaxEstimatedMaterials = TextureAtlas::kSettingsSlots - 1;

    ModelBatch(Model& model, LabelMode labelMode) : m_model(&model), m_labelMode(labelMode) {}

    // Adds a positioned source model: the build state, box, placement id and attachments join the
    // batch model's; every mesh and quad part goes to the first compatible group with room, else
    // a copy of it (with its own geometry) becomes a new part of the batch model. Uses the
    // calling thread's packing atlas (kind from the two models, border flag `altBorder`). A null
    // source is ignored.
    void AddModel(const Model* source, const BatchAtlasSettings& settings, bool altBorder);

    // Whether two parts may share a combined part, as far as their render settings go.
    [[nodiscard]] static bool Compatible(const MeshPart& target, const MeshPart& source);
    [[nodiscard]] static bool Compatible(const QuadBatchPart& target, const QuadBatchPart& source);

    [[nodiscard]] Model& BatchModel() const { return *m_model; }
    [[nodiscard]] LabelMode Labels() const { return m_labelMode; }
    [[nodiscard]] const std::vector<MeshBatchGroup>& MeshGroups() const { return m_meshGroups; }
    [[nodiscard]] const std::vector<QuadBatchGroup>& QuadGroups() const { return m_quadGroups; }

private:
    template <typename Part>
    BatchGroup<Part> MakeGroup(Part& target, const BatchAtlasSettings& settings) const;
    // Lists the source part in the first group that takes it, else copies it into a new part.
    template <typename Part, typename PartRef>
    void AddPart(const Part& source, Vector<PartRef>& parts, std::vector<BatchGroup<Part>>& groups,
                 TextureAtlas& atlas, const BatchAtlasSettings& settings);

    Model* m_model;
    LabelMode m_labelMode;
    std::vector<MeshBatchGroup> m_meshGroups;
    std::vector<QuadBatchGroup> m_quadGroups;
};

} // namespace hvn
