#pragma once

#include "core/SharedPtr.h"
#include "renderer/items/ModelPartDraws.h"
#include "renderer/items/RenderSortKeys.h"
#include "renderer/passes/SceneRenderer.h"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

namespace hvn {

struct DeviceCapabilities;
class MeshPart;
class MeshPartRenderItem;
class Model;
struct Matrix44;
class RenderItemLists;
class RenderView;
class TextureManager;
struct Vector4f;

// One level-of-detail slot's rule: distance levels start at distanceStart and grow by
// distanceRatio; size levels fall from sizeStart by sizeRatio; the two are blended by weight and
// the result moved by bias.
struct LevelOfDetailRule {
    float distanceStart;
    float distanceRatio;
    float sizeStart;
    float sizeRatio;
    bool invert;
    float weight;
    int32_t bias;
};

// Slot 0 serves the geometry, forward, highlight and query passes, slot 1 the point-light shadow
// pass, slot 2 the reflection pass.
inline constexpr std::array<LevelOfDetailRule, 3> kLevelOfDetailRules {{
    {5000.0f, 1.7f, 0.115f, 3.5f, true, 0.0f, -2},
    {12000.0f, 2.2f, 0.009f, 4.0f, false, 0.15f, 1},
    {50000.0f, 1.0f, 0.009f, 4.0f, false, 0.5f, 2},
}};

// The level one slot draws for a part whose box starts at view depth nearDepth, whose bounding
// volume has radius `radius` and projects to projectedSizeSquared, with levels 0 .. highest.
[[nodiscard]] int32_t LevelOfDetailFor(const LevelOfDetailRule& rule, float nearDepth, float radius,
                                       float projectedSizeSquared, int32_t highest);

// The squared radius, in normalised device units, of a sphere seen through the view and
// projection; infinity for a sphere at or behind the eye.
[[nodiscard]] float ProjectedSizeSquared(const Vector4f& centre, float radius, const Matrix44& view,
                                         const Matrix44& projection);

// The bucket of a mesh part: 2 when drawn see-through, 5 for a glowing part in a refracting view,
// else the blend mode's number. Blend modes come from model files: one above 2 files as opaque.
[[nodiscard]] uint32_t MeshPartBucket(bool seeThrough, bool refractiveGlow, uint8_t blendMode);

// Whether the map square under world position (x, z) has a point-light grid with a texture.
// Positions outside the square grid (NaN, or too large for a square number) have none.
[[nodiscard]] bool HasPointLightGridAt(float x, float z);

// What filing a model's items reads beyond the view: the key services (no cache: slots are not
// prepared and keys carry the programs the slots hold), the query distance (negative: no limit),
// the HDR flag of the current view record, and the reach of the effects whose parts switch with
// distance.
struct ModelSubmitSettings {
    SortKeyServices services;
    float queryDistance = -1.0f;
    bool hdrScaleView = false;
    float sunShadowDistance = std::numeric_limits<float>::infinity();
    float pointShadowDistance = std::numeric_limits<float>::infinity();
    float fogDistance = std::numeric_limits<float>::infinity();
    // False when the volumetric scattering effect declines the view.
    bool volumetricAllowed = true;
    // Where a part's extra texture is fetched from (null: never fetched) and the source flags
    // it is asked for with (ExtraTextureFlags).
    TextureManager* extraTextures = nullptr;
    uint32_t extraTextureFlags = 0;
};

// The source flags of a part's extra texture for the device: a DXT1 source where the device
// decodes S3TC, else a KTX source where it decodes ETC2, else uncompressed RGBA; each marked sRGB
// where the device samples sRGB textures.
[[nodiscard]] uint32_t ExtraTextureFlags(const DeviceCapabilities& caps);

// Files one mesh part's items for every pass of the view (see ModelSubmission.cpp). The part
// index orders parts of one layer and picks the part's occlusion query. Main thread.
void SubmitMeshPartPasses(MeshPart& part, RenderItemLists& lists, const ModelSubmitSettings& settings,
                          const RenderView& view, const ShaderEffectSet& effects, uint8_t partIndex,
                          std::span<const Matrix44> instances = {});

// Files the model's items for the view: its quad parts, its occlusion queries (made anew when the
// model has more mesh parts than queries), then its mesh parts. Every item takes `hidden`, the
// model's item filter (an object group's items left out or highlighted by their group id), and
// `instances`, the transforms the model is drawn with once each (none from the scene renderer:
// the model draws once); both must stay where they are until the lists are drawn. Main thread.
void SubmitModelToRenderLists(Model& model, RenderItemLists& lists, const ModelSubmitSettings& settings,
                              const RenderView& view, const ShaderEffectSet& effects,
                              const HiddenGroupList& hidden = std::nullopt,
                              std::span<const Matrix44> instances = {});

// What filing one model into one view left behind, so that the next frame can file the same
// entries again where nothing the filing reads has changed. It keeps the inputs of the last
// filing by value: the view's camera, frustum and passes, the view's effects, the settings, the
// lists' sort modes, the model's draw parameters, box, highlight and queries, the item filter
// and instances, the point-light grid answer under the model, and for every mesh part the part's
// own state (flags, traits, geometry box and counts, levels of detail, the slots of the view's
// passes). A part files its kept entries again only when all of these equal what they were and
// its last filing left its own state as it found it, so the entries are the ones a filing would
// make; any other part is filed anew and its entries kept in place of the old ones. A filing
// whose shared inputs changed in the frame before as well (a moving camera) keeps nothing, so
// keeping starts again with the first frame that repeats the one before it. Each kept entry
// holds its item, so the items outlive the lists' release (and a cache holds a model's items
// between frames). Main thread, like the filing.
class ModelFilingCache {
public:
    // The passes a view may run for its filing to be kept; a view of more is filed anew.
    static constexpr size_t kMaxPasses = 8;

