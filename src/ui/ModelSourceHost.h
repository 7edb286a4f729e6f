#pragma once

#include "archive/ArchiveStatus.h"
#include "core/SharedPtr.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace hvn {

class AnimationSource;
class AssetHandle;
class MaterialTable;
class Model;
class ModelComponent;
class ModelCustomisation;
class TextureManager;

// One entry of the request list a character's variant build is asked with: a value and its
// companion (-1 from the components).
struct ModelVariantRequest {
    int32_t value = 0;
    int32_t companion = -1;

    friend bool operator==(const ModelVariantRequest&, const ModelVariantRequest&) = default;
};

// Where a model component's model comes from: the switch for model rendering, the item and
// definition model requesters, the models archive and the keyed record table. The application
// answers from its registries and requesters; tests answer from fixtures.
//
// Main thread only.
class ModelSourceHost {
public:
    virtual ~ModelSourceHost() = default;

    // False: components draw the model they have installed and resolve nothing.
    [[nodiscard]] virtual bool IsModelRenderingEnabled() = 0;
    // The model of the item's count variant for `count` into `handle` (built with the shown
    // character's model resource set when `characterSet`), `variantId` the variant's id. Ready
    // once the request has answered; the handle may still be loading.
    [[nodiscard]] virtual ArchiveStatus RequestItemModel(int32_t itemId, int32_t count, bool characterSet,
                                                         AssetHandle& handle, int32_t& variantId) = 0;
    // The component's model file (file 0 of group model id of the models archive), decoded, its
    // recolour and retexture pairs applied, its lightness halved, its materials bound and
    // finalised: Pending while the file loads, NotFound when there is none.
    [[nodiscard]] virtual ArchiveStatus BuildModelFile(const ModelComponent& component, SharedPtr<Model>& out) = 0;
    // The primary (or secondary) model list of a transformable definition, with the component's
    // customisation when it has one.
    [[nodiscard]] virtual ArchiveStatus RequestDefinitionModel(int32_t definitionId, bool secondaryList,
                                                               const ModelCustomisation* customisation,
                                                               AssetHandle& handle) = 0;
    // Whether the keyed record table has an entry for (key, 0).
    [[nodiscard]] virtual bool HasKeyedRecord(int32_t key) = 0;
    // The character of a character index (-1 the local player, 0 and above a slot of the entity
    // table, below -1 an extra character, never made by the lookup) and its name; `ownIndex` is
    // set when the index is the local player's own. False when there is none.
    [[nodiscard]] virtual bool FindCharacter(int32_t index, std::string& name, bool& ownIndex) = 0;
    // The appearance model of the character of a character index (its model resource set's
    // build) into `handle`: Ready once built (the handle may still be loading), Pending while it
    // is built, NotFound when there is no such character or it has no model resource set.
    [[nodiscard]] virtual ArchiveStatus RequestCharacterModel(int32_t index, AssetHandle& handle) = 0;
    // The character's appearance built through its model resource set's variant builder for
    // `requests` (empty: the plain variant) into `handle`, answered as RequestCharacterModel.
    // What a request changes in the build is the set's own; a source whose sets build no
    // variants of their own answers with the appearance's build.
    [[nodiscard]] virtual ArchiveStatus RequestCharacterVariant(int32_t index,
                                                                std::span<const ModelVariantRequest> requests,
                                                                AssetHandle& handle)
    {
        (void)requests;
        return RequestCharacterModel(index, handle);
    }
    // Lays the two animation passes of a character index's model resource set, pass 1 with
    // `first`, then pass 0 with `second`: -1 resets that pass, 0 or more binds the value where
    // the set has a slot for the pass. The set is the character's own, so its figure in the
    // world wears the same. Answers whether the set changed; false without such a character.
    virtual bool BindCharacterPasses(int32_t /*index*/, int32_t /*first*/, int32_t /*second*/) { return false; }
    // The animation definitions and built frames components play; null while there are none,
    // and then models are shown without their animations.
    [[nodiscard]] virtual AnimationSource* Animations() { return nullptr; }
};

namespace ModelSource {
// The application clock (the global frame clock) in animation ticks of 20 ms: what components
// step their animations by.
[[nodiscard]] int32_t AnimationTickNow();
// The hash a component keeps of the name of the character it was set up for: h = 31 h + byte,
// the bytes taken as signed, from 0, wrapping in 32 bits.
[[nodiscard]] int32_t NameHash(std::string_view name);
// A component's model file (its model id's file bytes) as the component shows it: decoded, the
// component's recolour and retexture pairs applied, every colour at half its lightness, given its
// materials and finalised, on the calling (main) thread with a current GL context. NotFound, with
// `out` untouched, for a file that does not decode or finalise.
[[nodiscard]] ArchiveStatus BuildComponentModel(const ModelComponent& component, const uint8_t* bytes, size_t size,
                                                const MaterialTable& materials, TextureManager* textures,
                                                SharedPtr<Model>& out);
} // namespace ModelSource

} // namespace hvn
