#pragma once

// An overlay manager on the fixed-width console font (font height 14: lines 16 high collapsed,
// overlays 50 high expanded) drawing into a recording canvas, with a frame clock the test moves.

#include "console/Overlay.h"
#include "console/OverlayManager.h"

#include "console/ConsoleTestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace hvn::test {

struct DrawnLine {
    std::string text;
    int32_t right = 0; // the line's right end
    int32_t top = 0;
    uint32_t colour = 0;
    uint32_t shadow = 0;
    bool operator==(const DrawnLine&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const DrawnLine& line)
{
    return out << "'" << line.text << "' right " << line.right << " top " << line.top << " #" << std::hex
               << line.colour << " shadow #" << line.shadow << std::dec;
}

struct OverlayFixture {
    // Environment 1 starts enabled.
    OverlayFixture()
        : manager(1)
    {
        OverlayManager::SetGraphsShown(true);
        manager.ApplyFont(std::make_shared<FixedWidthFont>());
        manager.SetAnchor(600, 20);
    }
    ~OverlayFixture() { OverlayManager::SetGraphsShown(true); }

    template <typename T, typename... Args>
    std::shared_ptr<T> Add(Args&&... args)
    {
        auto overlay = std::make_shared<T>(manager, std::forward<Args>(args)...);
        manager.AddOverlay(overlay);
        return overlay;
    }
    // One frame at now with the pointer far away (or at px, py).
    void Frame(uint64_t frameNow, float px = -1000.0f, float py = -1000.0f)
    {
        now = frameNow;
        canvas.ops.clear();
        manager.DrawFrame(canvas, now, px, py);
    }
    std::vector<DrawnLine> Lines() const
    {
        std::vector<DrawnLine> lines;
        for (const DrawOp& op : canvas.ops) {
            if (op.kind == DrawOp::kAligned)
                lines.push_back({op.text, op.x1 + op.x2, op.y1, op.colour, op.shadowColour});
        }
        return lines;
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const DrawnLine& line : Lines())
            texts.push_back(line.text);
        return texts;
    }
    std::vector<DrawOp> Fills() const
    {
        std::vector<DrawOp> fills;
        for (const DrawOp& op : canvas.ops) {
            if (op.kind == DrawOp::kFill)
                fills.push_back(op);
        }
        return fills;
    }

    OverlayManager manager;
    RecordingConsoleCanvas canvas;
    uint64_t now = 0;
};

} // namespace hvn::test
