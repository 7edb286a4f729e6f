#include "definitions/ConfigDefinitions.h"
#include "definitions/ItemDefinition.h"
#include "definitions/TransformableDefinition.h"
#include "definitions/TypedDefinitionManager.h"
#include "login/LocalPlayerInfo.h"
#include "script/ScriptClientState.h"
#include "script/ScriptDefinitionFetch.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptRunner.h"
#include "script/components/ComponentOpSupport.h"
#include "script/components/ComponentOps.h"
#include "ui/BasicComponents.h"
#include "ui/ModelCustomisation.h"
#include "ui/ModelLighting.h"

#include <array>

namespace hvn {

namespace ComponentOps {

using namespace component_op;

namespace {

constexpr uint32_t kTransformableType = 9;
constexpr uint32_t kModelItemType = 10;

// Kinds of the change index's records that the model operations touch.
constexpr int32_t kChangeModelSource = 4;
constexpr int32_t kChangeAnimation = 5;
constexpr int32_t kChangeItemView = 8;
constexpr int32_t kChangeItem = 9;
constexpr int32_t kChangeViewOffsets = 10;
constexpr int32_t kChangeRecolour = 17;
constexpr int32_t kChangeRetexture = 18;

constexpr int32_t kSecondaryListKind = 6;

// The model component behind a reference; null for any other type or none. Every model
// operation writes only model components: a script that names another type changes nothing.
ModelComponent* ModelOf(const ComponentPtr& component)
{
    if (!component || component->type != 6)
        return nullptr;
    return dynamic_cast<ModelComponent*>(component.Get());
}

// Pushes read(model), or 0 when the component is not a model component.
template <typename Read>
const ScriptStatus* GetModelValue(const ComponentPtr& component, ScriptVMState& state, Read read)
{
    const ModelComponent* model = ModelOf(component);
    return PushIntResult(state, model != nullptr ? read(*model) : 0);
}

// Pops N values (v[0] the deepest) and hands them to write when the component is a model
// component.
template <size_t N, typename Write>
const ScriptStatus* SetModelValues(const ComponentPtr& component, ScriptVMState& state, Write write)
{
    int32_t v[N];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (ModelComponent* model = ModelOf(component))
        write(*model, v);
    return ScriptStatuses::Ok();
}

// The local player's index in the player table; 0 before there is a player record.
int32_t LocalPlayerIndex(ScriptVMState& state)
{
    const ScriptClientState& client = state.runner->Environment().Client();
    const LocalPlayerInfo* player = client.localPlayer ? client.localPlayer() : nullptr;
    return player != nullptr ? player->playerIndex : 0;
}

// A new source of a character kind (3, 5). A kind or id equal to the stored one keeps the model.
const ScriptStatus* SetCharacterSource(const ComponentPtr& component, const InterfacePtr& interface,
                                       ScriptVMState& state, int32_t kind, int32_t index)
{
    if (ModelComponent* model = ModelOf(component)) {
        model->SetModelKind(kind);
        model->SetModelId(index);
    }
    RecordChange(component, interface, state, kChangeModelSource);
    return ScriptStatuses::Ok();
}

// A definition's model set (kinds 2 and 6): a customisation made for another source is dropped.
const ScriptStatus* SetDefinitionSource(const ComponentPtr& component, const InterfacePtr& interface,
                                        ScriptVMState& state, int32_t kind)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (ModelComponent* model = ModelOf(component)) {
        model->SetModelKind(kind);
        model->DropCustomisation();
        model->SetModelId(v[0]);
    }
    RecordChange(component, interface, state, kChangeModelSource);
    return ScriptStatuses::Ok();
}

// The item setters of the components that show an item.
void SetShownItem(Component& component, int32_t id)
{
    if (auto* text = dynamic_cast<TextComponent*>(&component); text != nullptr && component.type == 4)
        text->SetItemId(id);
    else if (auto* graphic = dynamic_cast<GraphicComponent*>(&component); graphic != nullptr && component.type == 5)
        graphic->SetItemId(id);
    else if (auto* model = dynamic_cast<ModelComponent*>(&component); model != nullptr && component.type == 6)
        model->SetItemId(id);
}

void SetShownCount(Component& component, int32_t count)
{
    if (auto* text = dynamic_cast<TextComponent*>(&component); text != nullptr && component.type == 4)
        text->SetItemCount(count);
    else if (auto* graphic = dynamic_cast<GraphicComponent*>(&component); graphic != nullptr && component.type == 5)
        graphic->SetItemCount(count);
    else if (auto* model = dynamic_cast<ModelComponent*>(&component); model != nullptr && component.type == 6)
        model->SetItemCount(count);
}

// The item's view zoom scaled to the size the pose was designed for: the reference width when
// there is one, else the component's laid-out width, else unchanged.
int32_t ItemZoom(const ItemDefinition& item, const ModelComponent& model)
{
    const int32_t zoom = item.spriteZoom;
    if (model.referenceWidth >= 1)
        return zoom * 32 / model.referenceWidth;
    if (model.computedWidth > 0)
        return zoom * 32 / model.computedWidth;
    return zoom;
}

// One item operation: the item flag F and, for graphics, the count mode M.
template <uint8_t Flag, int32_t CountMode>
const ScriptStatus* SetItem(const ComponentPtr& component, const InterfacePtr& interface, ScriptVMState& state)
{
    // Deepest first: the item id, then the count.
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const int32_t id = v[0];
    RecordChange(component, interface, state, kChangeItem);
    RecordChange(component, interface, state, kChangeItemView);
    RecordChange(component, interface, state, kChangeViewOffsets);
    if (!component)
        return ScriptStatuses::Ok();
    ModelComponent* model = ModelOf(component);
    if (id == -1) {
        if (model != nullptr) {
            model->SetModelKind(1);
            model->SetModelId(-1);
        }
        SetShownItem(*component, -1);
        return ScriptStatuses::Ok();
    }
    // The registry's empty item while the registry or the record is not there.
    const ItemDefinition* found = FetchDefinition<ItemDefinition>(state, kModelItemType, id);
    static const ItemDefinition kEmptyItem(nullptr, -1);
    const ItemDefinition& item = found != nullptr ? *found : kEmptyItem;
    SetShownItem(*component, id);
    SetShownCount(*component, v[1]);
    if (model != nullptr) {
        model->useCharacterSet = Flag;
        model->angle1 = int16_t(item.spriteRotationX);
        model->angle2 = int16_t(item.spriteRotationY);
        model->angle3 = int16_t(item.spriteRotationZ);
        model->offset2dX = item.spriteOffsetX;
        model->offset2dY = item.spriteOffsetY;
        model->offset2dZ = item.spriteOffsetZ;
        model->zoom = ItemZoom(item, *model);
    } else if (component->type == 5) {
        if (auto* graphic = dynamic_cast<GraphicComponent*>(component.Get())) {
            graphic->graphic.playerAppearance = Flag != 0;
            graphic->countDirty = 1;
            graphic->countMode = CountMode;
        }
    }
    return ScriptStatuses::Ok();
}

// The transformable definition a customisation is made from: the registry's empty one while the
// registry or the record is not there.
const TransformableDefinition& SourceDefinition(ScriptVMState& state, int32_t id)
{
    const TransformableDefinition* found = FetchDefinition<TransformableDefinition>(state, kTransformableType, id);
    static const TransformableDefinition kEmptyDefinition(nullptr, -1);
    return found != nullptr ? *found : kEmptyDefinition;
}

enum class ListChoice : uint8_t { Primary, Secondary, ByKind };

// Changes the component's customisation record (made from the definition of its model id when
// it has none), then restamps it and rebuilds the model. A change the record refuses is a
// script error, with no record made and nothing written.
template <typename Change>
const ScriptStatus* Customise(ModelComponent& model, ScriptVMState& state, ListChoice choice, Change change)
{
    const TransformableDefinition& definition = SourceDefinition(state, model.modelId);
    std::unique_ptr<ModelCustomisation> made;
    ModelCustomisation* record = model.customisation.get();
    if (record == nullptr) {
        const bool secondary = choice == ListChoice::Secondary
                               || (choice == ListChoice::ByKind && model.modelSourceKind == kSecondaryListKind);
        made = ModelCustomisation::Create(definition, secondary);
        record = made.get();
    }
    if (!change(*record, definition))
        return ScriptError::Raise();
    if (made)
        model.customisation = std::move(made);
    record->Restamp();
    model.InvalidateModel();
    return ScriptStatuses::Ok();
}

// A value array element by script slot (from 1), through the definition's slot map when it has
// one.
template <ModelCustomisation::ValueArray Array>
const ScriptStatus* SetCustomValue(const ComponentPtr& component, ScriptVMState& state)
{
    // Deepest first: the slot, then the value.
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ModelComponent* model = ModelOf(component);
    if (model == nullptr)
        return ScriptStatuses::Ok();
    return Customise(*model, state, ListChoice::ByKind,
                     [&](ModelCustomisation& record, const TransformableDefinition& definition) {
                         int32_t index = v[0] - 1;
                         const Vector<int32_t>& map =
                             Array == ModelCustomisation::ValueArray::A ? definition.indexMapA : definition.indexMapB;
                         if (map.Size() != 0) {
                             if (index < 0 || size_t(index) >= map.Size())
                                 return false;
                             index = map[size_t(index)];
                         }
                         return record.SetValue(Array, index, v[1]);
                     });
}

template <ModelCustomisation::PairList List, ListChoice Choice>
const ScriptStatus* SetCustomPair(const ComponentPtr& component, ScriptVMState& state)
{
    // Deepest first: part, pair, first value, second value.
    int32_t v[4];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ModelComponent* model = ModelOf(component);
    if (model == nullptr)
        return ScriptStatuses::Ok();
    return Customise(*model, state, Choice, [&](ModelCustomisation& record, const TransformableDefinition&) {
        return record.SetPartPair(List, v[0], v[1], v[2], v[3]);
    });
}

// A model slot (from 1) within the lists a script may grow.
bool SetCustomSlot(ModelCustomisation& record, int32_t slot, int32_t modelId, float scale, const Vector3f& first,
                   const Vector3f& second)
{
    if (slot < 1 || slot > ModelCustomisation::kMaxEntries)
        return false;
    record.SetModelSlot(slot - 1, modelId, scale, first, second);
    return true;
}

template <ListChoice Choice>
const ScriptStatus* SetCustomModel(const ComponentPtr& component, ScriptVMState& state)
{
    // Deepest first: the slot, then the model id.
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ModelComponent* model = ModelOf(component);
    if (model == nullptr)
        return ScriptStatuses::Ok();
    return Customise(*model, state, Choice, [&](ModelCustomisation& record, const TransformableDefinition&) {
        return SetCustomSlot(record, v[0], v[1], 1.0f, Vector3f {}, Vector3f {});
    });
}

} // namespace

#define KILN_MODEL_OP(name)                                                                                  \
    const ScriptStatus* name(const ComponentPtr& component, const InterfacePtr& interface, KilnApp*,         \
                             ScriptVMState& state)

KILN_MODEL_OP(GetModelAngleX)
{
    (void)interface;
    return GetModelValue(component, state, [](const ModelComponent& m) { return m.angle1; });
}

KILN_MODEL_OP(GetModelAngleY)
{
    (void)interface;
    return GetModelValue(component, state, [](const ModelComponent& m) { return m.angle2; });
}

KILN_MODEL_OP(GetModelAngleZ)
{
    (void)interface;
    return GetModelValue(component, state, [](const ModelComponent& m) { return m.angle3; });
}

KILN_MODEL_OP(GetModelZoom)
{
    (void)interface;
    return GetModelValue(component, state, [](const ModelComponent& m) { return m.zoom; });
}

KILN_MODEL_OP(GetModelViewOffsetX)
{
    (void)interface;
    return GetModelValue(component, state, [](const ModelComponent& m) { return m.offset2dX; });
}

KILN_MODEL_OP(GetModelViewOffsetY)
{
    (void)interface;
    return GetModelValue(component, state, [](const ModelComponent& m) { return m.offset2dY; });
}

KILN_MODEL_OP(SetModelOffsets)
{
    (void)interface;
    // Deepest first: offset x, then offset y.
    return SetModelValues<2>(component, state, [](ModelComponent& m, const int32_t* v) {
        m.offsetX = v[0];
        m.offsetY = v[1];
    });
}

KILN_MODEL_OP(SetModelOrthographic)
{
    (void)interface;
    return SetModelValues<1>(component, state, [](ModelComponent& m, const int32_t* v) { m.orthographic = v[0] == 1; });
}

KILN_MODEL_OP(SetModelViewValues)
{
    (void)interface;
    return SetModelValues<4>(component, state, [](ModelComponent& m, const int32_t* v) {
        for (size_t i = 0; i < m.viewValues.size(); ++i)
            m.viewValues[i] = v[i];
    });
}

KILN_MODEL_OP(GetModelFileId)
{
    (void)interface;
    const ModelComponent* model = ModelOf(component);
    return PushIntResult(state, model != nullptr && model->modelSourceKind == 1 ? model->modelId : -1);
}

KILN_MODEL_OP(ResetModelLighting)
{
    (void)component;
    (void)interface;
    (void)state;
    ModelLighting::Shared().Reset();
    return ScriptStatuses::Ok();
}

KILN_MODEL_OP(SetModelLighting)
{
    (void)component;
    (void)interface;
    // Deepest first: three scales, three intensities, the light vector and the mode.
    int32_t v[10];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ModelLighting::Shared().Set({v[0], v[1], v[2]}, {v[3], v[4], v[5]}, v[6], v[7], v[8], v[9]);
    return ScriptStatuses::Ok();
}

KILN_MODEL_OP(SetModelFile)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (ModelComponent* model = ModelOf(component)) {
        model->SetModelKind(1);
        model->SetModelId(v[0]);
    }
    RecordChange(component, interface, state, kChangeModelSource);
    return ScriptStatuses::Ok();
}

