/*
 * Lets a test drive a MiniMenu without a window or a server. A test sets plain fields on MenuHost,
 * adds options through MenuFixture and sends a click or a hover, which queues mouse events and
 * runs one menu Update. During that Update the menu asks the host for its state and calls back
 * into it, and the host and the wrapped action handlers record those calls for the test to
 * compare. Fields must therefore be set before the click that depends on them.
 */
#pragma once
// An option menu on a host made in code: the five bindings as button tests, a canvas equal to the
// window, a face whose every glyph advances the same width, and a record of what the menu did to
// its surroundings.

#include "core/SharedPtr.h"
#include "net/ServerConnection.h"
#include "text/FontFace.h"
#include "ui/MiniMenu.h"
#include "ui/MiniMenuHost.h"
#include "vars/MouseState.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace kiln_test {

constexpr int32_t kAdvance = 7;
constexpr int32_t kLineHeight = 15;

// Every printable glyph advances kAdvance pixels; lines are kLineHeight high.
inline hvn::SharedPtr<hvn::FontFace> EvenFace()
{
    hvn::SharedPtr<hvn::FontFace> face = hvn::FontFace::MakeShared();
    face->version = 0;
    face->lineHeight = kLineHeight;
    // Fills the whole metrics table, so a text's width depends on its length and not on its
    // letters.
    for (auto& m : face->metrics) {
        m.width = kAdvance;
        m.height = 10;
        m.advance = kAdvance;
    }
    return face;
}

class MenuHost : public hvn::MiniMenuHost {
public:
    hvn::MouseState* Mouse() override { return &mouse; }
    // Converts in place by dividing, so scale must not be zero. At a scale of 2, window x 200
    // becomes canvas x 100; the default of 1 leaves positions as they are.
    void WindowToCanvas(float& x, float& y) const override
    {
        x /= scale;
        y /= scale;
    }
    int32_t CanvasWidth() const override { return width; }
    int32_t CanvasHeight() const override { return height; }
    // The first three bindings each match one mouse button, and MenuClick matches any event. A
    // null event matches none of these four, while PreferSecond ignores the event and returns the
    // test's flag.
    bool BindingMatches(hvn::MenuBinding binding, const hvn::MouseEvent* event) override
    {
        switch (binding) {
        case hvn::MenuBinding::Select:
            return event != nullptr && event->kind == 0;
        case hvn::MenuBinding::Secondary:
            return event != nullptr && event->kind == 2;
        case hvn::MenuBinding::Open:
            return event != nullptr && event->kind == 1;
        case hvn::MenuBinding::MenuClick:
            return event != nullptr;
        case hvn::MenuBinding::PreferSecond:
            return preferSecond;
        }
        return false;
    }
    void MenuInputArea(int32_t& x, int32_t& y, int32_t& w, int32_t& h) const override
    {
        x = area[0];
        y = area[1];
        w = area[2];
        h = area[3];
    }
    bool MenuOnClickFlag() const override { return menuOnClick; }
    bool InputBusy() const override { return busy; }
    int32_t AppMode() const override { return mode; }
    int32_t Language() const override { return language; }
    int32_t TickCount() const override { return 77; }
    bool TargetModeActive() const override { return targeting; }
    // Clears the flag as well as counting, so a later TargetModeActive in the same tick reports
    // that targeting has ended.
    void CancelTargetMode() override
    {
        targeting = false;
        ++targetCancels;
    }
    int32_t DefaultOptionCursor() const override { return 9; }
    bool AlwaysOpen() const override { return alwaysOpen; }
    void SetSceneMenuOpen(bool open) override { sceneMenuOpen = open; }
    bool RunMenuScript(int32_t subject, const int32_t* arguments, int32_t count, int32_t budget) override
    {
        // Copies the arguments into a vector, because the pointer belongs to the caller and need
        // not outlive the call.
        scripts.push_back({ subject, std::vector<int32_t>(arguments, arguments + count), budget });
        return true;
    }
    // The outputs are filled even when there is no player, so the return value is what tells
    // whether they count.
    bool LocalPlayer(int32_t& p, int32_t& l, float& x, float& y) const override
    {
        p = privilege;
        l = 2;
        x = posX;
        y = posY;
        return hasPlayer;
    }
    int32_t KeyModifiers() const override { return modifiers; }
    hvn::ServerConnection* GameConnection() override { return connection; }
    void ExecuteTeleport(int32_t level, int32_t x, int32_t y) override { teleports.push_back({ level, x, y }); }
    int32_t LocalPlayerIndex() const override { return localIndex; }
    bool LocalEntityLevel(int32_t& level) const override
    {
        level = 2;
        return hasPlayer && inWorld;
    }
    bool PlayerPosition(int32_t index, int32_t& x, int32_t& z, int32_t& level) const override
    {
        // The negative test comes first, since casting a negative index to size_t would give a
        // huge number. A slot whose fourth value is 0 is unoccupied; on failure the outputs stay
        // untouched.
        if (index < 0 || size_t(index) >= players.size() || !players[size_t(index)][3])
            return false;
        x = players[size_t(index)][0];
        z = players[size_t(index)][1];
        level = players[size_t(index)][2];
        return true;
    }
    void MarkDestinationAtTile(int32_t x, int32_t z, int32_t level) override { markers.push_back({ x, z, level }); }
    void MarkDestinationAtEntity(const hvn::SharedPtr<hvn::MenuTargetEntity>& entity, int32_t level,
                                 int32_t value) override
    {
        // Stores the bare pointer for comparing identity; the record does not keep the entity
        // alive.
        entityMarks.push_back({ entity.Get(), level, value });
    }
    void RunMapElementTrigger(int32_t trigger, int32_t subject, int32_t category) override
    {
        triggers.push_back({ trigger, subject, category });
    }
    hvn::InterfaceManager* Interfaces() override { return interfaces; }
    int32_t IconWidth(int32_t id) override
    {
        ++iconLookups;
        // Widths run from 10 to 14 and follow from the id, so id 2 gives 12 and id 5 gives 10. A
        // negative id has no sprite and gives -1.
        return id < 0 ? -1 : 10 + id % 5;
    }
    int32_t MarkerWidth() override { return markerWidth; }

