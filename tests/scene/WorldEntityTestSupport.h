#pragma once
// A stand-in for the application's side of server-added entities: a submission that carries its
// view, a canvas that records what is drawn and with which clip, and the services around them.

#include "models/ModelInstance.h"
#include "scene/WorldEntityServices.h"

#include <vector>

namespace hvn {

// Submissions are opaque to the entities; the tests hand them this.
struct RenderSubmission {
    WorldViewInfo view;
};

class RecordingIconCanvas final : public WorldIconCanvas {
public:
    struct Draw {
        float x1, y1, x2, y2;
        uint32_t colour;
        Clip clip;
        int32_t width;
        int32_t height;
    };

    Clip GetClip() const override { return clip; }
    void SetClip(const Clip& next) override { clip = next; }
    void WindowSize(int32_t& width, int32_t& height) const override
    {
        width = windowWidth;
        height = windowHeight;
    }
    void DrawIcon(const WorldIcon& icon, float x1, float y1, float x2, float y2, uint32_t colour) override
    {
        draws.push_back({x1, y1, x2, y2, colour, clip, icon.width, icon.height});
    }

    Clip clip {5, 7, 100, 50};
    int32_t windowWidth = 1280;
    int32_t windowHeight = 720;
    std::vector<Draw> draws;
};

// The common services; the entity families' fakes derive from it.
template <typename Base>
class FakeWorldServices : public Base {
public:
    uint64_t NowMilliseconds() const override { return now; }
    int32_t TickCount() const override { return tick; }
    OverlayInstanceList* Overlays() override { return &overlays; }
    bool ResolveView(RenderSubmission& submission, WorldViewInfo& view) override
    {
        view = submission.view;
        return true;
    }
    void SubmitModel(Model& model, RenderSubmission&) override { submitted.push_back(&model); }
    WorldIconCanvas* IconCanvas() override { return &canvas; }

    uint64_t now = 0;
    int32_t tick = 0;
    OverlayInstanceList overlays;
    std::vector<Model*> submitted;
    RecordingIconCanvas canvas;
};

} // namespace hvn
