// The skin values of text inputs ("input." keys) and lists ("list." keys).

#include "ui/InterfaceStore.h"
#include "ui/ListComponent.h"
#include "ui/Skin.h"
#include "ui/TextInputComponent.h"

namespace hvn {

namespace {

// The component's skin, or null when it has none or the registry does not know its id.
SharedPtr<Skin> SkinOf(const Component& c)
{
    // The id is tested first, so a component without a skin never touches its store; one that has
    // no store has no registry to ask either. An empty result makes both ApplySkin methods leave
    // the component unchanged.
    if (c.skinId == -1 || c.store == nullptr || c.store->Skins() == nullptr)
        return {};
    return c.store->Skins()->Get(c.skinId);
}

// Stores the value of a named key (here or in a parent skin) into out; absent keys leave it.
template <typename T>
void Take(const Skin& skin, const char* key, T& out)
{
    // The key is looked up by its hash, never by its text. The value is cast to the field's own
    // type without a range check, so a narrow field keeps only the low bits.
    const Skin::Found found = skin.Find(uint32_t(SkinKeyHash(key)), true);
    if (found.value != nullptr)
        out = T(*found.value);
}

// Reads an on/off key with -1 standing for "absent". A missing key or a stored -1 keeps the
// current flag, 1 turns it on, and another value such as 0 or 2 turns it off.
void TakeFlag(const Skin& skin, const char* key, bool& out)
{
    int32_t value = -1;
    Take(skin, key, value);
    if (value != -1)
        out = value == 1;
}

// A skin colour is 24-bit RGB; the component keeps it opaque as RGBA.
void TakeOpaqueColour(const Skin& skin, const char* key, uint32_t& out)
{
    // Presence is judged by the pointer and not by the value, because 0 is a valid colour: black
    // becomes 0x000000FF, and 0x112233 becomes 0x112233FF.
    const Skin::Found found = skin.Find(uint32_t(SkinKeyHash(key)), true);
    if (found.value != nullptr)
        out = uint32_t(*found.value) << 8 | 0xff;
}

} // namespace

// Lays the skin over the current values. Nothing is reset first, so a field read through Take
// keeps what it held when the skin and its parents lack the key.
void TextInputComponent::ApplySkin()
{
    const SharedPtr<Skin> skin = SkinOf(*this);
    if (!skin)
        return;
    Take(*skin, "input.tint.rgb", colour);
    Take(*skin, "input.tint.alpha", alpha);
    Take(*skin, "input.text.font", text.fontId);
    Take(*skin, "input.text.rgb", text.colour);
    Take(*skin, "input.text.alpha", text.opacity);
    TakeFlag(*skin, "input.text.enableshadow", text.shadow);
    Take(*skin, "input.text.align.horizontal", text.horizontalAlignment);
    Take(*skin, "input.text.align.vertical", text.verticalAlignment);
    graphic.ApplySkin(SkinKey::kInputSprite, *skin);
    // These three colours have no alpha key of their own, so opacity is packed in here. The tint
    // and text colours above stay as stored, since their alpha is a separate field.
    TakeOpaqueColour(*skin, "input.caret.rgb", caretColour);
    TakeOpaqueColour(*skin, "input.errorcaret.rgb", errorCaretColour);
    TakeOpaqueColour(*skin, "input.selection.rgb", selectionColour);
    scrollbar.arrows.ApplySkin(SkinKey::kInputScrollbarButtonSprite, *skin);
    scrollbar.thumb.ApplySkin(SkinKey::kInputScrollbarHandleSprite, *skin);
    scrollbar.track.ApplySkin(SkinKey::kInputScrollbarBackgroundSprite, *skin);
}

void ListComponent::ApplySkin()
{
    const SharedPtr<Skin> skin = SkinOf(*this);
    if (!skin)
        return;
    Take(*skin, "list.tint.alpha", alpha);
    Take(*skin, "list.tint.rgb", colour);
    Take(*skin, "list.dropdown.numentries", dropDownEntryCount);
    Take(*skin, "list.entryheight", entryHeight);
    Take(*skin, "list.text.font", textProperties.fontId);
    Take(*skin, "list.text.rgb", textProperties.colour);
    Take(*skin, "list.text.alpha", textProperties.opacity);
    TakeFlag(*skin, "list.text.enableshadow", textProperties.shadow);
    Take(*skin, "list.text.align.horizontal", textProperties.horizontalAlignment);
    Take(*skin, "list.text.align.vertical", textProperties.verticalAlignment);
    headerGraphic.ApplySkin(SkinKey::kListHeaderSprite, *skin);
    bodyGraphic.ApplySkin(SkinKey::kListBodySprite, *skin);
    // Starting from the current id makes an absent key look like "no change". Only a different id
    // drops the cached key and sprites; without that the button could go on showing the old image.
    int32_t buttonSprite = buttonGraphic.spriteId;
    Take(*skin, "list.button.sprite", buttonSprite);
    if (buttonSprite != buttonGraphic.spriteId) {
        buttonGraphic.spriteId = buttonSprite;
        buttonGraphic.cachedAtlasKey = -1;
        buttonGraphic.ReleaseSprites();
    }
    Take(*skin, "list.button.sprite.rgb", buttonGraphic.colour);
    Take(*skin, "list.button.sprite.alpha", buttonGraphic.alpha);
    Take(*skin, "list.dropdown.buttonsize", dropDownButtonSize);
    Take(*skin, "list.dropdown.buttonoffset", dropDownButtonOffset);
    Take(*skin, "list.interaction.disabled.bg", disabledBackground);
    Take(*skin, "list.interaction.mouseover.bg", hoverBackground);
    Take(*skin, "list.interaction.selected.bg", selectedBackground);
    Take(*skin, "list.interaction.disabled.text", disabledTextColour);
    Take(*skin, "list.interaction.mouseover.text", hoverTextColour);
    Take(*skin, "list.interaction.selected.text", selectedTextColour);
    scrollbar.arrows.ApplySkin(SkinKey::kListScrollbarButtonSprite, *skin);
    scrollbar.thumb.ApplySkin(SkinKey::kListScrollbarHandleSprite, *skin);
    scrollbar.track.ApplySkin(SkinKey::kListScrollbarBackgroundSprite, *skin);
}

} // namespace hvn