KILN_MODEL_OP(SetModelLocalPlayer)
{
    return SetCharacterSource(component, interface, state, 5, LocalPlayerIndex(state));
}

KILN_MODEL_OP(SetModelPlayer)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    return SetCharacterSource(component, interface, state, 5, v[0]);
}

KILN_MODEL_OP(SetModelLocalPlayerLook)
{
    return SetCharacterSource(component, interface, state, 3, LocalPlayerIndex(state));
}

KILN_MODEL_OP(SetModelSecondarySet)
{
    return SetDefinitionSource(component, interface, state, kSecondaryListKind);
}

KILN_MODEL_OP(SetModelPrimarySet)
{
    return SetDefinitionSource(component, interface, state, 2);
}

KILN_MODEL_OP(SetItemShownWithSet) { return SetItem<1, 1>(component, interface, state); }
KILN_MODEL_OP(SetItemShownWithSetNoCount) { return SetItem<1, 0>(component, interface, state); }
KILN_MODEL_OP(SetItemShownWithSetStackCount) { return SetItem<1, 2>(component, interface, state); }
KILN_MODEL_OP(SetItemShown) { return SetItem<0, 1>(component, interface, state); }
KILN_MODEL_OP(SetItemShownNoCount) { return SetItem<0, 0>(component, interface, state); }
KILN_MODEL_OP(SetItemShownStackCount) { return SetItem<0, 2>(component, interface, state); }

