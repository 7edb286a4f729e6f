/*
 * Draws, lays out and decodes three kinds of container: one that clips its children inside insets,
 * one that stacks them along an axis and one that puts them in grid cells. For the two arranging
 * kinds, decoding or a skin value raises relayout; LayoutChildren runs when that is set or it is
 * forced, writes computed extents and positions into the children and clears it. Drawing hands
 * static children, script children and the open sub-interface to the pass, in that order.
 */
#include "ui/Containers.h"

#include "core/PacketBuffer.h"
#include "ui/ComponentDraw.h"
#include "ui/InterfaceManager.h"
#include "ui/InterfaceStore.h"
#include "ui/Skin.h"

namespace hvn {

namespace {

// Fractions of an extent carry 14 fraction bits.
constexpr float kFractionScale = 16384.0f;

// 16384 is the whole extent: a base of 8192 on an extent of 100 gives 50. The product is formed in
// 64 bits so that it cannot overflow before the shift.
int32_t FixedFraction(int32_t extent, int32_t base) { return int32_t(int64_t(extent) * base >> 14); }

// An aspect extent of 0 comes from a record, never from a sound layout: the kept extent is 0.
int32_t Aspect(int32_t extent, int32_t numerator, int32_t denominator)
{
    if (denominator == 0)
        return 0;
    return int32_t(int64_t(extent) * numerator / denominator);
}

// Skin lookup shared by the panel and the grid: the value of the key in the component's skin or
// its parent, if the skin exists.
bool SkinSpacing(const Component& c, int32_t key, int32_t& out)
{
    // The output is written only when a value is found, so the caller's spacing survives a missing
    // skin or key.
    if (c.skinId == -1 || c.store == nullptr || c.store->Skins() == nullptr)
        return false;
    const SharedPtr<Skin> skin = c.store->Skins()->Get(c.skinId);
    if (!skin)
        return false;
    const std::optional<int32_t> value = skin->Value(key, true);
    if (!value)
        return false;
    out = *value;
    return true;
}

// The list a layout or draw walks: the draw order when it was built, else the sorted list.
template <typename F>
void ForEachChild(const ComponentWithScroll& container, F&& visit)
{
    // Static children come before script children. Layouts walk the draw order too, so a reordered
    // child also takes another place in the next panel or grid layout.
    for (const Vector<ChildEntry>* list :
         { &container.StaticChildrenInDrawOrder(), &container.ScriptChildrenInDrawOrder() }) {
        for (const ChildEntry& entry : *list) {
            if (entry.child)
                visit(*entry.child);
        }
    }
}

void DrawPlain(ComponentWithScroll& c, const DrawPass& pass, int32_t x, int32_t y, float opacity)
{
    // Scrolling moves the children's origin while the clip stays at the container's own position.
    const int32_t originX = x - c.ScrollX();
    const int32_t originY = y - c.ScrollY();
    const int32_t width = c.computedWidth;
    const int32_t height = c.computedHeight;
    pass.children.DrawChildren(c.StaticChildrenInDrawOrder(), originX, originY, x, y, width, height, opacity);
    pass.children.DrawChildren(c.ScriptChildrenInDrawOrder(), originX, originY, x, y, width, height, opacity);
    pass.children.DrawOpenInterface(c.Uid(), originX, originY, x, y, width, height, opacity);
}

} // namespace

void ContainerComponent::Draw(const DrawPass& pass, int32_t x, int32_t y, float opacity)
{
    const int32_t left = x + insetLeft;
    const int32_t top = y + insetTop;
    // Insets wider than the container give a negative clip, which draws no child.
    const int32_t clipWidth = computedWidth - int32_t(uint16_t(insetLeft + insetRight));
    // Each inset sum wraps to 16 bits before it is subtracted, so 40000 and 30000 together take
    // off 4464.
    const int32_t clipHeight = computedHeight - int32_t(uint16_t(insetTop + insetBottom));
    const int32_t originX = left - ScrollX();
    const int32_t originY = top - ScrollY();
    pass.children.DrawChildren(StaticChildrenInDrawOrder(), originX, originY, left, top, clipWidth, clipHeight, opacity);
    pass.children.DrawChildren(ScriptChildrenInDrawOrder(), originX, originY, left, top, clipWidth, clipHeight, opacity);
    pass.children.DrawOpenInterface(Uid(), originX, originY, left, top, clipWidth, clipHeight, opacity);
}

void PanelComponent::Draw(const DrawPass& pass, int32_t x, int32_t y, float opacity)
{
    DrawPlain(*this, pass, x, y, opacity);
}

void GridComponent::Draw(const DrawPass& pass, int32_t x, int32_t y, float opacity)
{
    DrawPlain(*this, pass, x, y, opacity);
}

void PanelComponent::ApplySkin()
{
    if (SkinSpacing(*this, SkinKey::kPanelSpacing, spacing))
        relayout = 1;
}

void GridComponent::ApplySkin()
{
    if (SkinSpacing(*this, SkinKey::kGridSpacing, spacing))
        relayout = 1;
}

bool PanelComponent::LayoutChildren(bool force)
{
    if (!force && relayout == 0)
        return false;
    const int32_t areaW = ScrollWidth() != 0 ? ScrollWidth() : computedWidth;
    const int32_t areaH = ScrollHeight() != 0 ? ScrollHeight() : computedHeight;
    // Fixed totals and weight totals per axis, over both lists together.
    int32_t fixedW = 0;
    int32_t fixedH = 0;
    float weightW = 0.0f;
    float weightH = 0.0f;
    int32_t count = 0;
    // Mode 1 takes a full share of the remainder less its base, so the base is given back to the
    // remainder here. In an area of 300 without spacing, a fixed 100 and a mode 1 child with base
    // 20 leave 300 - 80 = 220; the second child becomes 220 - 20 = 200 and the two fill the area.
    auto sum = [](uint8_t mode, int32_t base, int32_t& fixed, float& weight) {
        switch (mode) {
        case 0: fixed += base; break;
        case 1: fixed -= base; weight += 1.0f; break;
        case 2: weight += float(base) / kFractionScale; break;
        default: break;
        }
    };
    ForEachChild(*this, [&](Component& c) {
        sum(c.widthMode, c.width, fixedW, weightW);
        sum(c.heightMode, c.height, fixedH, weightH);
        ++count;
    });
    if (count == 0) {
        relayout = 0;
        return true;
    }
    if (count > 1) {
        if (vertical)
            fixedH += (count - 1) * spacing;
        else
            fixedW += (count - 1) * spacing;
    }
    const int32_t remaining = vertical ? areaH - fixedH : areaW - fixedW;
    // A weight of 0 becomes 1 so that the shares below never divide by zero.
    const float total = vertical ? (weightH == 0.0f ? 1.0f : weightH) : (weightW == 0.0f ? 1.0f : weightW);
    // The extent along the stacking axis: the fixed part plus the child's share of what is left.
    auto along = [&](uint8_t mode, int32_t base) {
        switch (mode) {
        case 0: return base;
        case 1: return -base + int32_t(float(remaining) / total);
        // Shares are cut down to whole units: with 300 left, weights 1 and 0.5 get 200 and 100,
        // while an uneven split can leave a few units unused.
        case 2: return int32_t(float(base) / kFractionScale * float(remaining) / total);
        // Mode 4 lands here: an aspect cannot set the extent along the stacking axis, only the one
        // across it.
        default: return 0;
        }
    };
    int32_t running = 0;
    ForEachChild(*this, [&](Component& c) {
        if (!vertical) {
            c.computedWidth = along(c.widthMode, c.width);
            switch (c.heightMode) {
            case 0: c.computedHeight = c.height != 0 ? c.height : areaH; break;
            case 1: c.computedHeight = areaH - c.height; break;
            case 2: {
                const int32_t part = int32_t(float(c.height) / kFractionScale * float(areaH));
                c.computedHeight = c.height != 0 ? part : areaH;
                break;
            }
            // Relies on the width set above, so the stacking extent has to be computed first.
            case 4: c.computedHeight = Aspect(c.computedWidth, c.aspectHeight, c.aspectWidth); break;
            default: c.computedHeight = areaH; break;
            }
            // What this computes is kept across the axis; along the axis the running position
            // replaces it.
            InterfaceManager::ComputePosition(c, areaW, areaH);
            c.computedX = running;
            running += c.computedWidth + spacing;
        } else {
            c.computedHeight = along(c.heightMode, c.height);
            switch (c.widthMode) {
            case 0: c.computedWidth = c.width; break;
            case 1: c.computedWidth = areaW - c.width; break;
            case 2: c.computedWidth = int32_t(float(c.width) / kFractionScale * float(areaW)); break;
            case 4: c.computedWidth = Aspect(c.computedHeight, c.aspectWidth, c.aspectHeight); break;
            default: c.computedWidth = areaW; break;
            }
            InterfaceManager::ComputePosition(c, areaW, areaH);
            c.computedY = running;
            running += c.computedHeight + spacing;
        }
    });
    relayout = 0;
    return true;
}

bool GridComponent::LayoutChildren(bool force)
{
    if (!force && relayout == 0)
        return false;
    // Both values are divisors below, so one value under 1 resets the pair to 1.
    if (columns < 1 || rows < 1) {
        columns = 1;
        rows = 1;
    }
    const int32_t areaW = ScrollWidth() != 0 ? ScrollWidth() : computedWidth;
    const int32_t areaH = ScrollHeight() != 0 ? ScrollHeight() : computedHeight;
    int32_t columnCount = columns;
    int32_t rowCount = rows;
    int32_t cellW = 0;
    int32_t cellH = 0;
    if (cellSizeMode) {
        // Here columns and rows hold the cell pitch, spacing included. With an area of 320, a
        // pitch of 100 and spacing 4, cells are 96 wide and 3 fit.
        cellW = columns - spacing;
        cellH = rows - spacing;
        columnCount = areaW / columns;
        rowCount = areaH / rows;
    } else {
        cellW = areaW / columns - spacing;
        cellH = areaH / rows - spacing;
    }
    // Centres the cells in the container. The added spacing cancels the gap counted after the last
    // cell: 4 + 320 - 3 * 100 leaves 24, so 12 on the left.
    const int32_t left = (spacing + computedWidth - columnCount * (spacing + cellW)) / 2;
    const int32_t top = (spacing + computedHeight - rowCount * (spacing + cellH)) / 2;
    int32_t column = 0;
    int32_t row = 0;
    ForEachChild(*this, [&](Component& c) {
        if (row >= rowCount) {
            // Children beyond the last row keep their old size and are parked at the lower right
            // corner, outside the area the container shows unscrolled.
            c.computedX = computedWidth;
            c.computedY = computedHeight;
            return;
        }
        switch (c.widthMode) {
        case 0: c.computedWidth = c.width; break;
        case 1: c.computedWidth = cellW - c.width; break;
        case 2: c.computedWidth = FixedFraction(cellW, c.width); break;
        default: break;
        }
        switch (c.heightMode) {
        case 0: c.computedHeight = c.height; break;
        case 1: c.computedHeight = cellH - c.height; break;
        case 2: c.computedHeight = FixedFraction(cellH, c.height); break;
        default: break;
        }
        // Width mode 4 follows the height just sized, or the height of the last layout when the
        // height is not sized here; height mode 4 then follows that width.
        if (c.widthMode == 4)
            c.computedWidth = Aspect(c.computedHeight, c.aspectWidth, c.aspectHeight);
        if (c.heightMode == 4)
            c.computedHeight = Aspect(c.computedWidth, c.aspectHeight, c.aspectWidth);
        InterfaceManager::ComputePosition(c, cellW, cellH);
        // The position so far is relative to one cell; the cell's own offset is added here. With
        // the numbers above, column 2 starts at 12 + 100 * 2 = 212.
        c.computedX += left + (cellW + spacing) * column;
        c.computedY += top + (cellH + spacing) * row;
        if (++column >= columnCount) {
            column = 0;
            ++row;
        }
    });
    relayout = 0;
    return true;
}

void ContainerComponent::Decode(PacketBuffer& buffer, int32_t version)
{
    scrollWidth = buffer.ReadU16();
    scrollHeight = buffer.ReadU16();
    // Each read moves the buffer on, so a field read for the wrong version would shift those after
    // it. Version -1 adds this byte, version 6 the insets, and other versions end with the
    // extents.
    if (version == -1)
        opaque = buffer.ReadU8() == 1 ? 1 : 0;
    if (version == 6) {
        insetLeft = buffer.ReadU16();
        insetTop = buffer.ReadU16();
        insetRight = buffer.ReadU16();
        insetBottom = buffer.ReadU16();
    }
}

void PanelComponent::Decode(PacketBuffer& buffer, int32_t)
{
    scrollWidth = buffer.ReadU16();
    scrollHeight = buffer.ReadU16();
    vertical = buffer.ReadU8() == 1;
    spacing = buffer.ReadU8();
    relayout = 1;
}

void GridComponent::Decode(PacketBuffer& buffer, int32_t)
{
    scrollWidth = buffer.ReadU16();
    scrollHeight = buffer.ReadU16();
    spacing = buffer.ReadU8();
    // Counts or pitches, depending on the mode byte that follows them.
    columns = buffer.ReadU16();
    rows = buffer.ReadU16();
    cellSizeMode = buffer.ReadU8() == 1;
    relayout = 1;
}

} // namespace hvn
