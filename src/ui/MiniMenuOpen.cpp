/*
 * Measures, places and opens the option menu and its submenu, then carries out the option that was
 * picked. HandlePendingClick orders the groups and turns a deferred click into ActivateOption or
 * Open. Open either hands a script the counts of a snapshot or sizes the menu from its texts and
 * icon widths and stores m_menuRect, from which OpenSubMenuFor later places the submenu. Icon
 * widths come from a list kept most recently used first and limited by m_iconBudget. WalkAction
 * sends the walk message for one option and marks the destination.
 */
#include "core/String.h"
#include "net/ClientMessage.h"
#include "net/ServerConnection.h"
#include "text/Font.h"
#include "text/FontFace.h"
#include "ui/MiniMenu.h"
#include "ui/MiniMenuHost.h"

#include <algorithm>
#include <cstring>

namespace hvn {
namespace {

constexpr int32_t kWalkMessage = 117;
constexpr int32_t kMinimapWalkMessage = 115;
constexpr uint64_t kIconMaxAge = 199;

int32_t MeasureEntry(const String& text, const FontFace& face)
{
    return Font::MeasureMarkupText(text.CStr(), text.Length(), face);
}

int32_t MeasureEntry(const char* text, const FontFace& face)
{
    return Font::MeasureMarkupText(text, std::strlen(text), face);
}

} // namespace

// A hit is erased and put back in front with the current stamp, so stamps never rise towards the
// back; AgeIcons relies on that order. m_iconBudget counts the places left: a stored entry costs
// one, and entries are evicted from the back until the budget is no longer negative. At a budget
// of 0, a new icon takes it to -1, one old entry goes, and it is 0 again.
int32_t MiniMenu::GetIcon(int32_t iconId)
{
    auto hit = std::find_if(m_icons.begin(), m_icons.end(), [iconId](const IconEntry& e) { return e.id == iconId; });
    if (hit != m_icons.end()) {
        IconEntry entry = *hit;
        m_icons.erase(hit);
        entry.stamp = m_iconStamp;
        if (entry.width >= 0) {
            m_icons.insert(m_icons.begin(), entry);
            return entry.width;
        }
        // A cached miss asks the atlas again; the stale entry's cost comes back first.
        ++m_iconBudget;
    }
    const int32_t width = m_host.IconWidth(iconId);
    --m_iconBudget;
    while (m_iconBudget < 0 && !m_icons.empty()) {
        m_icons.pop_back();
        ++m_iconBudget;
    }
    m_icons.insert(m_icons.begin(), IconEntry { iconId, width, m_iconStamp });
    return width;
}

bool MiniMenu::IconCached(int32_t iconId) const
{
    return std::any_of(m_icons.begin(), m_icons.end(), [iconId](const IconEntry& e) { return e.id == iconId; });
}

void MiniMenu::AgeIcons()
{
    ++m_iconStamp;
    // Testing the back is enough because the oldest stamp is there. An entry last used at stamp 10
    // survives at 209 and goes at 210, where the difference of 200 exceeds the limit.
    while (!m_icons.empty() && m_iconStamp - m_icons.back().stamp > kIconMaxAge) {
        m_icons.pop_back();
        ++m_iconBudget;
    }
}

void MiniMenu::DisplayText(const MenuEntry& option, String& out) const
{
    out.Clear();
    out.Append(option.opText);
    if (!option.targetText.IsEmpty()) {
        out.AppendCString(separatorText);
        out.Append(option.targetText);
    }
    if (!option.suffixText.IsEmpty()) {
        out.AppendCString(separatorText);
        out.Append(option.suffixText);
    }
}

String MiniMenu::OptionLabel(const MenuEntry& option) const
{
    String label;
    DisplayText(option, label);
    return label;
}

int32_t MiniMenu::MeasureOption(const MenuEntry& option, const FontFace& face)
{
    String text;
    DisplayText(option, text);
    int32_t width = MeasureEntry(text, face);
    for (int32_t id : option.icons) {
        const int32_t icon = GetIcon(id);
        // A negative width is a miss and must not shrink the row.
        if (icon > 0)
            width += icon;
    }
    if (option.markerFlag) {
        const int32_t marker = m_host.MarkerWidth();
        if (marker >= 0)
            width += 4 + marker;
    }
    return width;
}

void MiniMenu::Open(float x, float y)
{
    OrderGroups();
    // A script-driven menu is not measured or marked open here: m_menuRect and m_isOpen stay as
    // they are, and the script gets the click position and both snapshot counts.
    if (m_scriptDriven) {
        m_snapshotTaken = true;
        m_host.SetSceneMenuOpen(true);
        if (m_defaultEntry) {
            if (SharedPtr<MenuTargetEntity> entity = m_defaultEntry->target.Lock())
                entity->OnOptionPerformed(m_host.TickCount());
        }
        const int32_t arguments[4] = { int32_t(x), int32_t(y), int32_t(m_snapshotEntries.size()),
                                       int32_t(m_snapshotGroups.size()) };
        (void)m_host.RunMenuScript(0, arguments, 4, kScriptBudget);
        return;
    }
    const size_t n = m_entries.Size();
    if (!m_host.AlwaysOpen()
        && (n == 1 || (m_faceHereMode && n == 2 && m_topEntry && m_topEntry->opText == faceHereText)))
        return;
    const SharedPtr<FontFace> face = m_menuFont->GetFont();
    if (!face)
        return;
    int32_t width = MeasureEntry(chooseOptionText, *face);
    int32_t rows = 0;
    if (!m_grouped) {
        for (const MenuEntryPtr& option : m_entries)
            width = std::max(width, MeasureOption(*option, *face));
        rows = int32_t(n);
    } else {
        String text;
        for (const MenuGroupPtr& group : m_groupList) {
            // Front() is read without a check, so a group in m_groupList must hold at least one
            // option.
            const MenuEntry& head = *group->options.Front();
            if (!head.targetText.IsEmpty() && head.opText.IsEmpty()) {
                text.Clear();
                text.Append(head.targetText);
                text.AppendCString("  >");
            } else {
                DisplayText(head, text);
            }
            width = std::max(width, MeasureEntry(text, *face));
        }
        rows = int32_t(m_groupList.size());
    }
    width += 18;
    const int32_t height = rows * m_menuFont->RowHeight() + m_menuFont->Header(37);
    const int32_t screenW = m_host.CanvasWidth();
    const int32_t screenH = m_host.CanvasHeight();
    int32_t left = int32_t(x) - width / 2;
    // The lower bound is applied last, so a menu wider than the canvas starts at 0 and not at a
    // negative x. On a canvas of 800, a click at 780 with a width of 120 gives 720, which is
    // pulled back to 680.
    left = std::max(std::min(left, screenW - width), 0);
    int32_t top = std::max(std::min(int32_t(y), screenH - height), 0);
    m_menuRect = Rect { left, top, width, height };
    m_isOpen = true;
    m_host.SetSceneMenuOpen(true);
    if (m_defaultEntry) {
        if (SharedPtr<MenuTargetEntity> entity = m_defaultEntry->target.Lock())
            entity->OnOptionPerformed(m_host.TickCount());
    }
}

void MiniMenu::OpenSubMenuFor(const MenuGroupPtr& group, int32_t visualRow)
{
    const SharedPtr<FontFace> face = m_menuFont->GetFont();
    if (!face)
        return;
    const int32_t fontH = m_menuFont->HasFontId() ? m_menuFont->LineHeight() : 31;
    const int32_t rowH = m_menuFont->RowHeight();
    int32_t width = MeasureEntry(chooseOptionText, *face);
    for (const MenuEntryPtr& option : group->options)
        width = std::max(width, MeasureOption(*option, *face));
    width += 8;
    const int32_t height = int32_t(group->options.Size()) * rowH + fontH + 6;
    const int32_t screenW = m_host.CanvasWidth();
    const int32_t screenH = m_host.CanvasHeight();
    int32_t x = m_menuRect.x + m_menuRect.width;
    // Flips to the left of the menu when the right side has no room: with the menu at 600 and 100
    // wide, a submenu of 90 on a canvas of 765 would end at 790, so x becomes 510.
    if (x + width > screenW)
        x = m_menuRect.x - width;
    x = std::max(std::min(x, screenW - width), 0);
    int32_t y = m_menuRect.y + visualRow * rowH;
    y = std::max(std::min(y, screenH - height), 0);
    m_subMenuRect = Rect { x, y, width, height };
    m_openSubMenu = group;
}

void MiniMenu::HandlePendingClick(float x, float y)
{
    OrderGroups();
    if (m_pendingState == 1) {
        // The temporary gives ActivateOption a pointer of its own, which stays valid if the
        // handler resets or replaces m_pendingEntry.
        if (m_host.AppMode() != 40 && m_pendingEntry)
            ActivateOption(MenuEntryPtr(m_pendingEntry), x, y);
    } else if (m_pendingState == 2) {
        // The script is told the option counts of the snapshot, so a deferred open takes it
        // exactly as a direct one does.
        if (m_scriptDriven) {
            m_snapshotEntries.assign(m_entries.begin(), m_entries.end());
            m_snapshotGroups = m_groupList;
        }
        Open(x, y);
    }
    // Cleared whatever happened above, so a click ignored in mode 40 is dropped and not replayed
    // later.
    m_pendingState = 0;
    m_pendingEntry.Reset();
}

void MiniMenu::ActivateOption(const MenuEntryPtr& option, float x, float y)
{
    if (!option)
        return;
    const MenuAction& action = *option->action;
    if (action.handler) {
        // The target is held weakly: if the entity is gone by now, only its notification is
        // skipped and the handler still runs.
        if (SharedPtr<MenuTargetEntity> entity = option->target.Lock())
            entity->OnOptionPerformed(m_host.TickCount());
        m_lastClickX = x;
        m_lastClickY = y;
        action.handler(*option, x, y);
        int32_t kind = 2;
        // Chooses the click cross; 0 shows none and leaves the previous cross untouched. The
        // default masks out the bit of value 8 first, so action kinds 1 and 9 both give 0 and the
        // others give 2.
        switch (action.code) {
        case 23:
            kind = option->param1 == 1 ? 0 : 1;
            break;
        case 59:
        case 60:
            kind = 1;
            break;
        case 1006:
            kind = 0;
            break;
        default:
            kind = (action.kind & ~8) == 1 ? 0 : 2;
            break;
        }
        if (kind != 0) {
            m_crossKind = kind;
            m_crossX = int32_t(x);
            m_crossY = int32_t(y);
            m_crossAge = 0;
            m_host.OnClickCross(kind, m_crossX, m_crossY);
        }
    }
    // Code 25 is the target verb offered by AddComponentOptions, so it must not end target mode
    // here. Other options do end it, even those without a handler.
    if (action.code != 25 && m_host.TargetModeActive())
        m_host.CancelTargetMode();
}

void MiniMenu::WalkAction(const MenuEntry& option)
{
    int32_t privilege = 0;
    int32_t level = 0;
    float posX = 0.0f;
    float posY = 0.0f;
    if (!m_host.LocalPlayer(privilege, level, posX, posY))
        return;
    const int32_t modifiers = m_host.KeyModifiers();
    const bool ctrl = (modifiers & 4) != 0;
    const int32_t tileX = option.param2;
    const int32_t tileY = option.param3;
    if (privilege > 0 && (modifiers & 1) != 0 && ctrl) {
        m_host.ExecuteTeleport(level, tileX, tileY);
        return;
    }
    ServerConnection* connection = m_host.GameConnection();
    SharedPtr<ClientMessage> message;
    if (connection != nullptr)
        message = ClientMessage::Begin(*connection, option.param1 == 1 ? kMinimapWalkMessage : kWalkMessage);
    if (message) {
        PacketBuffer& body = message->Buffer();
        // Each coordinate goes out as its high byte, then its low byte less 128. Tile 3222 is
        // 0x0C96, so 12 and 150 - 128 = 22 are written.
        body.WriteU8(uint32_t(tileX >> 8) & 0xFF);
        body.WriteU8(uint32_t(tileX - 128) & 0xFF);
        body.WriteU8(ctrl ? 1 : 0);
        body.WriteU8(uint32_t(tileY >> 8) & 0xFF);
        body.WriteU8(uint32_t(tileY - 128) & 0xFF);
        if (option.param1 == 1) {
            static constexpr uint8_t kMinimapTail[] = { 0xff, 0xff, 0x00, 0x00, 0x39, 0x00, 0x00, 0x59 };
            for (uint8_t b : kMinimapTail)
                body.WriteU8(b);
            body.WriteU16(uint32_t(int16_t(int32_t(posX))) & 0xFFFF);
            body.WriteU16(uint32_t(int16_t(int32_t(posY))) & 0xFFFF);
            body.WriteU8(0x3f);
        }
    }
    // A tile is 512 units wide and 256 reaches its centre, so tile 10 is marked at 5376. The mark
    // is set even when there is no connection to send on.
    m_host.MarkDestinationAtTile(tileX * 512 + 256, tileY * 512 + 256, level);
    if (connection != nullptr && message)
        (void)ClientMessage::Send(*connection, message);
}

} // namespace hvn
