/*
 * Lets overlay code run without a renderer, a live scene or loaded assets. The fakes answer from
 * public fields that a test sets beforehand, and put the requests it may want to check into public
 * vectors and counters. Lookups by id go through find, so an unknown id gives an empty sprite, a
 * null pointer or false and adds nothing to the table. Records pile up for the life of the object
 * and nothing here clears them, so a test that checks a second pass has to clear them or compare
 * against earlier counts.
 */
#pragma once

// Stand-ins for the world overlays' surroundings: a painter that records every 2D call, an
// overlay host with fonts whose glyphs are all 6 pixels wide, sprites and hit-mark definitions
// from tables, an icon host and the world-view services, each recording what it was asked.

#include "core/HeapShared.h"
#include "scene/OverheadStatus.h"
#include "ui/EntityOverlay.h"
#include "ui/OverheadIconPass.h"
#include "ui/OverlayPainter.h"
#include "ui/WorldViewServices.h"

#include <map>
#include <string>
#include <vector>

namespace kiln_test {

// The field order is part of the contract: RecordingPainter fills this aggregate by position.
// Trailing fields left out keep their defaults, so a Fill has spriteWidth 0 and angle 0, and a
// Flush or Discard carries nothing but its kind.
struct PaintCall {
    enum Kind { Fill, Sprite, TexturedRect, RotatedQuad, Flush, Discard } kind = Fill;
    // Fill and Sprite: x, y, width, height; TexturedRect and RotatedQuad: x1, y1, x2, y2.
    int32_t a = 0;
    int32_t b = 0;
    int32_t c = 0;
    int32_t d = 0;
    uint32_t colour = 0;
    // The sprite's own width, which the tables use to tell sprites apart.
    int32_t spriteWidth = 0;
    float angle = 0.0f;
};

// All kinds of call share one list, so a test can check order across kinds, such as a flush that
// has to come between two sprites.
class RecordingPainter final : public hvn::OverlayPainter {
public:
    void FillRectAlpha(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) override
    {
        calls.push_back({ PaintCall::Fill, x, y, w, h, colour });
    }
    void DrawSprite(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour, const hvn::OverlaySprite& s) override
    {
        calls.push_back({ PaintCall::Sprite, x, y, w, h, colour, s.width });
    }
    void DrawTexturedRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour,
                          const hvn::OverlaySprite& s) override
    {
        calls.push_back({ PaintCall::TexturedRect, x1, y1, x2, y2, colour, s.width });
    }
    void DrawRotatedQuad(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour, const hvn::OverlaySprite& s,
                         float angle) override
    {
        calls.push_back({ PaintCall::RotatedQuad, x1, y1, x2, y2, colour, s.width, angle });
    }
    // Recorded on each call, whether or not anything was drawn before it: the fake keeps no idea
    // of pending work, so an entry means that a flush was asked for.
    void FlushIfPending() override { calls.push_back({ PaintCall::Flush }); }
    void DiscardPending() override { calls.push_back({ PaintCall::Discard }); }

    // Copies the calls of one kind in the order they were made. Where they stood among other kinds
    // is lost, so checks on order across kinds need the calls list itself.
    [[nodiscard]] std::vector<PaintCall> Of(PaintCall::Kind kind) const
    {
        std::vector<PaintCall> out;
        for (const PaintCall& call : calls)
            if (call.kind == kind)
                out.push_back(call);
        return out;
    }

    std::vector<PaintCall> calls;
};

// Shared by both text calls of FakeOverlayHost, which leave different fields at 0: DrawText has no
// width to store, and DrawOverheadText drops the colour it is given.
struct TextCall {
    std::string text;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    uint32_t colour = 0;
};

// Give sprites different widths when a test must tell them apart, since the width is what
// PaintCall keeps of a sprite.
inline hvn::OverlaySprite LoadedSprite(int32_t width, int32_t height, int32_t trimX = 0, int32_t trimY = 0)
{
    hvn::OverlaySprite s;
    s.loaded = true;
    s.width = width;
    s.height = height;
    s.trimX = trimX;
    s.trimY = trimY;
    return s;
}

