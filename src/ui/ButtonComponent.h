#pragma once

#include "ui/Component.h"
#include "ui/GraphicProperties.h"
#include "ui/PressFade.h"
#include "ui/TextProperties.h"

#include <array>
#include <memory>

namespace hvn {

class Canvas2D;
class GpuTexture;

// Type 10: a skinned push or toggle button. Its background is an eight-row skin sprite (rows 0
// normal, 1 hover, 2 pressed, 3 disabled; 4-7 the same when selected) cross-faded by the press
// and hover animation; an item icon and a label go on top. A click becomes deliverable (state 2)
// once the press allows it; the interface manager then runs hook 50 and sets state 3.
//
// Main thread only.
class ButtonComponent : public Component {
public:
    enum State : int32_t { kIdle = 0, kPressed = 1, kClicked = 2, kDelivered = 3 };
    // The row that stands for "the row the button's state shows".
    static constexpr int32_t kDefaultRow = 9;

    // The source rectangle (x, y, width, height) of one row of an eight-row sprite strip whose
    // frame is `frame`: the default row is 0 for an enabled button and 3 (disabled) otherwise,
    // and a selected button draws from the second four rows. False, with `out` untouched, for a
    // box of no area, where nothing is drawn.
    [[nodiscard]] static bool SpriteRowSource(const std::array<float, 4>& frame, int32_t row, bool enabled,
                                              bool selected, int32_t width, int32_t height,
                                              std::array<float, 4>& out);
    // Draws that row of the frame over the whole button at (x, y), sliced by the skin's edges,
    // with the skin's own colour.
    void DrawSpriteRow(Canvas2D& canvas, const std::array<float, 4>& frame, GpuTexture* texture, int32_t x, int32_t y,
                       int32_t row) const;

    ButtonComponent(InterfaceStore* store, uint16_t contentKind);
    ~ButtonComponent() override;

    void Decode(PacketBuffer& buffer, int32_t version) override;
    void ApplySkin() override;
    // The tick's pointer state goes to Input while the button is enabled.
    void Update(int32_t absoluteX, int32_t absoluteY, bool pressInside, bool pressed, bool inside,
                uint8_t frameFlag) override;
    void Draw(const DrawPass& pass, int32_t x, int32_t y, float seconds) override;
    // A culled button showing an item keeps asking for its icon.
    void NotDrawn(DrawServices* services) override;
    void SetInteractive(bool on) override { SetEnabled(on); }
    [[nodiscard]] bool RequestStateChange() override { return OnClick(); }
    [[nodiscard]] bool IsBusy() const override { return IsAnimating(); }

    // The pointer's state this tick.
    void Input(bool clicked, bool held, bool hovered);
    void SetEnabled(bool on);
    // A click asked for by an operation: false while a press is still animating.
    [[nodiscard]] bool OnClick();
    [[nodiscard]] bool IsAnimating() const { return state == kPressed && fade.pressTimer != 0.0f; }
    void SetSelected(bool on);
    [[nodiscard]] bool Enabled() const { return interactive != 0; }

    [[nodiscard]] int32_t GetItemId() const { return itemId; }
    void SetItemId(int32_t id);
    [[nodiscard]] int32_t GetItemCount() const { return itemCount; }
    void SetItemCount(int32_t count) { itemCount = count; }

    // The two integers hook 50 receives when the click is delivered.
    void DeliveryValues(int32_t& first, int32_t& second) const;
    // Advances the animation by a frame (what Draw does before drawing, while enabled).
    void AdvanceTimers(float seconds) { fade.Advance(seconds); }

    TextProperties text;
    GraphicProperties skin;
    std::unique_ptr<GraphicProperties> itemIcon;
    bool toggles = false;
    int32_t mode = 1;
    bool showsItem = false;
    bool useItemText = true;
    // Left, top, right and bottom amounts taken off the skin's edges for the label's margins.
    uint8_t textOffsets[4] = {};
    int32_t itemId = -1;
    int32_t itemCount = 0;
    // The selected state: what the press row shows, what the other rows show (it catches up
    // halfway through the press), and the button's own.
    uint8_t selectedShown = 0;
    uint8_t selectedShownLate = 0;
    uint8_t typeFlag = 0;
    int32_t state = kIdle;
    // Set when a press-and-release ended off the button; the interface manager drops the
    // component's queued clicks and clears it.
    uint8_t clickCancelled = 0;
    PressFade fade;

private:
    // Asks for the icon of `itemId` on the icon block, made on first use.
    ArchiveStatus RequestIcon(ObjectSprites* icons);
    void DrawRows(const DrawPass& pass, int32_t x, int32_t y, uint8_t opacity);
    void DrawLabel(const DrawPass& pass, int32_t x, int32_t y, uint8_t opacity);
};

} // namespace hvn