    struct Script {
        int32_t subject;
        std::vector<int32_t> arguments;
        int32_t budget;
    };

    hvn::MouseState mouse;
    float scale = 1.0f;
    int32_t width = 800;
    int32_t height = 600;
    // x, y, width and height. Most tests leave it at zero and still expect clicks to work, so a
    // zero area must not block input.
    std::array<int32_t, 4> area {};
    bool preferSecond = false;
    bool menuOnClick = false;
    bool busy = false;
    int32_t mode = 30;
    int32_t language = 0;
    bool targeting = false;
    int32_t targetCancels = 0;
    bool alwaysOpen = false;
    bool sceneMenuOpen = false;
    std::vector<Script> scripts;
    int32_t privilege = 0;
    bool hasPlayer = true;
    float posX = 3200.0f;
    float posY = -45.0f;
    int32_t modifiers = 0;
    hvn::ServerConnection* connection = nullptr;
    std::vector<std::array<int32_t, 3>> teleports;
    std::vector<std::array<int32_t, 3>> markers;
    struct EntityMark {
        const hvn::MenuTargetEntity* entity;
        int32_t level;
        int32_t value;
        // Compares member by member, which lets a test match a whole vector of marks at once.
        bool operator==(const EntityMark&) const = default;
    };
    std::vector<EntityMark> entityMarks;
    std::vector<std::array<int32_t, 3>> triggers;
    int32_t localIndex = 5;
    bool inWorld = true;
    // x, z, level, occupied per player-table slot.
    std::vector<std::array<int32_t, 4>> players;
    hvn::InterfaceManager* interfaces = nullptr;
    int32_t iconLookups = 0;
    int32_t markerWidth = -1;
};

// A menu whose font has arrived (fontId 3), handlers recording what was performed.
struct MenuFixture {
    // The font lookup gives the face for id 3 while fontReady is set and an empty pointer
    // otherwise; passing false is how a test runs without a font.
    explicit MenuFixture(bool withFont = true)
        : face(EvenFace())
        , menu(host, [this](int32_t id) { return fontReady && id == 3 ? face : hvn::SharedPtr<hvn::FontFace>(); }, 3)
        , fontReady(withFont)
    {
        // Just these codes are recorded. A test that expects another code in performed has to add
        // it here, or the vector stays empty even though the action ran.
        for (int32_t code : { 2, 18, 19, 23, 25, 1004, 1007, 9, 44, 57, 60 }) {
            hvn::MenuAction& action = menu.MutableAction(code);
            auto previous = action.handler;
            // Wraps the menu's own handler rather than replacing it, so the action still has its
            // usual effect after being recorded. The handler keeps a pointer to this fixture, so a
            // fixture must not be copied or moved.
            action.handler = [this, previous, code](const hvn::MenuEntry& option, float x, float y) {
                performed.push_back(code);
                if (previous)
                    previous(option, x, y);
            };
        }
    }

    // One option of an action code on a target text (group key 1).
    void Add(int32_t code, const char* op, const char* target = "", int32_t key = 1)
    {
        // The last argument is the font id the lookup answers to. The -1 after the target leaves
        // the cursor to the host's default.
        menu.AddValueOption(op, target, -1, code, {}, -1, 0, 0, 0, key, 0, false, nullptr, false, 3);
    }

    // A button press at window (x, y) is queued, the menu ticks, the ring is emptied.
    void Click(int32_t button, float x, float y)
    {
        host.mouse.OnMove(x, y, 0);
        host.mouse.OnButtonDown(button, x, y, 0);
        menu.Update();
        // Cleared after the Update, so the press is seen by this tick and not again by the next
        // one.
        host.mouse.ClearRings();
    }
    void Hover(float x, float y)
    {
        host.mouse.OnMove(x, y, 0);
        // Cleared before the Update, unlike in Click, so the menu sees where the pointer is now
        // but not the path it took. Tests of the path call OnMove themselves.
        host.mouse.ClearRings();
        menu.Update();
    }
    [[nodiscard]] std::vector<std::string> TopDown() const
    {
        std::vector<std::string> out;
        const auto& e = menu.Entries();
        // Entries are stored bottom row first, so this walks backwards. Testing before the
        // decrement takes effect lets the unsigned index end at 0 and copes with an empty list.
        for (size_t i = e.Size(); i-- > 0;)
            out.emplace_back(e[i]->opText.CStr());
        return out;
    }

    // Members are built in this order, so the host must come before the menu, which is constructed
    // with it; destruction runs the other way round.
    MenuHost host;
    hvn::SharedPtr<hvn::FontFace> face;
    hvn::MiniMenu menu;
    bool fontReady;
    std::vector<int32_t> performed;
};

} // namespace kiln_test