class FakeOverlayHost final : public hvn::EntityOverlayHost {
public:
    static constexpr int32_t kGlyphWidth = 6;

    // Font 1 is both the default overheadFont and the fixed answer of DefaultHitMarkFontId, so
    // text works without setup. Removing it from the table makes GetFont fail for both.
    FakeOverlayHost()
    {
        hvn::OverlayFont font;
        font.id = 1;
        font.top = 10;
        font.bottom = 2;
        font.lineHeight = 12;
        fonts[1] = font;
    }

    int32_t OverheadFontId() override { return overheadFont; }
    int32_t DefaultHitMarkFontId() override { return 1; }
    // On an unknown id, out is left as the caller passed it.
    bool GetFont(int32_t id, hvn::OverlayFont& out) override
    {
        const auto it = fonts.find(id);
        if (it == fonts.end())
            return false;
        out = it->second;
        return true;
    }
    // The width depends on the length alone: 4 characters measure 24 in any font. Markup is not
    // parsed, so the characters of a tag count as well.
    int32_t MeasureMarkupText(const hvn::OverlayFont&, const hvn::String& text) override
    {
        return int32_t(text.Length()) * kGlyphWidth;
    }
    void DrawOverheadText(const hvn::OverlayCharacter&, const hvn::String& text, int32_t x, int32_t top, int32_t width,
                          const hvn::OverlayFont&, uint32_t) override
    {
        // The top of the text goes into the y field; the colour is not recorded.
        overheadTexts.push_back({ text.CStr(), x, top, width });
    }
    void DrawText(const hvn::OverlayFont&, const hvn::String& text, int32_t x, int32_t y, uint32_t colour) override
    {
        texts.push_back({ text.CStr(), x, y, 0, colour });
    }
    hvn::OverlaySprite Sprite(int32_t id) override
    {
        const auto it = sprites.find(id);
        return it == sprites.end() ? hvn::OverlaySprite {} : it->second;
    }
    // Counts the requests without keeping the ids.
    void RequestSprites(const std::array<int32_t, 6>&) override { ++spriteRequests; }
    // The pointer leads into the map, whose entries stay in place when others are added, so it
    // holds until that entry is erased.
    const hvn::HitMarkDefinition* GetHitMarkDefinition(int32_t type) override
    {
        const auto it = hitMarks.find(type);
        return it == hitMarks.end() ? nullptr : &it->second;
    }
    const std::vector<std::array<int32_t, 2>>& HitMarkOffsets() override { return offsets; }

    int32_t overheadFont = 1;
    std::map<int32_t, hvn::OverlayFont> fonts;
    std::map<int32_t, hvn::OverlaySprite> sprites;
    std::map<int32_t, hvn::HitMarkDefinition> hitMarks;
    std::vector<std::array<int32_t, 2>> offsets;
    std::vector<TextCall> overheadTexts;
    std::vector<TextCall> texts;
    int32_t spriteRequests = 0;
};

// Mark and bar types for statuses built in tests: four slots of each.
class OverlayStatusDefinitions final : public hvn::OverheadDefinitions {
public:
    hvn::OverheadLimits Limits() const override { return { 4, 4, 4 }; }
    const hvn::OverheadMarkType* FindMarkType(int32_t type) const override
    {
        const auto it = markTypes.find(type);
        return it == markTypes.end() ? nullptr : &it->second;
    }
    hvn::SharedPtr<hvn::OverheadBarType> FindBarType(int32_t id) const override
    {
        const auto it = barTypes.find(id);
        return it == barTypes.end() ? hvn::SharedPtr<hvn::OverheadBarType>() : it->second;
    }
    // The returned reference is to the object in the table, so a test can go on setting fields
    // after adding the bar. Adding the same id again replaces the entry, and a reference from the
    // first call must then not be relied on.
    hvn::OverheadBarType& AddBar(int32_t id, int32_t priority = 0)
    {
        auto bar = hvn::MakeHeapShared<hvn::OverheadBarType>();
        bar->id = id;
        bar->priority = priority;
        barTypes[id] = bar;
        return *bar;
    }

    std::map<int32_t, hvn::OverheadMarkType> markTypes;
    std::map<int32_t, hvn::SharedPtr<hvn::OverheadBarType>> barTypes;
};