KILN_MODEL_OP(SetModelView)
{
    // Deepest first: view offset x and y, rotations x, y and z, zoom.
    int32_t v[6];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (ModelComponent* model = ModelOf(component)) {
        model->offset2dX = v[0];
        model->offset2dY = v[1];
        model->offset2dZ = 0;
        model->angle1 = v[2];
        model->angle2 = v[3];
        model->angle3 = v[4];
        model->zoom = v[5];
    }
    RecordChange(component, interface, state, kChangeItemView);
    RecordChange(component, interface, state, kChangeViewOffsets);
    return ScriptStatuses::Ok();
}

KILN_MODEL_OP(SetModelZoom)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (ModelComponent* model = ModelOf(component))
        model->zoom = v[0];
    RecordChange(component, interface, state, kChangeItemView);
    return ScriptStatuses::Ok();
}

KILN_MODEL_OP(SetModelAnimation)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (ModelComponent* model = ModelOf(component))
        model->SetAnimation(v[0]);
    RecordChange(component, interface, state, kChangeAnimation);
    return ScriptStatuses::Ok();
}

KILN_MODEL_OP(SetModelRecolour)
{
    // Deepest first: slot, first, second.
    int32_t v[3];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ModelComponent* model = ModelOf(component);
    if (model != nullptr && model->SetRecolour(v[0], v[1], v[2]))
        RecordChange(component, interface, state, kChangeRecolour, v[0]);
    return ScriptStatuses::Ok();
}

