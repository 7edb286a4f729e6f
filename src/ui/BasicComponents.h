#pragma once

#include "archive/ArchiveStatus.h"
#include "gl/GpuResource.h"
#include "models/Animator.h"
#include "models/requests/ModelRequest.h"
#include "ui/Component.h"
#include "ui/GraphicProperties.h"
#include "ui/Scrollbar.h"
#include "ui/TextInputComponent.h"
#include "ui/TextProperties.h"

#include <array>
#include <memory>

namespace hvn {

class AnimatedModel;
class Model;
class ModelCustomisation;
class ModelSourceHost;
class SoundEmitter;
class WebImage;

// The components that are not containers. Each reads its own record block; their update and
// drawing join them with the component drawing code.

// Type 3: a filled or outlined rectangle.
class RectangleComponent : public Component {
public:
    RectangleComponent(InterfaceStore* store, uint16_t contentKind) : Component(store, 3, contentKind) {}
    void Decode(PacketBuffer& buffer, int32_t version) override;
    // Colour as RGBA (colour << 8 | alpha); opaque only at alpha 255. Alpha 0 is still submitted.
    void Draw(const DrawPass& pass, int32_t x, int32_t y, float opacity) override;

    // False: an outline of width 1.
    bool filled = false;
};

// Type 9: a line across the component's box.
class LineComponent : public Component {
public:
    LineComponent(InterfaceStore* store, uint16_t contentKind) : Component(store, 9, contentKind) {}
    void Decode(PacketBuffer& buffer, int32_t version) override;
    // A quad of lineWidth pixels across the box, blended.
    void Draw(const DrawPass& pass, int32_t x, int32_t y, float opacity) override;
    // One more than the box, so a vertical (width 0) or horizontal (height 0) line is not culled.
    [[nodiscard]] int32_t GetWidth() const override { return computedWidth + 1; }
    [[nodiscard]] int32_t GetHeight() const override { return computedHeight + 1; }

    uint8_t lineWidth = 1;
    // True: bottom-left to top-right; false: top-left to bottom-right.
    bool mirrored = false;
};

// Type 4 and the text-based special kinds: one text in the component's box, its own, the item
// text of the item it shows, or the loading message.
class TextComponent : public Component {
public:
    TextComponent(InterfaceStore* store, uint16_t contentKind) : Component(store, 4, contentKind) {}
    void Decode(PacketBuffer& buffer, int32_t version) override;
    // Nothing while the font (the default interface font for font id -1) is not loaded or alpha
    // is 0.
    void Draw(const DrawPass& pass, int32_t x, int32_t y, float seconds) override;

    // The text drawn: the item text when an item is set, else the loading message for the
    // registered loading-message component, else the text.
    [[nodiscard]] String ChooseText(DrawServices& services) const;
    [[nodiscard]] int32_t GetItemId() const { return itemId; }
    void SetItemId(int32_t id) { itemId = id; }
    [[nodiscard]] int32_t GetItemCount() const { return itemCount; }
    void SetItemCount(int32_t count) { itemCount = count; }

    TextProperties text;
    int32_t itemId = -1;
    int32_t itemCount = 0;
};

// Type 5 and the graphic turned with the camera: a sprite, an item icon with its count, tinted,
// flipped, turned, tiled or stretched with trims.
class GraphicComponent : public Component {
public:
    // How a turned image is drawn: straight through the rotated quad, or inside the clip as a
    // scissor so that corners leaving it are cut.
    enum class Rotation : uint8_t { None, Direct, Scissored };
    // The texture rectangle and the drawn rectangle of an image after flips and trims.
    struct Quad {
        int32_t x1 = 0;
        int32_t y1 = 0;
        int32_t x2 = 0;
        int32_t y2 = 0;
        float s1 = 0.0f;
        float t1 = 0.0f;
        float s2 = 0.0f;
        float t2 = 0.0f;
    };

    GraphicComponent(InterfaceStore* store, uint16_t contentKind);
    ~GraphicComponent() override;
    void Decode(PacketBuffer& buffer, int32_t version) override;
    // A graphic has nothing to step per tick. The walks call Update and Draw of plain graphics by
    // qualified name, without the virtual call (IsPlainGraphic); the compass overrides both.
    void Update(int32_t /*absoluteX*/, int32_t /*absoluteY*/, bool /*pressInside*/, bool /*pressed*/,
                bool /*inside*/, uint8_t /*frameFlag*/) override
    {
    }
    void Draw(const DrawPass& pass, int32_t x, int32_t y, float seconds) override;
    // Type 5 and not the compass (content kind 1339, which the factory makes only on type 5).
    [[nodiscard]] static bool IsPlainGraphic(const Component& c) { return c.type == 5 && c.contentKind != 1339; }
    // A culled graphic showing an item keeps asking for its icon until it is cached.
    void NotDrawn(DrawServices* services) override;

