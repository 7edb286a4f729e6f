#include "app/FrameSteps.h"

namespace hvn {

void RenderFrame(FrameSteps& steps, StatusBox& status, float frameSeconds)
{
    // A skipped step leaves the others to run: each answer only tells whether its object exists.
    // Widget events fired during the last frame run before anything of this one.
    (void)steps.WidgetEvents();
    (void)steps.PendingResize();
    (void)steps.CanvasViewport();
    (void)steps.TextureManagers();
    (void)steps.AnimationClock();
    (void)steps.BodySimulation(frameSeconds);
    (void)steps.FirstFrameFullscreen();
    (void)steps.FreeCamera(frameSeconds);
    (void)steps.Audio(frameSeconds);
    (void)steps.EnvironmentWeights(frameSeconds);
    (void)steps.MarkupImages();
    (void)steps.ShaderPreload();
    (void)steps.IconPreload();
    (void)steps.CharacterLoads();
    (void)steps.ReleaseEnteringMessage(status);
    (void)steps.AutoConfiguration();
    (void)steps.InterfacePass(frameSeconds);
    (void)steps.DeveloperTools();
    (void)steps.WorldText();
    (void)steps.BlendState();
    (void)steps.LoadingTexts(status);
    (void)steps.DrawStatusBox(status);
    (void)steps.WorldViewUpkeep(status);
}

} // namespace hvn
