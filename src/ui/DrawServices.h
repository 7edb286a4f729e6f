#pragma once

#include "core/SharedPtr.h"
#include "core/String.h"

#include <cstddef>

#include <cstdint>

namespace hvn {

class Component;
class Font;
class GpuTexture;
class ModelSourceHost;
class ModelSpriteRenderer;
class ObjectSprites;
class SpriteAtlas;

// What the text and image components draw with besides the canvas: fonts, the sprite atlas, the
// item texts and icons, the language and the loading-message component. Every operation has a
// neutral answer, so a host fills in only what it has (tests override the few they look at).
//
// Main thread only.
class DrawServices {
public:
    // The font of a font id, null while it is not loaded.
    [[nodiscard]] virtual Font* GetFont(int32_t /*fontId*/) { return nullptr; }
    // The application's default interface font (count texts, texts whose font id is -1), null
    // while it is not loaded.
    [[nodiscard]] virtual Font* DefaultInterfaceFont() { return nullptr; }
    [[nodiscard]] virtual SpriteAtlas* Atlas() { return nullptr; }
    // The item icon renderer; null when there is none.
    [[nodiscard]] virtual ObjectSprites* Icons() { return nullptr; }
    // 0 English, 1 German, 2 French, 3 Portuguese, 6 Spanish.
    [[nodiscard]] virtual int32_t Language() const { return 0; }
    // The interface manager's registered loading-message component.
    [[nodiscard]] virtual bool IsLoadingMessageComponent(const Component& /*c*/) const { return false; }
    // The item's text: its name alone for count -1, or count 1 of an item that does not stack,
    // else with the count; empty when the item has no definition.
    [[nodiscard]] virtual String ItemText(int32_t /*itemId*/, int32_t /*count*/) { return String(); }
    // The item variant for the count stacks.
    [[nodiscard]] virtual bool ItemStackable(int32_t /*itemId*/, int32_t /*count*/) const { return false; }
    // The registry's count colours (0xRRGGBBAA markup values), index 0 below 100,000, 1 below
    // 10,000,000, 2 above.
    [[nodiscard]] virtual uint32_t CountColour(int32_t index) const;
    // The world's web base URL (no trailing slash); empty until it is known.
    [[nodiscard]] virtual String WebBaseUrl() const { return String(); }
    // The device's largest texture side.
    [[nodiscard]] virtual uint32_t MaxTextureSize() const { return 4096; }
    // Makes a 2D RGBA texture of PNG bytes (one level); true with `texture` set when they decode.
    [[nodiscard]] virtual bool UploadWebImage(const uint8_t* bytes, size_t size, SharedPtr<GpuTexture>& texture);
    // The interface manager's target mode with its verb and target name; false when not in it.
    [[nodiscard]] virtual bool TargetMode(String& /*verb*/, String& /*name*/) const { return false; }
    // The registry's optional mini-menu text provider, asked with the input state; false when
    // there is none.
    [[nodiscard]] virtual bool MiniMenuProviderSaysYes() { return false; }
    // Where model components take their models from; null: they resolve nothing and keep what
    // they show.
    [[nodiscard]] virtual ModelSourceHost* ModelSources() { return nullptr; }
    // What draws a model component's model into the interface; null: nothing is drawn.
    [[nodiscard]] virtual ModelSpriteRenderer* ModelSprites() { return nullptr; }

protected:
    ~DrawServices() = default;
};

// The loading message in a language; empty for the languages without one.
[[nodiscard]] const char* LoadingMessage(int32_t language);

} // namespace hvn