// A camera whose view-projection and view are the identity: a point (x, y, z) with z >= 0 lands
// on nx = x, ny = -y.
inline const hvn::ViewCamera& IdentityCamera()
{
    // Built once and shared by all callers; being const, it cannot be changed by one test for the
    // next.
    static const hvn::ViewCamera camera;
    return camera;
}

class FakeIconHost final : public hvn::OverheadIconHost {
public:
    // Replaces what out held instead of adding to it.
    void HeadIcons(const hvn::OverlayCharacter&, std::vector<hvn::OverlaySprite>& out) override { out = headIcons; }
    hvn::OverlaySprite Sprite(int32_t id) override
    {
        const auto it = sprites.find(id);
        return it == sprites.end() ? hvn::OverlaySprite {} : it->second;
    }
    void MousePosition(int32_t& x, int32_t& y) override
    {
        x = mouseX;
        y = mouseY;
    }
    // The level is written even when there is no player, so the return value has to be checked
    // before it is used.
    bool LocalPlayerLevel(int32_t& level) override
    {
        level = playerLevel;
        return hasPlayer;
    }
    // Takes no lock. It copies the level from the character passed in, even when npcAlive makes
    // the answer false.
    bool LockNpcEntity(const hvn::OverlayCharacter& npc, int32_t& level) override
    {
        level = npc.level;
        return npcAlive;
    }
    void AddNpcOption(const hvn::OverlayCharacter& npc, int32_t flag, int32_t tick) override
    {
        options.push_back({ npc.entity, flag, tick });
    }
    bool DefinitionsReady() override { return ready; }
    bool NpcDefinition(int32_t typeId, hvn::NpcTransforms& out) override
    {
        const auto it = definitions.find(typeId);
        if (it == definitions.end())
            return false;
        out = it->second;
        return true;
    }
    // Varbits have their own table and are not worked out from vars, so a test that needs both has
    // to set both.
    bool VarbitValue(int32_t id, int32_t& value) override
    {
        const auto it = varbits.find(id);
        if (it == varbits.end())
            return false;
        value = it->second;
        return true;
    }
    bool VarValue(int32_t id, int32_t& value) override
    {
        const auto it = vars.find(id);
        if (it == vars.end())
            return false;
        value = it->second;
        return true;
    }

    // The entity is kept as a bare pointer for comparing identity; nothing here reads through it
    // or owns it.
    struct Offered {
        const void* entity;
        int32_t flag;
        int32_t tick;
    };
    std::vector<hvn::OverlaySprite> headIcons;
    std::map<int32_t, hvn::OverlaySprite> sprites;
    // Far outside ordinary screen positions, so an icon is not under the mouse until a test moves
    // it there.
    int32_t mouseX = -1000;
    int32_t mouseY = -1000;
    int32_t playerLevel = 0;
    bool hasPlayer = true;
    bool npcAlive = true;
    std::vector<Offered> options;
    bool ready = true;
    std::map<int32_t, hvn::NpcTransforms> definitions;
    std::map<int32_t, int32_t> varbits;
    std::map<int32_t, int32_t> vars;
};