KILN_MODEL_OP(SetModelRetexture)
{
    int32_t v[3];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ModelComponent* model = ModelOf(component);
    if (model == nullptr || v[0] < 0 || v[0] >= ModelComponent::Substitutions::kSlots)
        return ScriptStatuses::Ok();
    // A slot in range is recorded even when the pair itself is refused.
    (void)model->SetReplacementPair(v[0], v[1], v[2]);
    RecordChange(component, interface, state, kChangeRetexture, v[0]);
    return ScriptStatuses::Ok();
}

KILN_MODEL_OP(SetCustomValueA)
{
    (void)interface;
    return SetCustomValue<ModelCustomisation::ValueArray::A>(component, state);
}

KILN_MODEL_OP(SetCustomValueB)
{
    (void)interface;
    return SetCustomValue<ModelCustomisation::ValueArray::B>(component, state);
}

KILN_MODEL_OP(SetPrimaryPairP)
{
    (void)interface;
    return SetCustomPair<ModelCustomisation::PairList::P, ListChoice::Primary>(component, state);
}

KILN_MODEL_OP(SetPrimaryPairQ)
{
    (void)interface;
    return SetCustomPair<ModelCustomisation::PairList::Q, ListChoice::Primary>(component, state);
}

KILN_MODEL_OP(SetSecondaryPairP)
{
    (void)interface;
    return SetCustomPair<ModelCustomisation::PairList::P, ListChoice::Secondary>(component, state);
}

