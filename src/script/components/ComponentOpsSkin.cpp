/*
 * Answers script queries about skins and turns packed colour values into table colours. The skin
 * ops resolve an id through the runner's interface store and raise a script error when no skin is
 * found, while SkinHasKey and SkinValue treat a missing key as an ordinary answer. SkinListSize
 * goes further and adds border edges to a list's width and height. HslToRgb needs no skin.
 */
#include "core/HslToRgbTable.h"
#include "script/ScriptRunner.h"
#include "script/components/ComponentOpSupport.h"
#include "script/components/ComponentOps.h"
#include "ui/InterfaceStore.h"
#include "ui/Skin.h"

#include <optional>
#include <string_view>

namespace hvn::ComponentOps {

using namespace component_op;

namespace {

// The skin of an id from the interface store's registry; null when there is none.
const Skin* FindSkin(const ScriptVMState& state, int32_t id, SharedPtr<Skin>& hold)
{
    InterfaceStore* store = state.runner != nullptr ? state.runner->Interfaces() : nullptr;
    const SkinRegistry* skins = store != nullptr ? store->Skins() : nullptr;
    if (skins == nullptr)
        return nullptr;
    // The raw pointer returned is kept alive by hold, so the caller must keep hold for as long as
    // it uses the skin.
    hold = skins->Get(id);
    return hold.Get();
}

// A value that is not a string is looked up like empty text. The view copies no characters, so it
// must be used while the string lives; the callers hash it at once.
std::string_view SkinTextOf(const TypedValue& value)
{
    if (value.value.TypeId() != AnyValue::TypeIdString())
        return {};
    const String& text = value.value.AsString();
    return { text.Begin(), text.Length() };
}

// A key's byte in `skin`, with or without the parent chain.
std::optional<uint8_t> ByteIn(const Skin& skin, int32_t key, bool followParent) { return skin.Byte(key, followParent); }

} // namespace

const ScriptStatus* SkinHasKey(KilnApp*, ScriptVMState& state)
{
    int32_t id[1];
    const TypedValue* key = nullptr;
    if (!PopInts(state, id) || (key = state.PopObject()) == nullptr)
        return ScriptError::Raise();
    SharedPtr<Skin> hold;
    const Skin* skin = FindSkin(state, id[0], hold);
    if (skin == nullptr)
        return ScriptError::Raise();
    // The pointer tells a missing key from a stored 0, so a key holding 0 still answers 1.
    const Skin::Found found = skin->Find(uint32_t(SkinKeyHash(SkinTextOf(*key))), true);
    return PushIntResult(state, found.value != nullptr ? 1 : 0);
}

const ScriptStatus* SkinValue(KilnApp*, ScriptVMState& state)
{
    // Deepest first: the skin id, then the default.
    int32_t v[2];
    const TypedValue* key = nullptr;
    if (!PopInts(state, v) || (key = state.PopObject()) == nullptr)
        return ScriptError::Raise();
    SharedPtr<Skin> hold;
    const Skin* skin = FindSkin(state, v[0], hold);
    if (skin == nullptr)
        return ScriptError::Raise();
    const Skin::Found found = skin->Find(uint32_t(SkinKeyHash(SkinTextOf(*key))), true);
    // The script's default replaces only a missing key; a stored 0 is returned as 0.
    return PushIntResult(state, found.value != nullptr ? *found.value : v[1]);
}

const ScriptStatus* SkinListSize(KilnApp*, ScriptVMState& state)
{
    // Deepest first: width, entry count, skin id.
    int32_t v[3];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const int32_t width = v[0];
    const int32_t count = v[1];
    SharedPtr<Skin> hold;
    const Skin* skin = FindSkin(state, v[2], hold);
    if (skin == nullptr)
        return ScriptError::Raise();
    // Presence is tested before the value is read; a missing or zero height raises an error
    // instead of giving a list of no height.
    const std::optional<uint8_t> entryHeight = ByteIn(*skin, SkinKey::kListEntryHeight, true);
    if (!entryHeight || *entryHeight == 0)
        return ScriptError::Raise();
    const int32_t entries = count * int32_t(*entryHeight);
    // The edges come from the skin that holds the body sprite.
    const Skin::Found body = skin->FindIndex(SkinKey::kListBodySprite, true);
    // Without a body sprite there are no edges to add: width 120 and 5 entries of height 20 give
    // 120 and 100.
    if (body.value == nullptr)
        return PushInts(state, { width, entries });
    const Skin& holder = *body.skin;
    const auto edge = [&](int32_t offset, bool followParent) {
        return ByteIn(holder, SkinKey::kListBodySprite + offset, followParent);
    };
    // The paired edges may come from a parent of the holder, while the single sides below are read
    // from the holder alone.
    const std::optional<uint8_t> horizontal = edge(SkinKey::kGroupEdgeHorizontal, true);
    const std::optional<uint8_t> vertical = edge(SkinKey::kGroupEdgeVertical, true);
    int32_t outerWidth = width;
    int32_t top = 0;
    int32_t bottom = 0;
    // Presence decides, not value: one paired key, even one holding 0, is enough to ignore the
    // single sides. Width 120 with only a horizontal edge of 4 gives 128, and top and bottom stay
    // 0.
    if (horizontal || vertical) {
        outerWidth += horizontal ? 2 * int32_t(*horizontal) : 0;
        top = bottom = vertical ? int32_t(*vertical) : 0;
    } else {
        // A missing side counts as 0: width 120 with left 3 and right 5 gives 128.
        outerWidth += edge(SkinKey::kGroupEdgeLeft, false).value_or(0) + edge(SkinKey::kGroupEdgeRight, false).value_or(0);
        top = edge(SkinKey::kGroupEdgeTop, false).value_or(0);
        bottom = edge(SkinKey::kGroupEdgeBottom, false).value_or(0);
    }
    return PushInts(state, { outerWidth, top + entries + bottom });
}

// The table must cover 65536 entries, since -1 reads entry 65535 and 65541 reads entry 5.
const ScriptStatus* HslToRgb(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const uint32_t* table = HslToRgbTable();
    // The table is built on demand, and a failed build becomes a script error.
    if (table == nullptr)
        table = BuildHslToRgbTable();
    if (table == nullptr)
        return ScriptError::Raise();
    // Only the low 16 bits name a palette entry: the value comes from a script.
    return PushIntResult(state, int32_t(table[uint32_t(v[0]) & 0xffff]));
}

} // namespace hvn::ComponentOps
