/*
 * Decides whether a placed object is drawn in a given view. IsVisibleOnLevel checks the object
 * itself: its definitions, its model and whether a waiting animation can already be shown.
 * AdmitToView builds on that with the shadow, main-view and level rules, and asks
 * FootprintTilesHaveFlag when the tiles under the object matter. The result of the shadow test is
 * kept in the object across calls.
 */
#include "definitions/SceneryDefinition.h"
#include "models/Model.h"
#include "scene/PlacedObject.h"
#include "scene/PlacedObjectTraits.h"
#include "scene/Scene.h"
#include "scene/SceneObjectState.h"
#include "scene/TileFlagGrid.h"

namespace hvn {

namespace {

constexpr uint8_t kTypeNeverInShadow = 22;
// Tiles whose flags carry this bit show the objects standing on them above a hidden level.
constexpr int32_t kShowAboveFlag = 0x08;

// A waiting animation takes precedence: while next is set, the current player does not make the
// layer ready.
bool LayerReady(const AnimationLayer& layer)
{
    const AnimationLayerState& state = layer.next.id != -1 ? layer.next : layer.current;
    return state.player != nullptr;
}

bool MaskActive(const Scene& scene)
{
    return scene.hiddenTiles.stamp != 0 && scene.hiddenTiles.count > 0;
}

// A queued id is enough; otherwise either definition's list can supply one. A list holding just -1
// counts as none, while a list of two or more counts whatever its ids are.
bool HasChosenAnimation(int32_t queued, const SharedPtr<ObjectDefinition>& current,
                        const SharedPtr<ObjectDefinition>& base)
{
    if (queued != -1)
        return true;
    for (const SharedPtr<ObjectDefinition>* definition : {&current, &base}) {
        if (!*definition)
            continue;
        const auto& list = (*definition)->weightedIds;
        if (list.Size() > 1 || (list.Size() == 1 && list[0].id != -1))
            return true;
    }
    return false;
}

} // namespace

bool PlacedObject::IsVisibleOnLevel() const
{
    if (!m_baseDefinition || removed != 0 || !m_currentDefinition)
        return false;
    const Model* model = mainModel.GetModel().Get();
    if (model == nullptr || mainModel.Request() || model->state != ModelState::Finalised)
        return false;
    // A model without mesh or quad parts has nothing to draw itself, but an animation state may
    // still show something.
    if (m_animation == nullptr && model->meshParts.Size() == 0 && model->quadParts.Size() == 0)
        return false;
    if (ObjectTraits::Hidden(*m_currentDefinition))
        return false;
    if (!m_record)
        return true;
    const bool animated = HasChosenAnimation(m_state[0], m_currentDefinition, m_baseDefinition) ||
                          ObjectTraits::AlwaysAnimated(*m_currentDefinition);
    // An object that should animate stays hidden until it has its state, so it does not appear
    // unanimated first.
    if (m_animation == nullptr)
        return !animated;
    const AnimationLayer& primary = m_animation->base;
    const AnimationLayer& secondary = m_animation->action;
    // A waiting action with a player is enough to show the object. Failing that, it is shown when
    // no base animation waits, or when the waiting one has its player.
    const auto decide = [&]() {
        if (secondary.next.id != -1 && LayerReady(secondary))
            return true;
        if (primary.next.id == -1)
            return true;
        return LayerReady(primary);
    };
    if (animated)
        return decide();
    const bool busy = primary.current.id != -1 || primary.next.id != -1 || secondary.current.id != -1 ||
                      secondary.next.id != -1;
    return !busy || decide();
}

// Answers one of two questions. With anyInMask it is whether at least one footprint tile is
// hidden; without it, whether every tile carries the show-above flag. It dereferences the current
// definition, so callers check that first.
bool PlacedObject::FootprintTilesHaveFlag(const Scene& scene, int32_t level, bool anyInMask) const
{
    const ObjectFootprint footprint = FootprintOf(*m_currentDefinition, m_values.placement.rotation);
    const TileFlagGrid tiles(scene);
    // Starts with all bits set so that the tiles can be combined by AND. Flags 0x0C and 0x08 leave
    // 0x08 and pass, while a further tile with 0x04 leaves 0. A tile without flags, reported as
    // -1, counts as 0 and fails the footprint.
    int32_t combined = -1;
    for (int32_t dx = 0; dx < footprint.width; ++dx) {
        for (int32_t dz = 0; dz < footprint.depth; ++dz) {
            const int32_t x = m_values.tileX + dx;
            const int32_t z = m_values.tileZ + dz;
            if (anyInMask) {
                if (scene.hiddenTiles.IsHidden(scene, level, x, z))
                    return true;
                continue;
            }
            const int32_t flags = tiles.GetFlags(level, x, z);
            combined &= flags == -1 ? 0 : flags;
        }
    }
    return anyInMask ? false : (combined & kShowAboveFlag) != 0;
}

bool PlacedObject::AdmitToView(const ObjectViewInfo& view)
{
    if (!IsVisibleOnLevel())
        return false;
    const uint8_t type = m_values.placement.shape;
    if ((view.flags & ObjectViewInfo::kFlagShadow) != 0) {
        if (m_values.noShadow || type == kTypeNeverInShadow)
            return false;
        // A positive result is kept and not tested again. A negative one leaves shadowTestDone at
        // 0, so the next shadow view repeats the test. An installed hook replaces the scene's
        // light test.
        if (shadowTestDone == 0 && GetScene()) {
            if (PlacedObjectHooks::Installed().shadowTest != nullptr) {
                shadowTestDone = PlacedObjectHooks::Installed().shadowTest(*GetScene(), *this) ? 1 : 0;
            } else if (GetScene()->IsNearMarkedLight(*this)) {
                shadowTestDone = 1;
                shadowWord = nearLightFlag;
            }
        }
        // This word decides, not shadowTestDone, which just saves repeating the test.
        if (shadowWord == 0)
            return false;
    }
    if ((view.flags & ObjectViewInfo::kFlagMain) != 0) {
        if (type == kTypeNeverInShadow || !ObjectTraits::DrawsInMainViews(*m_currentDefinition))
            return false;
    }
    if ((view.flags & ObjectViewInfo::kFlagLevelCulling) == 0 || !GetScene())
        return true;
    const Scene& scene = *GetScene();
    if (MaskActive(scene)) {
        // On a hidden tile the object is shown only if that tile carries the show-above flag; a
        // tile without flags hides it.
        if (scene.hiddenTiles.IsHidden(scene, placementLevel, m_values.tileX, m_values.tileZ)) {
            const int32_t flags = TileFlagGrid(scene).GetFlags(placementLevel, m_values.tileX, m_values.tileZ);
            return flags != -1 && (flags & kShowAboveFlag) != 0;
        }
        // These two shapes are hidden if any tile under them is hidden, while others are judged by
        // their first tile alone. A footprint of one tile was already covered by the check above.
        if (type == 10 || type == 11) {
            const ObjectFootprint footprint = FootprintOf(*m_currentDefinition, m_values.placement.rotation);
            if (footprint.width * footprint.depth > 1 && FootprintTilesHaveFlag(scene, placementLevel, true))
                return false;
        }
        return true;
    }
    int32_t reference = scene.visibleLevel;
    // The view's own level goes before the main and shadow rule when several flags are set.
    if ((view.flags & ObjectViewInfo::kFlagOwnLevel) != 0)
        reference = view.level;
    else if ((view.flags & (ObjectViewInfo::kFlagMain | ObjectViewInfo::kFlagShadow)) != 0)
        reference = Scene::kAllLevels;
    // The tiles are consulted for an object above the reference level whose upperLevel reaches it.
    // With reference 1, upperLevel 3 and level 2, every footprint tile needs the flag; at level 1
    // the object is admitted without a look at the tiles.
    if (upperLevel != -1 && upperLevel >= reference && reference < Level())
        return FootprintTilesHaveFlag(scene, Level(), false);
    return true;
}

} // namespace hvn
