/*
 * Joins the application's one option menu to the rest of the client. In a tick, ResetForTick comes
 * first, the option producers then fill the list, and UpdateForTick lets the menu act on it. The
 * menu calls back through the host methods here for input, canvas size, target mode and player
 * data, and to carry out actions. Subsystems other than the sprite cache given to the menu at
 * construction are looked up at the time of the call, and a missing one gives a neutral answer
 * such as null, false, 0 or -1.
 */
#include "app/AppMiniMenu.h"

#include "app/AppInterfaces.h"
#include "app/AppWindow.h"
#include "app/KilnApp.h"
#include "app/Subsystems.h"
#include "console/ClientConsole.h"
#include "core/DisplayScale.h"
#include "handlers/EntityTables.h"
#include "login/LocalPlayerInfo.h"
#include "login/PlayerRecords.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"
#include "scene/Character.h"
#include "script/ScriptEngine.h"
#include "script/ScriptRunner.h"
#include "settings/Locale.h"
#include "vars/KeyboardState.h"
#include "vars/VarStore.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <span>
#include <utility>

namespace hvn {

namespace {

// BindingMatches puts the event's kind into the subject's mode, so a mode condition on a button
// number tests which button the event is for: 0 for the left, 2 for the right.
std::unique_ptr<RuleCondition> ButtonCondition(int32_t button)
{
    auto condition = std::make_unique<ModeCondition>();
    condition->mode = button;
    return condition;
}

} // namespace

MenuBindings MenuBindings::Standard()
{
    // Three of the five slots are filled below. The other two stay null, which BindingMatches
    // answers with false.
    MenuBindings bindings;
    bindings.conditions[size_t(MenuBinding::Select)] = ButtonCondition(0);
    bindings.conditions[size_t(MenuBinding::Open)] = ButtonCondition(2);
    bindings.conditions[size_t(MenuBinding::MenuClick)] = ButtonCondition(0);
    return bindings;
}

AppMiniMenu::AppMiniMenu(KilnApp& app, FontHolder::FaceSource fonts, FontHolder::DefaultFont defaultFont)
    : m_app(app)
    , m_bindings(MenuBindings::Standard())
    , m_menu(*this, std::move(fonts), std::move(defaultFont))
{
    // Read once, here: the menu gets the cache that exists at construction, so the sprite cache
    // has to be created before this object.
    m_menu.SetSpriteCache(app.SubsystemObjects().spriteCache.get());
}

AppMiniMenu::~AppMiniMenu() = default;

void AppMiniMenu::ResetForTick(bool lastTickOfFrame)
{
    // Closing comes first, so a list the pointer has just left already counts as closed in the
    // test below and is reset in this same tick.
    m_menu.CloseIfPointerLeft();
    // An open list is kept as it is, so its rows do not change under the pointer; a script-driven
    // one is refilled even while open.
    if (!m_menu.IsOpen() || m_menu.ScriptDriven())
        m_menu.Reset(lastTickOfFrame);
}

void AppMiniMenu::UpdateForTick()
{
    m_menu.Update();
}

int32_t AppMiniMenu::EntryCursorUnderPointer()
{
    const MouseState* mouse = Mouse();
    if (mouse == nullptr || !m_menu.IsOpen())
        return -1;
    float x = mouse->rawX;
    float y = mouse->rawY;
    // The mouse position is in window coordinates and the menu's rectangles are in canvas ones, so
    // it must be converted before any hit test.
    WindowToCanvas(x, y);
    // The sub-menu is tested first, so where it overlaps the main list its row wins.
    if (const MenuGroupPtr& group = m_menu.OpenSubMenu(); group && m_menu.SubMenuRect().Contains(x, y)) {
        const auto size = int32_t(group->options.Size());
        const int32_t r = m_menu.RowAtPoint(size, m_menu.SubMenuRect().y, y);
        // A group's rows run from its last option to its first: with 4 options, row 0 is index 3
        // and row 3 is index 0. A row of -1 means the point is on no row, and must be caught
        // before it is used as an index.
        return r == -1 ? -1 : group->options[size_t(size - 1 - r)]->cursor;
    }
    if (!m_menu.MenuRect().Contains(x, y))
        return -1;
    if (m_menu.Grouped()) {
        const std::vector<MenuGroupPtr>& groups = m_menu.Groups();
        const auto count = int32_t(groups.size());
        const int32_t r = m_menu.RowAtPoint(count, m_menu.MenuRect().y, y);
        // Groups are listed in reverse too, and a group's row takes the cursor of its first
        // option. This relies on a listed group holding at least one option.
        return r == -1 ? -1 : groups[size_t(count - 1 - r)]->options.Front()->cursor;
    }
    const MiniMenu::EntryList& entries = m_menu.Entries();
    const int32_t r = m_menu.RowAtPoint(int32_t(entries.Size()), m_menu.MenuRect().y, y);
    // The ungrouped entries are already in row order, so the row is the index without reversal.
    return r == -1 ? -1 : entries[size_t(r)]->cursor;
}

void AppMiniMenu::OnModeChanged(hvn::AppMode, hvn::AppMode next)
{
    m_menu.OnAppModeChange(int32_t(next));
}

MouseState* AppMiniMenu::Mouse()
{
    VarStore* vars = m_app.GetVarStore();
    return vars != nullptr ? &vars->mouse : nullptr;
}

void AppMiniMenu::WindowToCanvas(float& x, float& y) const
{
    m_app.GetDisplayScale().WindowToCanvas(x, y, true);
}

int32_t AppMiniMenu::CanvasWidth() const
{
    int32_t width = 0;
    int32_t height = 0;
    if (AppInterfaces* interfaces = m_app.GetInterfaces()) {
        interfaces->CanvasSize(width, height);
        return width;
    }
    // Without the interfaces (and their window), the window the pointer's events come from.
    if (SDL_Window* window = SDL_GetMouseFocus())
        SDL_GetWindowSize(window, &width, &height);
    // Only the window's size needs unscaling; the size from the interfaces is returned as it is.
    // When no window has the pointer, SDL gives null and the width stays 0.
    return m_app.GetDisplayScale().Unscale(width);
}

int32_t AppMiniMenu::CanvasHeight() const
{
    int32_t width = 0;
    int32_t height = 0;
    if (AppInterfaces* interfaces = m_app.GetInterfaces()) {
        interfaces->CanvasSize(width, height);
        return height;
    }
    if (SDL_Window* window = SDL_GetMouseFocus())
        SDL_GetWindowSize(window, &width, &height);
    // Same rule as CanvasWidth; the two must use the same source and scale, or the menu would be
    // placed against a canvas of mixed units.
    return m_app.GetDisplayScale().Unscale(height);
}

bool AppMiniMenu::BindingMatches(MenuBinding binding, const MouseEvent* event)
{
    // The bindings own their conditions, and SetBindings replaces them all, so this pointer is
    // used only within the call.
    const RuleCondition* condition = m_bindings.conditions[size_t(binding)].get();
    if (condition == nullptr)
        return false;
    RuleSubject subject;
    if (event != nullptr) {
        subject.mode = event->kind;
        subject.level = event->count;
    }
    // The key list is rebuilt on each test, so a binding sees the keys as they are now and none
    // left over from an earlier test.
    m_keyEntries.clear();
    if (AppInterfaces* interfaces = m_app.GetInterfaces()) {
        for (const KeyEvent& key : interfaces->Manager().KeyList())
            m_keyEntries.push_back(RuleEntry { key.key, key.character, key.repeat, int32_t(key.modifiers) });
    }
    RuleContext context;
    if (const VarStore* vars = m_app.GetVarStore()) {
        // A view of the held keys, not a copy; it is valid here because the test ends before this
        // method returns.
        context.flags = std::span<const uint8_t>(vars->keyboard.held);
        // The system key makes a left click count as a right one (and button 3 as 5).
        context.remap = (vars->keyboard.modifiers & KeyboardState::System) != 0;
    }
    // Without an event the subject is null rather than a default one, so a condition can tell "no
    // mouse event" from an event of kind 0, the left button.
    return condition->Test(event != nullptr ? &subject : nullptr, m_keyEntries, int32_t(m_keyEntries.size()),
                           context);
}

void AppMiniMenu::MenuInputArea(int32_t& x, int32_t& y, int32_t& width, int32_t& height) const
{
    // Set before the lookup, so the caller gets an empty area at the origin, never unset values,
    // when there are no interfaces.
    x = y = width = height = 0;
    if (AppInterfaces* interfaces = m_app.GetInterfaces()) {
        const std::array<int32_t, 4>& area = interfaces->Manager().MenuInputArea();
        x = area[0];
        y = area[1];
        width = area[2];
        height = area[3];
    }
}

bool AppMiniMenu::MenuOnClickFlag() const
{
    const VarStore* vars = m_app.GetVarStore();
    return vars != nullptr && vars->menuOnClick;
}

bool AppMiniMenu::InputBusy() const
{
    // Either reason is enough: an input hold on the application, or a component held by the
    // interface manager.
    if (m_app.InputHoldCount() > 0)
        return true;
    AppInterfaces* interfaces = m_app.GetInterfaces();
    return interfaces != nullptr && interfaces->Manager().HoldsComponent();
}

int32_t AppMiniMenu::AppMode() const
{
    return int32_t(m_app.Mode());
}

int32_t AppMiniMenu::Language() const
{
    const LocaleRecord* language = m_app.Params().Language();
    return language != nullptr ? language->id : 0;
}

int32_t AppMiniMenu::TickCount() const
{
    AppInterfaces* interfaces = m_app.GetInterfaces();
    return interfaces != nullptr ? interfaces->TickCounterValue() : 0;
}

bool AppMiniMenu::TargetModeActive() const
{
    AppInterfaces* interfaces = m_app.GetInterfaces();
    return interfaces != nullptr && interfaces->Manager().TargetModeActive();
}

void AppMiniMenu::CancelTargetMode()
{
    if (AppInterfaces* interfaces = m_app.GetInterfaces())
        interfaces->Manager().CancelTargetMode();
}

int32_t AppMiniMenu::DefaultOptionCursor() const
{
    AppInterfaces* interfaces = m_app.GetInterfaces();
    return interfaces != nullptr ? interfaces->Manager().DefaultCursor() : -1;
}

bool AppMiniMenu::RunMenuScript(int32_t, const int32_t*, int32_t, int32_t)
{
    // The script cache keeps no menu trigger scripts yet: there is none to run.
    return false;
}

bool AppMiniMenu::LocalPlayer(int32_t& privilege, int32_t& level, float& posX, float& posY) const
{
    const PlayerRecords* records = m_app.SubsystemObjects().playerRecords.get();
    const LocalPlayerInfo* player = records != nullptr ? records->player.get() : nullptr;
    // Success here means only that a player record exists, not that the player's entity is in the
    // world; LocalEntityLevel gives the level of the placed entity.
    if (player == nullptr)
        return false;
    privilege = player->rights;
    // The player's entity (its level and position) comes with the scene.
    level = 0;
    posX = 0.0f;
    posY = 0.0f;
    return true;
}

int32_t AppMiniMenu::KeyModifiers() const
{
    const VarStore* vars = m_app.GetVarStore();
    return vars != nullptr ? int32_t(vars->keyboard.modifiers) : 0;
}

ServerConnection* AppMiniMenu::GameConnection()
{
    // A missing manager, no game connection and one that is not connected all give null, so
    // callers need a single check before sending.
    ServerConnectionManager* connections = m_app.GetConnections();
    if (connections == nullptr || !connections->Game() || !connections->Game()->IsConnected())
        return nullptr;
    return connections->Game().Get();
}

void AppMiniMenu::ExecuteTeleport(int32_t level, int32_t tileX, int32_t tileY)
{
    // The count goes up on each call, so two teleports to the same tile can still be told apart.
    // The record is made even when there is no console.
    m_teleport = Teleport { m_teleport.count + 1, level, tileX, tileY };
    if (ClientConsole* console = m_app.GetConsole())
        console->ExecuteTeleport(level, tileX, tileY);
}

int32_t AppMiniMenu::LocalPlayerIndex() const
{
    const PlayerRecords* records = m_app.SubsystemObjects().playerRecords.get();
    const LocalPlayerInfo* player = records != nullptr ? records->player.get() : nullptr;
    return player != nullptr ? player->playerIndex : -1;
}

bool AppMiniMenu::LocalEntityLevel(int32_t& level) const
{
    const int32_t index = LocalPlayerIndex();
    // An index of -1 means there is no player record, and must not reach the table lookup.
    if (index < 0)
        return false;
    int32_t x = 0;
    int32_t z = 0;
    return PlayerPosition(index, x, z, level);
}

bool AppMiniMenu::PlayerPosition(int32_t index, int32_t& worldX, int32_t& worldZ, int32_t& level) const
{
    const EntityTable* players = m_app.SubsystemObjects().playerTable.get();
    if (players == nullptr)
        return false;
    const CharacterRef& character = players->Slot(index);
    // A player the table knows but whose entity is not placed in a scene is not in the world.
    if (!character || character->Node() == nullptr)
        return false;
    // The outputs are written only after every check has passed, so on failure the caller's values
    // are untouched. The cast drops the fraction: 3200.75 becomes 3200.
    const Vector3f at = character->GetWorldPosition();
    worldX = int32_t(at.x);
    worldZ = int32_t(at.z);
    level = character->Level();
    return true;
}

void AppMiniMenu::MarkDestinationAtTile(int32_t worldX, int32_t worldZ, int32_t level)
{
    m_app.MarkDestinationAtTile(worldX, worldZ, level);
}

void AppMiniMenu::MarkDestinationAtEntity(const SharedPtr<MenuTargetEntity>& entity, int32_t level,
                                          int32_t markerValue)
{
    m_app.MarkDestinationAtEntity(entity, level, markerValue);
}

void AppMiniMenu::RunMapElementTrigger(int32_t trigger, int32_t subject, int32_t category)
{
    // The trigger is dropped when there is no script engine; it is not kept for later.
    if (ScriptEngine* scripts = m_app.GetScripts())
        scripts->Runner().RunTriggerWithArgs(trigger, subject, category, 0, 0);
}

InterfaceManager* AppMiniMenu::Interfaces()
{
    AppInterfaces* interfaces = m_app.GetInterfaces();
    return interfaces != nullptr ? &interfaces->Manager() : nullptr;
}

SpriteFrame AppMiniMenu::IconSprite(int32_t iconId)
{
    SpriteCache* sprites = m_app.SubsystemObjects().spriteCache.get();
    if (sprites == nullptr || iconId < 0)
        return {};
    const SharedPtr<SharedSprite> sprite = sprites->Load(iconId, true);
    // A sprite that has loaded but whose first frame has no entry counts as not arrived, so
    // callers need to test only the frame's entry.
    if (!sprite || sprite->frames.empty() || !sprite->frames.front().entry)
        return {};
    return sprite->frames.front();
}

int32_t AppMiniMenu::IconWidth(int32_t iconId)
{
    const SpriteFrame icon = IconSprite(iconId);
    // The width goes through IconSprite, so measuring and drawing agree on whether the icon is
    // there. -1 keeps a missing icon apart from one of width 0.
    return icon.entry ? icon.width : -1;
}

void AppMiniMenu::OnClickCross(int32_t kind, int32_t x, int32_t y)
{
    // The cross is the interface manager's marker, so without the interfaces the click leaves
    // none.
    if (AppInterfaces* interfaces = m_app.GetInterfaces())
        interfaces->Manager().Marker().Start(kind, float(x), float(y));
}

} // namespace hvn
