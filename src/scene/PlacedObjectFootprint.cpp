// How a placed object raises what stands on its tiles: its footprint contribution to the scene's
// object height offsets, added once and withdrawn with the values it was added with.
#include "definitions/SceneryDefinition.h"
#include "models/Model.h"
#include "scene/PlacedObject.h"
#include "scene/Scene.h"

namespace hvn {

namespace {

constexpr uint8_t kFootprintShapeWallA = 10;
constexpr uint8_t kFootprintShapeWallB = 11;
constexpr uint8_t kFootprintShapeGroundDecoration = 22;

// The integer part of the top of the model's box, 0 for an empty box.
int32_t ModelHeight(const Model& model)
{
    // The cast drops the fraction toward zero, so a top of 2.9 gives 2 and one of -0.5 gives 0.
    return model.bounds.IsEmpty() ? 0 : int32_t(model.bounds.max.y);
}

bool StandsByModel(const ObjectDefinition* definition) { return definition != nullptr && definition->standMode == 1; }

int32_t StandHeight(const ObjectDefinition* definition) { return definition != nullptr ? definition->standHeight : 0; }

} // namespace

// Mode 2 withdraws the contribution, mode 1 adds it, and another mode just reports whether the
// model and scene are there. False means that nothing was added because something is still
// awaited; true does not prove that an offset was added.
bool PlacedObject::ApplyFootprintOffset(int32_t mode)
{
    if (mode == 2) {
        if (m_appliedFootprint.applied && GetScene()) {
            const AppliedFootprint& f = m_appliedFootprint;
            GetScene()->RemoveFootprintOffset(f.level, f.tileX, f.tileZ, f.sizeX, f.sizeZ, f.firstAdd, f.secondAdd);
        }
        // Cleared even when there is no scene to withdraw from, so that a later mode 1 call can
        // add again.
        m_appliedFootprint.applied = false;
        return true;
    }
    // Withdrawal is handled above this check, so it never waits for a model.
    if (!mainModel.IsReady() && (mainModel.Request() || modelRequest.HoldsAnything()))
        return false;
    if (!GetScene())
        return false;
    if (mode != 1 || m_appliedFootprint.applied)
        return true;
    const uint8_t shape = m_values.placement.shape;
    const ObjectDefinition* current = m_currentDefinition.Get();
    const ObjectDefinition* alternate = m_baseDefinition.Get();
    const Model* model = mainModel.IsReady() ? mainModel.GetModel().Get() : nullptr;
    const bool modelLoaded = model != nullptr && model->state == ModelState::Finalised;
    int32_t firstAdd = 0;
    int32_t secondAdd = 0;
    if (shape == kFootprintShapeWallA || shape == kFootprintShapeWallB) {
        // One of the two definitions with standMode 1 is enough. The early returns leave the
        // record unapplied, so a later mode 1 call looks at the definitions and the model afresh.
        if (!StandsByModel(current) && !StandsByModel(alternate))
            return true;
        if (!modelLoaded)
            return true;
        secondAdd = ModelHeight(*model);
    } else if (shape == kFootprintShapeGroundDecoration) {
        // The current definition's height wins unless it is 0: 0 and 64 give 64, 32 and 64 give
        // 32.
        firstAdd = StandHeight(current) != 0 ? StandHeight(current) : StandHeight(alternate);
        if (firstAdd == 0)
            return true;
        secondAdd = modelLoaded ? ModelHeight(*model) : 0;
    } else {
        return true;
    }
    AppliedFootprint& f = m_appliedFootprint;
    f = {true, GetRenderLevel(), m_values.tileX, m_values.tileZ, GetSizeX(), GetSizeZ(), firstAdd, secondAdd};
    GetScene()->AddFootprintOffset(f.level, f.tileX, f.tileZ, f.sizeX, f.sizeZ, f.firstAdd, f.secondAdd);
    return true;
}

} // namespace hvn
