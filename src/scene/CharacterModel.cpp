// What a character does with its models: load progress, level visibility, the draw into a view
// and the screen bounds.
#include "scene/Character.h"

#include "core/BoundingBox.h"
#include "models/AnimationPlayer.h"
#include "models/Model.h"
#include "models/ModelInstance.h"
#include "models/ModelPick.h"
#include "scene/CharacterServices.h"
#include "scene/RenderSubmission.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"

namespace hvn {

namespace {

// A layer neither holding nor waiting for an animation, or whose animation has started with its
// definition and cursor.
bool Settled(const AnimationLayer& layer)
{
    if (layer.current.id == -1 && layer.next.id == -1)
        return true;
    const AnimationLayerState& current = layer.current;
    // Started alone is not enough: the player must also hold both its definition and its cursor.
    return current.id != -1 && current.started && current.player && current.player->definition &&
           current.player->cursor;
}

} // namespace

Model* Character::ShownModel() const
{
    return m_anim != nullptr ? m_anim->shownModel.Get() : nullptr;
}

void Character::ListShownModel()
{
    // Both the services and the animation state may be absent, and then nothing is listed.
    OverlayInstanceList* overlays = services != nullptr ? services->Overlays() : nullptr;
    if (overlays != nullptr && m_anim != nullptr)
        overlays->Add(m_anim->shownModel);
}

int32_t Character::TestPick(const PickQuery& query)
{
    return TestShownModelPick(query, false);
}

int32_t Character::TestShownModelPick(const PickQuery& query, bool firstHit) const
{
    const Model* shown = ShownModel();
    // The box test stands in when there is no model, no node or no triangles to test; otherwise
    // firstHit goes on to the triangle test.
    if (shown == nullptr || Node() == nullptr || !HasPickTriangles(*shown))
        return TestPickBox(query);
    return shown->PickTest(PickScratchFor(query), Node()->worldMatrix, firstHit) ? 1 : 0;
}

bool Character::LoadProgress(float& fraction) const
{
    fraction = 0.0f;
    // One settled layer is enough to go on; only when both still wait is the progress held at 0.
    if (m_anim != nullptr && !Settled(m_anim->action) && !Settled(m_anim->base))
        return false;
    Model* shown = ShownModel();
    Model* still = m_anim != nullptr ? m_anim->loadedModel.Get() : nullptr;
    if (shown == nullptr || !shown->IsReadyToDraw()) {
        if (still != nullptr && !still->IsReadyToDraw())
            return false;
        // With no shown model, and no loaded model still pending, there is nothing to wait for and
        // the character counts as done. A shown model that is not ready stays at 0.
        if (shown == nullptr) {
            fraction = 1.0f;
            return true;
        }
        return false;
    }
    const uint64_t flags = GetScene() ? GetScene()->loadFlags : 0;
    const bool wantsTextures = (flags & kLoadTextures) != 0;
    const bool wantsPrograms = (flags & kLoadPrograms) != 0;
    // One step stands for the drawable model itself, plus one for each kind of resource the scene
    // asks for. With neither flag set, 1 of 1 is already complete.
    const int32_t wanted = 1 + int32_t(wantsTextures) + int32_t(wantsPrograms);
    int32_t steps = 1;
    if (wantsTextures && shown->AreResourcesReady())
        ++steps;
    // Ready programs complete the count by themselves. With both flags wanted is 3: ready textures
    // alone give 2/3, ready programs give 3/3.
    if (wantsPrograms && shown->AreProgramsReady())
        steps = wanted;
    fraction = float(steps) / float(wanted);
    return steps == wanted;
}

float Character::GetLoadProgress() const
{
    float fraction = 0.0f;
    (void)LoadProgress(fraction);
    return fraction;
}

bool Character::IsVisibleOnLevel() const
{
    if (IsHidden())
        return false;
    const Model* shown = ShownModel();
    // A true answer therefore implies a shown model, which SubmitForRender relies on.
    if (shown == nullptr || (shown->meshParts.Size() == 0 && shown->quadParts.Size() == 0))
        return false;
    const SceneRef& scene = GetScene();
    if (!scene)
        return true;
    if (scene->upperLevelsHidden != 0) {
        const Scene::HiddenTileMask& mask = scene->hiddenTiles;
        // An empty mask hides nothing. Otherwise the tile under the node decides, so a world x of
        // 1300 looks up tile 2.
        if (mask.stamp == 0 || mask.count <= 0)
            return true;
        const Vector3f at = Node()->GetWorldPosition();
        return !mask.IsHidden(*scene, Level(), int32_t(at.x) / 512, int32_t(at.z) / 512);
    }
    // A character above the visible level still shows if its render level lies below that level.
    // On level 2 with visible level 1, a render level of 0 shows it and 1 hides it.
    return m_renderLevel == -1 || scene->visibleLevel >= Level() || m_renderLevel < scene->visibleLevel;
}

void Character::SubmitForRender(RenderSubmission& submission)
{
    if (submission.target == nullptr || m_anim == nullptr || !IsVisibleOnLevel() || stateCode == 0xFFFF ||
        culled != 0)
        return;
    // Not null here, because IsVisibleOnLevel has already refused a character without a shown
    // model.
    Model* shown = ShownModel();
    // Away from its resting point a character reaches over one more tile, so size 3 snaps to the
    // grid as 4 by 4.
    const int32_t footprint = m_size + (IsOffTileCentre() ? 1 : 0);
    shown->SnapToTileGrid(Node()->GetWorldPosition(), footprint, footprint);
    (void)m_anim->Submit(*submission.target);
}

void Character::SubmitScreenBounds(SceneView* view, SceneNode&)
{
    CharacterScreenView screen;
    if (services == nullptr || !IsVisibleOnLevel() || !services->ResolveScreen(view, screen))
        return;
    Matrix44 viewProjection;
    Matrix44::Multiply(viewProjection, screen.view, screen.projection);
    const BoundingBox& box = Node()->GetWorldBounds();
    // The bounds are projected before the list checks, so a full target list or another current
    // level does not stop them from being updated.
    if (!ScreenBounds::Project(screenBounds, screen.projection, viewProjection, screen.width, screen.height, box))
        return;
    if (screen.targets == nullptr || Level() != screen.currentLevel || screen.targets->size() >= screen.capacity)
        return;
    // The list takes shared ownership, so a character that cannot supply a shared pointer to
    // itself is left out.
    SharedPtr<Character> self = SharedCharacter();
    if (self)
        screen.targets->push_back(SharedPtr<SceneEntity>(self));
}

} // namespace hvn