    ModelFilingCache();
    ~ModelFilingCache();
    ModelFilingCache(const ModelFilingCache&) = delete;
    ModelFilingCache& operator=(const ModelFilingCache&) = delete;

    // Forgets the kept filing (and the counts below) and releases the items it held.
    void Clear();

    // Parts of the last filing that filed kept entries and parts that were filed anew.
    [[nodiscard]] size_t KeptParts() const { return m_keptParts; }
    [[nodiscard]] size_t RebuiltParts() const { return m_rebuiltParts; }

    // One kept entry: its key, item (held), and cell of the lists (pass row x 10 + bucket).
    struct Entry {
        RenderSortKey key = 0;
        MeshPartRenderItem* item = nullptr;
        uint8_t cell = 0;
    };
    // The state of one pass slot of a part as the filing read and left it.
    struct Slot {
        ShaderEffectSet allowed;
        ShaderEffectSet active;
        const void* entry = nullptr;
    };
    // A part's own inputs, compared byte for byte (every instance starts zeroed, padding too).
    struct PartInputs;
    // The inputs that every part of the model reads, compared byte for byte.
    struct FrameInputs;
    struct PartRecord;

private:
    friend struct ModelFilingAccess;
    void ReleaseEntries(size_t part);

    std::vector<PartRecord> m_parts;
    std::vector<Slot> m_slots;
    std::vector<Entry> m_entries;
    std::unique_ptr<FrameInputs> m_frame;
    bool m_frameValid = false;
    // The last filing found the shared inputs changed.
    bool m_frameChanged = false;
    size_t m_slotsPerPart = 0;
    size_t m_entriesPerPart = 0;
    size_t m_keptParts = 0;
    size_t m_rebuiltParts = 0;
};

// SubmitModelToRenderLists keeping its filing in `cache` between frames: the lists get exactly
// the entries, in the same order, and the model its parts' state, that the filing without a
// cache gives, but parts whose inputs did not change file their kept entries. The cache must be
// used with this model only while it lives; a cache used for another model or view is filed
// anew. The hidden groups and the instances are compared by where they are and how many, not
// by what they hold: a caller that rewrites them in place clears the cache first. Main thread.
void SubmitModelToRenderLists(Model& model, RenderItemLists& lists, const ModelSubmitSettings& settings,
                              const RenderView& view, const ShaderEffectSet& effects, ModelFilingCache& cache,
                              const HiddenGroupList& hidden = std::nullopt,
                              std::span<const Matrix44> instances = {});

// A model as the scene renderer's groups hold it; its state follows the model's before each
// collection is read, so refresh it with SyncState once per frame.
class ModelSubmission final : public SubmittableModel {
public:
    explicit ModelSubmission(SharedPtr<Model> model);
    void SyncState();
    void SubmitToRenderLists(RenderItemLists& lists, Renderer* renderer, const RenderView& view,
                             const ShaderEffectSet& effects, const void* extra) override;
    // The filing kept for the view; null when none is.
    [[nodiscard]] const ModelFilingCache* KeptFiling(const RenderView& view) const;

    SharedPtr<Model> model;
    ModelSubmitSettings settings;

private:
    // One kept filing per view the model was last filed into, the oldest replaced first (a view
    // filed for the first time keeps nothing until its next filing).
    static constexpr size_t kKeptViews = 2;
    struct ViewFiling {
        const RenderView* view = nullptr;
        ModelFilingCache cache;
    };
    std::array<ViewFiling, kKeptViews> m_filings;
    size_t m_nextFiling = 0;
};

} // namespace hvn
