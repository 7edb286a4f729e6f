#pragma once

// A widget panel on the fixed-width console font (font height 14, so rows are 15 high; text
// top offset 10 - 16 - 1 = -7; centring offset 3) drawing into a recording canvas, and the
// events the widgets queue.

#include "console/Widget.h"
#include "console/WidgetContainer.h"
#include "console/WidgetEventQueue.h"
#include "console/WidgetPanel.h"

#include "console/ConsoleTestSupport.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace hvn::test {

struct RecordedEvent {
    const Widget* widget = nullptr;
    WidgetEventType type = WidgetEventType::Refresh;
    bool operator==(const RecordedEvent&) const = default;
};

struct PanelFixture {
    PanelFixture()
    {
        WidgetEventQueue::Instance().RunAll();
        panel = WidgetPanel::Create();
        panel->SetFont(std::make_shared<FixedWidthFont>());
    }
    ~PanelFixture() { WidgetEventQueue::Instance().RunAll(); }

    // A callback that records what reaches it.
    WidgetCallback Recorder()
    {
        return [this](const WidgetEvent& event) { events.push_back({event.widget.get(), event.type}); };
    }
    // Runs the next frame's events.
    void NextFrame() { WidgetEventQueue::Instance().RunAll(); }
    void Draw(int32_t x, int32_t y, uint64_t frame = 1, int32_t maxWidth = 500, int32_t maxHeight = 400)
    {
        canvas.ops.clear();
        panel->Draw(canvas, x, y, maxWidth, maxHeight, frame);
    }
    bool Drew(const DrawOp& op) const { return std::find(canvas.ops.begin(), canvas.ops.end(), op) != canvas.ops.end(); }
    // The texts drawn, in order.
    std::vector<DrawOp> Texts() const
    {
        std::vector<DrawOp> texts;
        for (const DrawOp& op : canvas.ops) {
            if (op.kind == DrawOp::kAligned || op.kind == DrawOp::kBox)
                texts.push_back(op);
        }
        return texts;
    }

    std::shared_ptr<WidgetPanel> panel;
    RecordingConsoleCanvas canvas;
    std::vector<RecordedEvent> events;
};

inline DrawOp FillOp(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour)
{
    return Op(DrawOp::kFill, x, y, x + width, y + height, colour);
}

} // namespace hvn::test
