#pragma once
// A stand-in for the application's side of server-added entities: a submission that carries its
// view, a canvas that records what is drawn and with which clip, and the services around them.

#include "models/ModelInstance.h"
#include "scene/HintManager.h"
#include "scene/MarkerEntity.h"
#include "scene/RenderSubmission.h"
#include "scene/WorldEntityServices.h"

#include <vector>

namespace hvn {

// Submissions are opaque to the entities and go back to the services; the tests hand them this
// one, which carries the view the services answer.
struct ViewedSubmission : RenderSubmission {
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
        view = static_cast<ViewedSubmission&>(submission).view;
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

// Markers that never get a scene or a model.
template <typename Base = MarkerServices>
class StillMarkerServices : public FakeWorldServices<Base> {
public:
    SceneRef CurrentScene() override { return SceneRef(); }
    ArchiveStatus LoadModelData(Model&) override { return ArchiveStatus::NotFound; }
};

// Hints whose icon list holds `icon` at every index, without scene or renderer.
class FixedIconHintServices final : public FakeWorldServices<HintServices> {
public:
    SceneRef CurrentScene() override { return SceneRef(); }
    bool RendererReady() const override { return false; }
    ArchiveStatus LoadArrowModel(int32_t, SharedPtr<Model>&) override { return ArchiveStatus::NotFound; }
    bool HintIcon(int32_t, WorldIcon& out) override
    {
        out = icon;
        return true;
    }
    WorldIcon icon;
};

// No characters at all; every character is `height` tall.
class NoHintTargets final : public HintTargets {
public:
    SceneEntity* LocalCharacter() override { return nullptr; }
    SceneEntity* FindNpc(int32_t) override { return nullptr; }
    SceneEntity* FindPlayer(int32_t) override { return nullptr; }
    float CharacterHeight(SceneEntity&) override { return height; }
    float height = 0.0f;
};

} // namespace hvn