KILN_MODEL_OP(SetSecondaryPairQ)
{
    (void)interface;
    return SetCustomPair<ModelCustomisation::PairList::Q, ListChoice::Secondary>(component, state);
}

KILN_MODEL_OP(SetPrimaryModelSlot)
{
    (void)interface;
    return SetCustomModel<ListChoice::Primary>(component, state);
}

KILN_MODEL_OP(SetSecondaryModelSlot)
{
    (void)interface;
    return SetCustomModel<ListChoice::Secondary>(component, state);
}

KILN_MODEL_OP(SetSecondaryModelSlotPlaced)
{
    (void)interface;
    // Deepest first: slot, model id, scale numerator and denominator, u1..u3, w1..w3.
    int32_t v[10];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ModelComponent* model = ModelOf(component);
    if (model == nullptr)
        return ScriptStatuses::Ok();
    // A zero denominator has no scale to give.
    if (v[3] == 0)
        return ScriptError::Raise();
    const float scale = float(v[2]) / float(v[3]);
    const Vector3f u {float(v[4]), float(v[5]), float(v[6])};
    const Vector3f w {float(v[7]), float(v[8]), float(v[9])};
    return Customise(*model, state, ListChoice::Secondary, [&](ModelCustomisation& record, const TransformableDefinition&) {
        return SetCustomSlot(record, v[0], v[1], scale, w, u);
    });
}

#undef KILN_MODEL_OP

} // namespace ComponentOps

} // namespace hvn
