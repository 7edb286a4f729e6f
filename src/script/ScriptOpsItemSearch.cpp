// Searching the item definitions by a part of their name.

#include "definitions/ItemDefinition.h"
#include "script/ItemNameSearch.h"
#include "script/ScriptDefinitionFetch.h"
#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptOpSupport.h"

namespace hvn {

using script_op::PopInts;
using script_op::PushIntResult;

namespace {

constexpr uint32_t kSearchItemType = 10;

// Pops the query text and the filter (on the int stack) and fills the runner's item search
// results with the matching items in name order; pushes their number, or -1 (results empty) when
// more than 250 match. Without a ready registry nothing matches.
const ScriptStatus* SearchItemNames(KilnApp*, ScriptVMState& state)
{
    int32_t filter[1];
    if (!PopInts(state, filter))
        return ScriptError::Raise();
    const TypedValue* slot = state.PopObject();
    if (slot == nullptr || state.runner == nullptr)
        return ScriptError::Raise();
    const String query = slot->value.TypeId() == AnyValue::TypeIdString() ? slot->value.AsString() : String();
    ItemNameSearch search(std::string_view(query.CStr(), query.Length()), filter[0], state.runner->ItemSearch());
    const ConfigDefinitions* registry = ReadyDefinitions(state);
    const auto* items = registry != nullptr
        ? dynamic_cast<const TypedDefinitionManager<ItemDefinition>*>(registry->Manager(kSearchItemType))
        : nullptr;
    if (items != nullptr) {
        const SharedRef<ItemDefinition>* empty = &EmptyDefinitionRef<ItemDefinition>();
        const uint32_t count = items->EntryCount();
        for (uint32_t id = 0; id < count; ++id) {
            ArchiveStatus status = ArchiveStatus::NotFound;
            const SharedRef<ItemDefinition>* item = items->Get(int32_t(id), &status);
            if (status != ArchiveStatus::Ready || item == nullptr || !*item || item->Get() == empty->Get())
                continue;
            if (!search.Offer(*item))
                break;
        }
    }
    return PushIntResult(state, search.Finish());
}

constexpr ScriptOp::OpBinding kItemSearchBindings[] = {
    { 835, SearchItemNames },
};

} // namespace

void ScriptOp::RegisterItemSearchOps(ScriptOpTable::Table& table)
{
    BindOps(table, kItemSearchBindings);
}

} // namespace hvn