class FakeWorldViewServices final : public hvn::WorldViewServices {
public:
    void SetCurrentWorldView(const hvn::SharedPtr<hvn::Component>& view) override { currentView = view; }
    void SetSceneViewRect(const hvn::ViewRect& rect) override { sceneRect = rect; }
    void MaxViewSize(int32_t& w, int32_t& h) override
    {
        w = maxWidth;
        h = maxHeight;
    }
    // This and MenuShowsOptions answer from the same flag, so an open menu without options cannot
    // be set up here.
    bool MenuOpen() override { return menuOpen; }
    bool MenuShowsOptions() override { return menuOpen; }
    void KeepSceneHighlights() override { ++highlightsKept; }
    // The position is written even when no tick is queued. A queued tick is not used up by the
    // call: it is reported again until the test clears pointerQueued.
    bool TickPointer(float& x, float& y) override
    {
        x = pointerX;
        y = pointerY;
        return pointerQueued;
    }
    // The canvas is the window at half scale.
    void WindowToCanvas(float& x, float& y) override
    {
        // A window point (300, 200) becomes (150, 100) on the canvas.
        x *= 0.5f;
        y *= 0.5f;
    }
    void PickInWorldView(int32_t x, int32_t y, int32_t w, int32_t h) override { picks.push_back({ x, y, w, h }); }
    void OfferPickOptions() override { ++optionsOffered; }
    bool WorldViewSwitch() override { return worldViewSwitch; }
    bool HasScene() override { return hasScene; }
    bool SceneWorldDrawn() override { return sceneWorldDrawn; }
    void ClearSceneWorldDrawn() override { sceneWorldDrawn = false; }
    bool WorldLoaded() override { return worldLoaded; }
    // Leaves the rectangle as it is, so the half scale of WindowToCanvas applies to points and not
    // to rectangles.
    void CanvasRectToWindow(hvn::ViewRect&) override {}
    void WindowSizeInCanvas(int32_t& w, int32_t& h) override
    {
        w = windowWidth;
        h = windowHeight;
    }
    float RenderFactor() override { return renderFactor; }
    // Does not set sceneWorldDrawn; a test that needs the flag sets it before the call that should
    // read or clear it.
    void RenderWorld(const hvn::ViewRect& rect) override { renders.push_back(rect); }
    hvn::EntityOverlay* Overlay() override { return overlay; }
    hvn::OverheadIconPass* IconPass() override { return iconPass; }
    // Matches the lineHeight of 12 that FakeOverlayHost gives font 1.
    bool OverlayTextHeight(int32_t& h) override
    {
        h = 12;
        return true;
    }
    // Passes the stored characters by reference, so changes made by the visitor stay in the
    // vector. The second argument is 0 for all of them.
    void VisitCharacters(hvn::OverheadIconPass& pass) override
    {
        for (hvn::OverlayCharacter& c : characters)
            pass.playerVisitor(c, 0);
    }
    void SetWorldViewDrawn() override { ++worldViewDrawn; }
    bool CameraYaw(float& yaw) override
    {
        yaw = cameraYaw;
        return hasCamera;
    }
    // Counts failed attempts too, so a test can set compassReady to false and see whether the load
    // is tried again.
    hvn::SpriteRefPtr LoadCompassSprite() override
    {
        ++compassLoads;
        if (!compassReady)
            return {};
        return hvn::SpriteRef::MakeShared(-7, {}, -1);
    }
    // Any sprite that is not null gets compassSprite, whatever it was made from.
    hvn::OverlaySprite DescribeSprite(const hvn::SpriteRefPtr& sprite) override
    {
        return sprite ? compassSprite : hvn::OverlaySprite {};
    }

    hvn::SharedPtr<hvn::Component> currentView;
    hvn::ViewRect sceneRect;
    // Larger than the default 1024 x 768 window, so the limit does not cut a window-sized view
    // unless a test lowers it.
    int32_t maxWidth = 4096;
    int32_t maxHeight = 4096;
    bool menuOpen = false;
    int32_t highlightsKept = 0;
    float pointerX = 0.0f;
    float pointerY = 0.0f;
    bool pointerQueued = false;
    std::vector<hvn::ViewRect> picks;
    int32_t optionsOffered = 0;
    bool worldViewSwitch = true;
    bool hasScene = true;
    bool sceneWorldDrawn = false;
    bool worldLoaded = true;
    int32_t windowWidth = 1024;
    int32_t windowHeight = 768;
    float renderFactor = 1.0f;
    std::vector<hvn::ViewRect> renders;
    // Not owned: the test keeps the overlay and the icon pass alive while these point to them.
    // Null stands for a service that is absent.
    hvn::EntityOverlay* overlay = nullptr;
    hvn::OverheadIconPass* iconPass = nullptr;
    std::vector<hvn::OverlayCharacter> characters;
    int32_t worldViewDrawn = 0;
    float cameraYaw = 0.0f;
    bool hasCamera = true;
    int32_t compassLoads = 0;
    bool compassReady = true;
    // Appears as spriteWidth 32 when a RecordingPainter draws it.
    hvn::OverlaySprite compassSprite = LoadedSprite(32, 32);
};

} // namespace kiln_test
