#pragma once

#include "core/String.h"
#include "definitions/ItemDefinition.h"
#include "definitions/TypedDefinitionManager.h"

#include <array>
#include <cstdint>
#include <set>

namespace hvn {

class ParamDefinition;

// The built-in option texts of items, per language.
enum class ItemText : uint8_t { Take, Examine, Drop, Discard, Combine };

// The manager of items (type 10): the per-language default option texts every new item copies,
// the world flag, and the finish step that builds items from their templates.
//
// Main thread only.
class ItemDefinitionManager final : public TypedDefinitionManager<ItemDefinition> {
public:
    // `params` (may be null) serves the parameter definitions consulted when world-only
    // parameters are stripped.
    ItemDefinitionManager(DefinitionCacheKind kind, RecordSource* source, ArchiveHandle* archive,
                          const DefinitionTypeDescriptor* descriptor, uint32_t capacity, const uint32_t* language,
                          TypedDefinitionManager<ParamDefinition>* params = nullptr);

    // The text in the language (0 English, 1 German, 2 French, 3 Portuguese, 6 Spanish; empty
    // for any other).
    [[nodiscard]] static const char* Text(ItemText text, uint32_t language);

    [[nodiscard]] const std::array<String, ItemDefinition::kGroundOptions>& DefaultGroundOptions() const
    {
        return m_groundOptions;
    }
    [[nodiscard]] const std::array<String, ItemDefinition::kInventoryOptions>& DefaultInventoryOptions() const
    {
        return m_inventoryOptions;
    }

    [[nodiscard]] bool WorldFlag() const { return m_worldFlag; }
    // A change drops every cached item: their stripped state depends on the flag.
    void SetWorldFlag(bool on);

    // The finish step: applies the template pairs in the order 0, 3, 1, 2, then strips a
    // world-only item when the world flag is off. Pending while a template or base is not
    // available yet; NotFound when one does not exist or the templates cycle back to an item
    // being finished.
    [[nodiscard]] ArchiveStatus OnLoaded(SharedRef<ItemDefinition>& definition) override;

private:
    [[nodiscard]] ArchiveStatus ApplyPair(ItemDefinition& item, int pair, int mode, const String& text);
    void RemoveWorldOnlyParams(ItemDefinition& item);

    std::array<String, ItemDefinition::kGroundOptions> m_groundOptions;
    std::array<String, ItemDefinition::kInventoryOptions> m_inventoryOptions;
    TypedDefinitionManager<ParamDefinition>* m_params = nullptr;
    bool m_worldFlag = false;
    // Ids whose finish step is running: a template chain that reaches one of them cycles.
    std::set<int32_t> m_finishing;
};

} // namespace hvn
