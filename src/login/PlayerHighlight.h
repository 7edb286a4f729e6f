#pragma once

#include "core/HighlightFade.h"

#include <cstdint>

namespace hvn {

struct LocalPlayerInfo;

class PlayerHighlight;

// What a player's highlight reads of the application. Main thread only.
class HighlightContext {
public:
    virtual ~HighlightContext() = default;
    // Null while there is no logged-in player record.
    [[nodiscard]] virtual const LocalPlayerInfo* LocalInfo() const = 0;
    // The local player's own character; null while it does not exist.
    [[nodiscard]] virtual const PlayerHighlight* LocalPlayer() const = 0;
    // The option menu's marked player option; -1 for none.
    [[nodiscard]] virtual int32_t MarkedPlayerOption() const = 0;
    [[nodiscard]] virtual const HighlightStyleTable& Styles() const = 0;
    // Whether the character stands in a scene, and that scene's highlight mode.
    [[nodiscard]] virtual bool HasScene() const = 0;
    [[nodiscard]] virtual int32_t SceneHighlightMode() const = 0;
};

// The highlight state of another player as the local player sees it: its category (1 same group
// or always first, 2 others, 4 not selected, 8 none), recomputed at most once every 250 cycles,
// and the fade that the option menu and the pointer keep alive. A player character owns one.
//
// Main thread only.
class PlayerHighlight {
public:
    static constexpr int32_t kNoCategory = 8;
    static constexpr uint32_t kRefreshCycles = 250;

    using Fade = HighlightFade;

    explicit PlayerHighlight(int32_t index)
        : m_index(index)
    {
    }
    virtual ~PlayerHighlight() = default;

    // Recomputes the category when the refresh cycle has come; answers whether there is one.
    [[nodiscard]] bool RefreshHighlightCategory(uint32_t cycle, const HighlightContext& context);
    // An override may also set the category itself (to something other than 8) to keep it.
    [[nodiscard]] virtual bool WantsHighlight() { return highlightWanted; }

    // The pointer is over the player: keeps the fade rising while refreshed in consecutive
    // cycles (or always with keep) and takes a non-negative distance value.
    void OnPointerHighlight(int32_t cycle, bool keep, float distance, const HighlightContext& context);
    // The option menu built an entry for the player.
    void OnMenuCandidate(int32_t cycle, const HighlightContext& context);
    // The option menu opened on the player: the fade ramps in again from its intensity.
    void OnMenuOpened(int32_t cycle, const HighlightContext& context);

    [[nodiscard]] int32_t Index() const { return m_index; }
    [[nodiscard]] int32_t Category() const { return m_category; }

    bool alwaysFirst = false;
    bool highlightWanted = false;
    int32_t groupValue = 0;
    int32_t levelValue = 0;
    Fade fade;

protected:
    void SetCategory(int32_t category) { m_category = category; }

private:
    int32_t m_index;
    int32_t m_category = 0;
    uint32_t m_nextRefresh = 0;
};

} // namespace hvn