    // Draws and answers the image status: NotFound without an image, Pending while it loads.
    ArchiveStatus DrawImage(const DrawPass& pass, int32_t x, int32_t y);
    [[nodiscard]] int32_t GetItemId() const { return itemId; }
    // Releases the cached icon; the next draw asks for the new item's.
    void SetItemId(int32_t id);
    [[nodiscard]] int32_t GetItemCount() const { return itemCount; }
    // Marks the count text for rebuilding even when the count is unchanged.
    void SetItemCount(int32_t count);
    // Rebuilds the count text when it is dirty.
    void RefreshCountText(const DrawServices& services);
    // The drawing path of a turned image inside the clip rectangle.
    [[nodiscard]] Rotation RotationFor(int32_t x, int32_t y, int32_t clipLeft, int32_t clipTop, int32_t clipRight,
                                       int32_t clipBottom) const;
    // The flipped texture rectangle and the trimmed drawn rectangle of a sprite frame
    // (left, top, right, bottom trims; texture size in pixels for the trim scaling).
    [[nodiscard]] Quad PlaceImage(int32_t x, int32_t y, float s, float t, float sw, float th, const int32_t (&trims)[4],
                                  int32_t textureWidth, int32_t textureHeight, bool itemIcon) const;

    GraphicProperties graphic;
    int32_t itemId = -1;
    int32_t itemCount = 0;
    uint8_t countDirty = 0;
    // 0 no count, 1 always, 2 when the item stacks or the count is not 1.
    int32_t countMode = 0;
    int32_t webImageId = -1;
    // Made on the first draw with a web image id.
    std::unique_ptr<WebImage> webImage;
    // The count as marked-up text, rebuilt only when dirty.
    String countText;

private:
    // DrawImage's general path: every kind of image, including the atlas sprites that the steady
    // path for placed, untrimmed, upright sprites leaves to it.
    ArchiveStatus DrawAnyImage(const DrawPass& pass, DrawServices& services, int32_t x, int32_t y);
};

// Type 6: a model shown in the component's box. It hears of the render device's losses, which
// take the model's GL objects with them: the model is then built again.
class ModelComponent : public Component, public GpuResource {
public:
    // Per slot, a 16-bit value to replace and its replacement.
    struct Substitutions {
        static constexpr int32_t kSlots = 16;
        std::array<uint16_t, kSlots> from {};
        std::array<uint16_t, kSlots> to {};
    };

    // Every model component made puts the shared model lighting back to its defaults. It is
    // registered with the render device when there is one.
    ModelComponent(InterfaceStore* store, uint16_t contentKind);
    ~ModelComponent() override;
    void Decode(PacketBuffer& buffer, int32_t version) override;
    // Resolves the model through the pass's model sources and draws what is installed through
    // its model sprites; without either, nothing is resolved or drawn.
    void Draw(const DrawPass& pass, int32_t x, int32_t y, float opacity) override;

    // The device's GL objects are gone, or it is being reset (phase 0): the model is built again.
    void ReleaseGLObjects() override { InvalidateModel(); }
    void OnDeviceReset(int32_t phase) override
    {
        if (phase == 0)
            InvalidateModel();
    }

    // The model must be resolved again from its source and its animation re-synchronised; the
    // model on screen is dropped.
    void InvalidateModel();
    // The source must be asked again; the model on screen stays until the new one is installed.
    void ResetSource();
    // Drops the request and the built model it holds (the shown model stays).
    void ReleaseModel();
    // Asks the source for a new model while one is needed and installs a private copy of it once
    // built; the previous model stays on screen meanwhile. True when there is a model to draw.
    // With model rendering off only the installed model is answered. A model to be played with
    // the animation id is installed only once its animation is loaded for the resolved id (the
    // old model stays meanwhile); one playing the sequence the shown model plays continues it
    // from the same frame.
    [[nodiscard]] bool ResolveModel(ModelSourceHost& host);
    // Once per draw of the shown model: steps the current animation to the tick and binds its
    // frames, through the component's animator (made on the first animated draw), to the shown
    // model's parts. Nothing without a shown model or while the animation is not loaded.
    void AnimateShownModel(int32_t tick);
    // The interface was opened again: the sounds stop and the animation of the model being
    // loaded starts over at the tick.
    void RestartAnimation(int32_t tick);
    void ResetModelState() override;
    // An item shown instead of the source; a change asks for the model again.
    void SetItemId(int32_t id);
    void SetItemCount(int32_t count);
    // The source: a change of kind or id asks for the model again; the same value changes nothing.
    void SetModelKind(int32_t kind);
    void SetModelId(int32_t id);
    // The animation played: a new id rebuilds the model without carrying the running animation
    // over; the same id changes nothing.
    void SetAnimation(int32_t id);
    // Drops the per-component copy of the definition's model set (and the model built from it).
    void DropCustomisation();
    // Recolour slot 0..15: HSL colour `from` becomes `to` in the model; the tables are made on
    // first use. False, with nothing changed, for a slot outside 0..15.
    bool SetRecolour(int32_t slot, int32_t from, int32_t to);
    // Retexture slot 0..15: material `from` (0..0xfffe) becomes `to` (-1..0xfffe, -1 kept as
    // 0xffff). False, with nothing changed, for a slot or a material outside those ranges. A
    // stored pair rebuilds the model even when the slot already held it.
    bool SetReplacementPair(int32_t slot, int32_t from, int32_t to);

