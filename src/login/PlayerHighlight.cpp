/*
 * Sorts another player into a highlight category and keeps that player's fade marked. The pointer
 * and menu handlers call RefreshHighlightCategory first, which caches its answer in m_category,
 * and then stamp fade.markTick with the cycle. The menu handlers stamp it whatever the category;
 * the pointer handler has further conditions.
 */
#include "login/PlayerHighlight.h"

#include "login/LocalPlayerInfo.h"

namespace hvn {

bool PlayerHighlight::RefreshHighlightCategory(uint32_t cycle, const HighlightContext& context)
{
    if (cycle < m_nextRefresh)
        return m_category != kNoCategory;
    m_category = kNoCategory;
    // Set before the null checks, so a refresh without a local player also lasts: one that fails
    // at cycle 1000 is tried again from 1250.
    m_nextRefresh = cycle + kRefreshCycles;
    const LocalPlayerInfo* info = context.LocalInfo();
    const PlayerHighlight* local = context.LocalPlayer();
    if (info == nullptr || local == nullptr)
        return false;
    const bool sameGroup = local->groupValue != 0 && local->groupValue == groupValue;
    if (context.MarkedPlayerOption() != -1) {
        int32_t mode = info->optionMode;
        bool candidate = (mode == 1 && local->levelValue < levelValue) || mode == 2 || mode == 3 || sameGroup;
        // Called even for a candidate, because an override may set m_category itself; the test
        // against kNoCategory below then keeps that choice.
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
    // Without keep, only an unbroken run moves the mark: 99 becomes 100 at cycle 100, but stays 99
    // at cycle 102.
    if (keep || cycle == fade.markTick + 1)
        fade.markTick = cycle;
    if (distance >= 0.0f)
        fade.distance = distance;
}

void PlayerHighlight::OnMenuCandidate(int32_t cycle, const HighlightContext& context)
{
    (void)RefreshHighlightCategory(uint32_t(cycle), context);
    fade.markTick = cycle;
}

void PlayerHighlight::OnMenuOpened(int32_t cycle, const HighlightContext& context)
{
    (void)RefreshHighlightCategory(uint32_t(cycle), context);
    fade.markTick = cycle;
    fade.Restart();
}

} // namespace hvn
