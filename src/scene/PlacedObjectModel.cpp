// What a placed object does with its models: the highlight, the draw into a view, the screen
// bounds and the pick.
#include "definitions/SceneryDefinition.h"
#include "models/Model.h"
#include "models/ModelInstance.h"
#include "models/ModelPick.h"
#include "scene/PlacedObject.h"
#include "scene/PlacedObjectTraits.h"
#include "scene/SceneNode.h"
#include "scene/SceneObjectState.h"

#include <algorithm>

namespace hvn {

namespace {

// Highlight style entries of the table the objects use.
constexpr int32_t kNoStyle = -1;
constexpr int32_t kObjectStyle = 5;
constexpr int32_t kPlacedAlternativeStyle = 7;
// Values 8 and 9 of a definition's highlightStyle select a rule below. They are not table entries,
// which run from 0 to 7, and must not reach the services as a style.
constexpr int32_t kStyleAutomatic = 9;
constexpr int32_t kStyleOnSelection = 8;
constexpr uint32_t kModeStamped = 2;
constexpr uint32_t kModeOnSetting = 1;

void ClearPlacedShownHighlight(Model& model)
{
    ModelDrawParams& params = model.drawParams;
    // Parameters with neither a positive fourth colour component nor a positive scale are left as
    // they are.
    if (params.highlightColour[3] <= 0.0f && params.highlightScale <= 0.0f)
        return;
    std::fill(std::begin(params.highlightColour), std::end(params.highlightColour), 0.0f);
    params.highlightScale = 0.0f;
}

} // namespace

// An animation state may show a model other than the object's main one. The highlight has to go to
// the model that SubmitToView draws, so the shown model comes first; the result can be null.
Model* PlacedObject::HighlightedModel() const
{
    if (m_animation != nullptr && m_animation->shownModel)
        return m_animation->shownModel.Get();
    return mainModel.GetModel().Get();
}

// Chooses a style entry, moves the fade on by the frame's time and writes the resulting colour and
// width into the model's draw parameters. Once a model is found, each exit without a highlight
// clears those parameters, because an outline from an earlier frame would otherwise stay on the
// model.
void PlacedObject::UpdateModelHighlight()
{
    Model* model = HighlightedModel();
    if (model == nullptr)
        return;
    PlacedObjectServices* services = PlacedObjectHooks::Installed().services;
    if (services == nullptr || !services->HighlightSwitchesOn()) {
        ClearPlacedShownHighlight(*model);
        return;
    }
    // Read before AdvanceHighlight gets the fade, so the choice of style rests on the state left
    // by the previous update.
    const bool started = !highlight.IsSettled();
    int32_t style = kNoStyle;
    const ObjectDefinition* definition = m_currentDefinition.Get();
    // Without highlight colours, entry 5 is used just while the fade is unsettled, which lets a
    // running fade finish.
    if (definition == nullptr || !ObjectTraits::HasHighlightColours(*definition)) {
        if (started)
            style = kObjectStyle;
    } else if (alternativeStyle != 0) {
        style = kPlacedAlternativeStyle;
    } else if (definition->highlightStyle == kStyleAutomatic) {
        style = kObjectStyle;
    } else if (definition->highlightStyle == kStyleOnSelection) {
        if (started)
            style = kObjectStyle;
    } else if (definition->highlightStyle >= 0 && definition->highlightStyle < kStyleOnSelection) {
        style = definition->highlightStyle;
    } else {
        // Reached by values below 0 or above 9: both -1 and 12 give entry 0. A definition value of
        // -1 therefore does not mean kNoStyle.
        style = 0;
    }
    if (style == kNoStyle) {
        ClearPlacedShownHighlight(*model);
        return;
    }
    if (services->HighlightStyleMode(style) == kModeStamped)
        highlight.markTick = services->ClockValue();
    services->AdvanceHighlight(style, highlight, services->FrameSeconds());
    // A definition with noHighlight gets factor 0 instead of an early return, so its fade still
    // advances.
    const float factor = definition != nullptr && definition->noHighlight != 0 ? 0.0f : 1.0f;
    ObjectHighlightOutput out;
    if (!services->EvaluateHighlight(style, highlight, factor, out)) {
        ClearPlacedShownHighlight(*model);
        return;
    }
    std::copy(std::begin(out.colour), std::end(out.colour), std::begin(model->drawParams.highlightColour));
    model->drawParams.highlightScale = out.width;
}

// Changes just the inputs of the fade, its mark and distance; the model's parameters follow in
// UpdateModelHighlight.
void PlacedObject::UpdateHighlight(int32_t tick, bool force, float intensity)
{
    const ObjectDefinition* definition = m_currentDefinition.Get();
    PlacedObjectServices* services = PlacedObjectHooks::Installed().services;
    if (definition == nullptr || services == nullptr || !ObjectTraits::HasHighlightColours(*definition))
        return;
    // Style 8 ignores these updates unless an alternative style is set.
    if (alternativeStyle == 0 && definition->highlightStyle == kStyleOnSelection)
        return;
    const uint32_t mode = services->HighlightStyleMode(kObjectStyle);
    if (mode != kModeStamped && !(mode == kModeOnSetting && services->ModeOneHighlighting()))
        return;
    if (definition->noHighlight != 0)
        return;
    // The mark follows an unbroken run of ticks. With a mark of 100, tick 101 moves it to 101,
    // while tick 103 leaves it at 100 unless force is set.
    if (force || tick == highlight.markTick + 1)
        highlight.markTick = tick;
    // A negative intensity keeps the distance set before; 0 is a real value and is stored.
    if (intensity >= 0.0f)
        highlight.distance = intensity;
}

void PlacedObject::SubmitForRender(RenderSubmission& submission)
{
    PlacedObjectServices* services = PlacedObjectHooks::Installed().services;
    if (services == nullptr)
        return;
    ObjectViewInfo view;
    SceneDrawTarget* target = nullptr;
    if (!services->ResolveView(submission, view, target) || target == nullptr)
        return;
    SubmitToView(view, *target);
}

void PlacedObject::SubmitToView(const ObjectViewInfo& view, SceneDrawTarget& target)
{
    // AdmitToView must come first: it rejects an object without a base definition, which is
    // dereferenced below for the footprint.
    if (!AdmitToView(view) || Node() == nullptr)
        return;
    PlacedObjectServices* services = PlacedObjectHooks::Installed().services;
    const Matrix44& world = Node()->UpdateWorldMatrix();
    if (m_animation != nullptr && m_animation->shownModel) {
        const ObjectFootprint footprint = FootprintOf(*m_baseDefinition, m_values.placement.rotation);
        // The footprint is the rotated one, so a definition of 1 by 3 tiles at rotation 1 snaps as
        // 3 by 1.
        m_animation->shownModel->SnapToTileGrid(Node()->GetWorldPosition(), footprint.width, footprint.depth);
        // SetTransform needs a batch finder. Without one the matrix is stored directly, so the
        // model still gets its place.
        if (services != nullptr && services->ParticleBatches() != nullptr)
            m_animation->SetTransform(world, services->FrameCounter(), *services->ParticleBatches());
        else
            m_animation->worldMatrix = world;
        (void)m_animation->Submit(target);
        // Returning here keeps the main model from being drawn on top of the shown one.
        return;
    }
    const SharedPtr<Model>& model = mainModel.GetModel();
    if (!model)
        return;
    RenderInstance::SetWorldMatrix(*model, world);
    if (model->state == ModelState::Finalised)
        target.DrawModel(*model);
}

void PlacedObject::SubmitScreenBounds(SceneView* view, SceneNode&)
{
    PlacedObjectServices* services = PlacedObjectHooks::Installed().services;
    ObjectScreenView screen;
    if (services == nullptr || !services->ResolveScreen(view, screen))
        return;
    ProjectScreenBounds(screen);
}

void PlacedObject::ProjectScreenBounds(const ObjectScreenView& view)
{
    if (!IsVisibleOnLevel() || !m_resolvedVariant || !ObjectTraits::IsScreenTarget(*m_resolvedVariant) ||
        Node() == nullptr)
        return;
    Matrix44 viewProjection;
    Matrix44::Multiply(viewProjection, view.view, view.projection);
    // The sphere's radius is cached in the box it is computed for: a copy keeps the node's own.
    BoundingBox box = Node()->GetWorldBounds();
    (void)ScreenBounds::Project(screenBounds, view.projection, viewProjection, view.width, view.height, box);
    // The circle decides: it is on the screen also when the camera stands inside the sphere,
    // where the centre line has no projection.
    if (!BoundingBox::ProjectToScreen(screenCircle, view.view, view.projection, viewProjection, view.width,
                                      view.height, box))
        return;
    // The bounds and circle are stored by now, so these conditions only keep the object off the
    // target list. The size test comes before the push: with a capacity of 100, the list takes its
    // hundredth entry and no more.
    if (view.targets == nullptr || Level() != view.currentLevel || view.targets->size() >= view.capacity)
        return;
    SharedPtr<ObjectEntity> self = SharedFromThis();
    if (self)
        view.targets->push_back(std::move(self));
}

bool PlacedObject::IsPickable() const
{
    return m_currentDefinition && ObjectTraits::Pickable(*m_currentDefinition);
}

SharedPtr<Model> PlacedObject::PickModel()
{
    if (m_animation != nullptr && m_animation->shownModel)
        return m_animation->shownModel;
    if (mainModel.IsReady())
        return mainModel.GetModel();
    return {};
}

// Has to run before TestPick, which uses the model held here and the node's world matrix as they
// stand. Holding a shared pointer keeps the model alive between the two calls.
void PlacedObject::PreparePick()
{
    m_pickModel = PickModel();
    if (Node() != nullptr)
        (void)Node()->UpdateWorldMatrix();
}

// Falls back to the box test when there is no prepared model, no node or no triangles to hit.
// Otherwise the triangles decide, and the result is 1 for a hit and 0 for a miss.
int32_t PlacedObject::TestPick(const PickQuery& query)
{
    const Model* model = m_pickModel.Get();
    if (model == nullptr || Node() == nullptr || !HasPickTriangles(*model))
        return TestPickBox(query);
    return model->PickTest(PickScratchFor(query), Node()->worldMatrix, false) ? 1 : 0;
}

} // namespace hvn
