#pragma once

#include "archive/ArchiveStatus.h"
#include "core/SharedPtr.h"
#include "core/Vector.h"
#include "models/requests/ModelRequest.h"

#include <cstdint>
#include <functional>
#include <span>

namespace hvn {

struct ArchiveHandle;
class ArchiveStore;
class AssetRequestQueue;
class ConfigDefinitions;
class DirectModelDefinition;
class ItemDefinition;
class Model;
class SceneryDefinition;
class SimpleModelDefinition;
class TransformableDefinition;
struct ResourceSet;

// Where the requesters find model files: one group per model id, the file being its file 0.
class ModelFileSource {
public:
    virtual ~ModelFileSource() = default;
    // Asks for the model's group: Ready when it is there, Pending while it comes, NotFound when
    // the archive lacks it.
    [[nodiscard]] virtual ArchiveStatus RequestModel(int32_t modelId) = 0;
    // Appends a copy of the model file's bytes when Ready.
    [[nodiscard]] virtual ArchiveStatus FetchModel(int32_t modelId, ByteBufferList& out) = 0;
};

// The models archive of the archive store (urgent group requests, class 0).
class ArchiveModelFiles final : public ModelFileSource {
public:
    ArchiveModelFiles(ArchiveStore& store, ArchiveHandle& archive) : m_store(store), m_archive(archive) {}
    [[nodiscard]] ArchiveStatus RequestModel(int32_t modelId) override;
    [[nodiscard]] ArchiveStatus FetchModel(int32_t modelId, ByteBufferList& out) override;

private:
    ArchiveStore& m_store;
    ArchiveHandle& m_archive;
};

// What every model requester works with: the renderer's side of model builds, the asset queue and
// the model files. Borrowed.
struct ModelRequestContext {
    const ModelRenderContext* renderer = nullptr;
    AssetRequestQueue* queue = nullptr;
    ModelFileSource* files = nullptr;
};

// A variant of a transformable chosen by the caller: its number (part of the cache key), and
// when it has them its own model list and recolour and retexture targets.
struct TransformVariant {
    int32_t number = 0;
    Vector<int32_t> modelIds;
    Vector<uint16_t> recolourTargets;
    Vector<uint16_t> retextureTargets;
};

// What a placing caller lays over a scenery definition: a model list and recolour and retexture
// targets that replace the definition's (each only when not empty).
struct SceneryModelOverride {
    Vector<int32_t> modelIds;
    Vector<uint16_t> recolourTargets;
    Vector<uint16_t> retextureTargets;
};

// An appearance holder that keeps item models of its own: its cache and pending list, and the
// two customisation sets of its appearance.
struct ItemModelOwner {
    ResourceSet* resources = nullptr;
    SlotReplacementSet colourSlots;
    SlotReplacementSet materialSlots;
};

// The model requesters of definitions. Each answers at once: Ready with the model in the handle
// (or a handle that becomes ready), Pending while it is built (ask again), NotFound when it cannot
// exist. Built models are cached in the type's resource set under the definition id (transformable
// definitions: id | variant << 16); the builds under way are kept beside the cache so that a key
// is built once. Main thread.
namespace DefinitionModels {

inline constexpr int32_t kSimplePriority = 16384;
inline constexpr int32_t kItemPriority = 4096;
inline constexpr int32_t kTransformablePriority = 4096;
inline constexpr int32_t kSceneryPriority = 8192;
inline constexpr uint8_t kDefinitionLevel = 4;
inline constexpr uint8_t kSceneryLevel = 3;

// The cache key of a transformable definition's variant.
[[nodiscard]] constexpr uint64_t TransformableKey(int32_t id, int32_t variant)
{
    return uint64_t(uint32_t(id) | (uint32_t(variant) << 16));
}
// The shape a scenery definition lists its model for: 4 to 8 and 24 read as 4, 11 as 10, 23 as 2.
[[nodiscard]] uint8_t NormaliseSceneryShape(uint8_t shape);
// Turns (x, y, z) by quarter turns: 1 gives (-z, y, x), 2 (-x, y, -z), 3 (z, y, -x).
void TurnOffset(uint8_t rotation, const float in[3], float out[3]);

[[nodiscard]] ArchiveStatus RequestSimpleModel(const SimpleModelDefinition& definition, ResourceSet& resources,
                                               const ModelRequestContext& context, AssetHandle& handle);
// `owner` (optional) keeps the model in its own cache and gives its customisation sets.
[[nodiscard]] ArchiveStatus RequestItemModel(const ItemDefinition& definition, ResourceSet& resources,
                                             const ModelRequestContext& context, AssetHandle& handle,
                                             ItemModelOwner* owner = nullptr);
// The model of an item as `amount` of it shows (a stack on the ground): the registry's
// definition of the id under the current type (items unless changed), its stack variant for the
// amount, and that variant's model, cached with the type's resources. Pending while the registry
// is not ready or the definition, the variant or the model is on its way; NotFound when there can
// be none.
[[nodiscard]] ArchiveStatus RequestItemModelForAmount(const ConfigDefinitions& registry,
                                                      const ModelRequestContext& context, int32_t itemId,
                                                      int32_t amount, AssetHandle& handle);
// Picks the definition a transformable stands for now (its variant table read through the
// player's variables); null while none can be picked.
using TransformResolver = std::function<const TransformableDefinition*(const TransformableDefinition&)>;
// The primary model list into `primary`, the secondary one (RequestAltModel) into `secondary`.
// A definition with a transform table asks the resolver and requests the resolved definition's
// model (Pending while there is none, and when no resolver is given).
[[nodiscard]] ArchiveStatus RequestTransformableModel(const TransformableDefinition& definition, ResourceSet& primary,
                                                      const ModelRequestContext& context, AssetHandle& handle,
                                                      const TransformVariant* variant,
                                                      const TransformResolver& resolve = {});
[[nodiscard]] ArchiveStatus RequestTransformableAltModel(const TransformableDefinition& definition,
                                                         ResourceSet& secondary, const ModelRequestContext& context,
                                                         AssetHandle& handle, const TransformVariant* variant,
                                                         const TransformResolver& resolve = {});
[[nodiscard]] ArchiveStatus BuildTransformableModel(bool primaryList, const TransformableDefinition& definition,
                                                    ResourceSet& resources, const ModelRequestContext& context,
                                                    AssetHandle& handle, std::span<const int32_t> modelIds,
                                                    const TransformVariant* variant);
// Placed scenery: no cache, the caller keeps the handle. `rotation` is 0 to 3.
[[nodiscard]] ArchiveStatus RequestSceneryModel(const SceneryDefinition& definition, const ModelRequestContext& context,
                                                AssetHandle& handle, uint8_t shape, uint8_t rotation,
                                                uint8_t placementValue, const SceneryModelOverride* override = nullptr);
// Built on the calling (main) thread with a current GL context: the cached model when there is
// one (status Ready); else, while model rendering is on, the model file's status, and when Ready
// the model decoded, edited, given its materials, finalised and cached. Empty unless Ready.
[[nodiscard]] SharedPtr<Model> GetDirectModel(const DirectModelDefinition& definition, ResourceSet& resources,
                                              const ModelRequestContext& context, ArchiveStatus& status);
// Fills an empty model in place from the file of its model id (its first source id), on the
// calling (main) thread with a current GL context: decoded, given its materials and finalised.
// NotFound while model rendering is off, for a model that is not empty, and for a file that does
// not decode; otherwise the file's status. Nothing of the model changes unless Ready.
[[nodiscard]] ArchiveStatus BuildEmptyModel(Model& model, const ModelRequestContext& context);

} // namespace DefinitionModels

} // namespace hvn