    // The source of the model: 1 a model file, 2 and 6 a transformable definition's model lists,
    // 3, 5 and 7 a character's appearance, 4 an item stack, 8 and 9 a keyed empty model; any
    // other value shows nothing.
    int32_t modelSourceKind = 1;
    int32_t modelId = -1;
    // Kinds 3, 5 and 7: the hash of the name of the character the component was set up for.
    int32_t ownerNameHash = -1;
    // Angles in 16,384ths of a turn and the offsets a 3D translation; else angles in 2,048ths
    // and the offsets a shift of the drawn picture.
    bool finePose = false;
    bool orthographic = false;
    // Handed to the scene render of the model's picture.
    bool sceneFlag = false;
    int32_t offsetX = 0;
    int32_t offsetY = 0;
    int32_t offsetZ = 0;
    // Rotations about the model's x, y and z axes.
    int32_t angle1 = 0;
    int32_t angle2 = 0;
    int32_t angle3 = 0;
    int32_t zoom = 100;
    int32_t animationId = -1;
    // 0: the model keeps its own scale along that axis.
    int32_t referenceWidth = 0;
    int32_t referenceHeight = 0;
    // When not -1 the component shows this item (with the count's variant) instead of its source.
    int32_t itemId = -1;
    int32_t itemCount = 0;
    // An item's model is built with the shown character's model resource set.
    uint8_t useCharacterSet = 0;
    // Offsets of the model's view, set with an item's view, by the server or by scripts; the
    // drawing reads x and y.
    int32_t offset2dX = 0;
    int32_t offset2dY = 0;
    int32_t offset2dZ = 0;
    // Stored for scripts; nothing draws with them.
    std::array<int32_t, 4> viewValues {};
    std::unique_ptr<Substitutions> recolours;
    std::unique_ptr<Substitutions> retextures;
    // Made by scripts that change a definition's model set for this component only.
    std::unique_ptr<ModelCustomisation> customisation;
    uint8_t modelDirty = 1;
    uint8_t animationDirty = 0;
    // The built model of the current request and that request.
    AssetHandle modelHandle;
    // The private copy that is drawn.
    SharedPtr<Model> shownModel;
    // Kinds 3, 5 and 7: the character's build the shown copy was made of; a new build (the
    // character's appearance changed) is installed in its place.
    SharedPtr<Model> characterBuild;
    // The id of what is shown (the item's count variant for items).
    int32_t resolvedId = -1;
    // The animation playing on the shown model, and the one made for the model being loaded,
    // which takes over when that model is installed.
    SharedPtr<AnimatedModel> currentAnimation;
    SharedPtr<AnimatedModel> pendingAnimation;
    // Plays the current animation's frames on the shown model; from the animator pool.
    AnimatorHandle animator;
    // Where the animation's frame sounds play: not positional, on any level. Made with the
    // component; may be replaced (before any sound plays).
    std::unique_ptr<SoundEmitter> soundEmitter;

    // A frame sound event of the animation, played through the sound emitter: the event's
    // parameter B is its loop count and its random value goes with it; group 12, kind 14.
    void PlayFrameSound(int32_t soundId, int32_t paramB, int32_t randomValue);

private:
    enum class Resolution : uint8_t { Install, KeepInstalled, DrawNothing };
    // Before an install with an animation id: the pending animation made (its sounds through
    // the emitter) and loaded for the resolved id. False while it is not loaded, or the resolved
    // id is -1: the install waits.
    [[nodiscard]] bool PrepareAnimation(ModelSourceHost& host, const SharedPtr<Model>& built);
    // One request of the source into the model handle, by kind.
    [[nodiscard]] Resolution RequestSource(ModelSourceHost& host);
    // Kind 5: the character's set takes its two animation passes from the playing sequence.
    void BindAnimationPasses(ModelSourceHost& host) const;
};

} // namespace hvn
