#pragma once

#include <cstdint>

namespace hvn {

class StatusBox;

// The steps of one drawn frame, in the order RenderFrame runs them. Each answers whether it ran;
// a step whose object does not exist yet answers false and is skipped, so the frame lands before
// the world does and fills in as subsystems arrive.
//
// Main thread only.
class FrameSteps {
public:
    virtual ~FrameSteps() = default;

    virtual bool WidgetEvents() = 0;
    virtual bool PendingResize() = 0;
    virtual bool CanvasViewport() = 0;
    virtual bool TextureManagers() = 0;
    virtual bool AnimationClock() = 0;
    virtual bool BodySimulation(float dt) = 0;
    virtual bool FirstFrameFullscreen() = 0;
    virtual bool FreeCamera(float dt) = 0;
    virtual bool Audio(float dt) = 0;
    virtual bool EnvironmentWeights(float dt) = 0;
    virtual bool MarkupImages() = 0;
    virtual bool ShaderPreload() = 0;
    virtual bool IconPreload() = 0;
    virtual bool CharacterLoads() = 0;
    virtual bool ReleaseEnteringMessage(StatusBox& status) = 0;
    virtual bool AutoConfiguration() = 0;
    virtual bool InterfacePass(float frameSeconds) = 0;
    virtual bool DeveloperTools() = 0;
    virtual bool WorldText() = 0;
    virtual bool BlendState() = 0;
    virtual bool LoadingTexts(StatusBox& status) = 0;
    virtual bool DrawStatusBox(StatusBox& status) = 0;
    virtual bool WorldViewUpkeep(StatusBox& status) = 0;
};

// Everything between two presents: state that moves with the display, the interface pass, world
// text and the status box over everything, through `steps` in their fixed order. It never
// presents. Main thread only.
void RenderFrame(FrameSteps& steps, StatusBox& status, float frameSeconds);

} // namespace hvn
