#include "login/PlayerHighlight.h"

#include "login/LocalPlayerInfo.h"

namespace hvn {

namespace {

// Mode, parameter and colour of each style at start.
struct StyleStart {
    uint32_t mode;
    float value;
    float colour[3];
};

constexpr StyleStart kStyleStarts[HighlightStyleTable::kStyleCount] = {
    { 2, 0.0f, { 0.08f, 0.17f, 0.22f } },  { 0, 4.0f, { 0.0f, 0.7f, 0.35f } },
    { 0, 4.0f, { 0.45f, 0.45f, 0.6f } },   { 0, 4.0f, { 0.94f, 0.78f, 0.0f } },
    { 0, 4.0f, { 0.77f, 0.05f, 0.086f } }, { 0, 4.0f, { 0.075f, 0.91f, 0.86f } },
    { 0, 6.0f, { 0.88f, 0.65f, 0.35f } },  { 2, 4.0f, { 0.94f, 0.78f, 0.0f } },
};

} // namespace

HighlightStyleTable::HighlightStyleTable()
{
    for (size_t i = 0; i < kStyleCount; ++i) {
        styles[i].mode = kStyleStarts[i].mode;
        styles[i].value = kStyleStarts[i].value;
        for (size_t c = 0; c < 3; ++c) {
            styles[i].colour[c] = kStyleStarts[i].colour[c];
            styles[i].defaultColour[c] = kStyleStarts[i].colour[c];
        }
    }
}

HighlightStyleTable& HighlightStyleTable::Process()
{
    static HighlightStyleTable table;
    return table;
}

bool PlayerHighlight::RefreshHighlightCategory(uint32_t cycle, const HighlightContext& context)
{
    if (cycle < m_nextRefresh)
        return m_category != kNoCategory;
    m_category = kNoCategory;
    m_nextRefresh = cycle + kRefreshCycles;
    const LocalPlayerInfo* info = context.LocalInfo();
    const PlayerHighlight* local = context.LocalPlayer();
    if (info == nullptr || local == nullptr)
        return false;
    const bool sameGroup = local->groupValue != 0 && local->groupValue == groupValue;
    if (context.MarkedPlayerOption() != -1) {
        int32_t mode = info->optionMode;
        bool candidate = (mode == 1 && local->levelValue < levelValue) || mode == 2 || mode == 3 || sameGroup;
        bool wanted = WantsHighlight();
        if (!candidate && !wanted) {
            m_category = 4;
            return true;
        }
        if (m_category != kNoCategory)
            return true;
    }
    m_category = alwaysFirst || sameGroup ? 1 : 2;
    return true;
}

void PlayerHighlight::OnPointerHighlight(int32_t cycle, bool keep, float distance, const HighlightContext& context)
{
    const LocalPlayerInfo* info = context.LocalInfo();
    if (info != nullptr && info->playerIndex == m_index)
        return;
    if (!RefreshHighlightCategory(uint32_t(cycle), context))
        return;
    if (context.Styles().ForCategory(m_category).mode == 0 || !context.HasScene() || context.SceneHighlightMode() != 1)
        return;
    if (keep || cycle == fade.lastSelectedCycle + 1)
        fade.lastSelectedCycle = cycle;
    if (distance >= 0.0f)
        fade.distance = distance;
}

void PlayerHighlight::OnMenuCandidate(int32_t cycle, const HighlightContext& context)
{
    (void)RefreshHighlightCategory(uint32_t(cycle), context);
    fade.lastSelectedCycle = cycle;
}

void PlayerHighlight::OnMenuOpened(int32_t cycle, const HighlightContext& context)
{
    (void)RefreshHighlightCategory(uint32_t(cycle), context);
    fade.lastSelectedCycle = cycle;
    fade.phase = fade.intensity - 1.0f;
}

} // namespace hvn
