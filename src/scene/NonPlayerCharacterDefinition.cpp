/*
 * Ties a character to a base definition and to the active variant picked from its table, and keeps
 * the name, turn rate, movement set, size and icon slots in step with them. Setting an id clears
 * the old state and loads the pair. UpdateDefinition then resolves the variant again from the
 * current variable values and, when its id differs from m_activeVariantId, applies the new one.
 * Icon slots come from the base definition's lists, merged with an override record if one is held,
 * and are sized before UpdateIconSprites fills them.
 */
#include "scene/NonPlayerCharacter.h"

#include "core/PooledShared.h"
#include "definitions/TransformableDefinition.h"

#include <algorithm>

namespace hvn {

namespace {

constexpr float kNpcAngleUnit = 0.0003834952f;

// The icon lists of a definition: sprite ids and frame indices.
const Vector<int32_t>& IconSprites(const TransformableDefinition& d)
{
    return d.markerIds;
}
const Vector<int32_t>& IconFrames(const TransformableDefinition& d)
{
    return d.markerIndices;
}

// The level the view's mode-1 value must reach for the marked highlight style.
int32_t MarkedStyleLevel(const TransformableDefinition& d)
{
    return d.number181;
}

int32_t EntryOr(const Vector<int32_t>& list, size_t i)
{
    return i < list.Size() ? list[i] : -1;
}

} // namespace

// An empty result has two meanings: with hidden true the table chose to show nothing, with hidden
// false there was no definition or the lookup gave none. UpdateDefinition clears the character in
// the first case and leaves it as it is in the second.
SharedPtr<TransformableDefinition> ResolveVariantDefinition(const SharedPtr<TransformableDefinition>& d, bool& hidden,
                                                            VariantSelector* selector,
                                                            const CharacterDefinitionLookup* lookup)
{
    hidden = false;
    if (!d)
        return {};
    const size_t count = d->variantTable.Size();
    if (count == 0 || selector == nullptr)
        return d;
    // The last entry is the fallback. With four entries, values 0 to 2 pick their own entry, while
    // 3, 7 or -1 all end at entry 3. The variable id wins over the bit id when both are set.
    size_t index = count - 1;
    if (d->variableId != -1 || d->variableBitId != -1) {
        const int32_t value = d->variableId != -1 ? selector->VariableValue(d->variableId)
                                                  : selector->VariableBitValue(d->variableBitId);
        if (value >= 0 && size_t(value) < count - 1)
            index = size_t(value);
    }
    const int32_t id = d->variantTable[index];
    if (id == -1) {
        hidden = true;
        return {};
    }
    return lookup != nullptr ? lookup->FindCharacterDefinition(id) : SharedPtr<TransformableDefinition> {};
}

float TurnRateOfDefinition(int32_t turnValue)
{
    // The double remainder brings negative values into 0..2047, and values past 1024 then become
    // the shorter turn the other way: 1536 gives -512, and -100 gives 1948, then -100 again. The
    // result is in radians, 1024 giving about 3.14.
    const int32_t r = ((turnValue % 2048) + 2048) % 2048;
    const int32_t a = r <= 1024 ? r : r - 2048;
    return 8.0f * float(a) * kNpcAngleUnit;
}

NonPlayerCharacter::~NonPlayerCharacter() = default;

struct NonPlayerCharacterPoolTag;

SharedPtr<NonPlayerCharacter> NonPlayerCharacter::Create(int32_t index, SceneNode* node, SceneRef scene)
{
    return MakePooledShared<NonPlayerCharacter, kPoolBlocks, NonPlayerCharacterPoolTag>(index, node, std::move(scene));
}

int32_t NonPlayerCharacter::PooledCount()
{
    return PoolControlBlock<NonPlayerCharacter, kPoolBlocks, NonPlayerCharacterPoolTag>::Pool::Count();
}

void NonPlayerCharacter::SetDefinitionId(int32_t id)
{
    if (id != m_definition.id) {
        // Emptied before ResetAnimation, which sizes the icon slots again and would otherwise read
        // the old definition's lists.
        m_definition.definition = {};
        m_definition.active = {};
        m_definition.id = id;
        ResetAnimation();
        if (!m_definition.active)
            RefreshDefinition();
    }
    // Runs for an unchanged id too, so setting the same id still drops the override.
    ReleaseIconOverride();
    PrepareIconSlots();
}

void NonPlayerCharacter::ReleaseIconOverride()
{
    if (iconOverride)
        m_spareIconRecord = std::move(iconOverride);
}

std::unique_ptr<OverheadIconRecord> NonPlayerCharacter::TakeIconRecord()
{
    if (!m_spareIconRecord)
        return std::make_unique<OverheadIconRecord>();
    m_spareIconRecord->Clear();
    // The move leaves the member null, so the next call allocates unless a record has been
    // released in between.
    return std::move(m_spareIconRecord);
}

bool NonPlayerCharacter::RefreshDefinition()
{
    if (definitions == nullptr)
        return false;
    m_definition.RefreshDefinition(*definitions, *this);
    return m_definition.definition && m_definition.active;
}

SharedPtr<TransformableDefinition> NonPlayerCharacter::ResolveVariantDefinition(
    const SharedPtr<TransformableDefinition>& definition, bool& noVariant)
{
    SharedPtr<TransformableDefinition> resolved = hvn::ResolveVariantDefinition(definition, noVariant, variables,
                                                                                definitions);
    // A variant that is not loaded shows nothing either.
    noVariant = noVariant || !resolved;
    return resolved;
}

void NonPlayerCharacter::ApplyDefinition()
{
    if (!m_definition.definition || !m_definition.active)
        return;
    const int32_t setId = m_definition.active->number127 != -1 ? m_definition.active->number127 : m_definition.definition->number127;
    if (!movementSet || movementSetId != setId) {
        movementSetId = setId;
        movementSet = {};
    }
    // Turn rate, highlight level and movement kind come from the base definition, so a change of
    // variant does not alter them, while the name follows the variant.
    turnRate = TurnRateOfDefinition(m_definition.definition->number103);
    if (!(m_name == m_definition.active->name))
        m_name = m_definition.active->name;
    markedStyleLevel = MarkedStyleLevel(*m_definition.definition);
    m_activeVariantId = m_definition.active->Id();
    PrepareIconSlots();
    modelDirty = 1;
    SetMovementKind(m_definition.definition->flag178 ? MovementController::Kind::Smoothing : MovementController::Kind::Stepping);
}

void NonPlayerCharacter::UpdateDefinition()
{
    if (!m_definition.definition)
        return;
    SetSize(m_definition.definition->size);
    bool hidden = false;
    SharedPtr<TransformableDefinition> resolved = hvn::ResolveVariantDefinition(m_definition.definition, hidden, variables, definitions);
    if (resolved) {
        if (resolved->Id() != m_activeVariantId) {
            // Must come before the new variant is applied: RequestModel hands back a ready handle
            // without asking which variant it belongs to, so a kept one would show the old model.
            if (m_definition.definition->variantTable.Size() != 0)
                Dispose();
            m_definition.active = std::move(resolved);
            ApplyDefinition();
        }
    } else if (hidden) {
        Dispose();
        m_definition.active = {};
        // Forgets the applied id, so the same variant is applied again when the table next picks
        // it.
        m_activeVariantId = -1;
    }
}

bool NonPlayerCharacter::IsVariantActive() const
{
    if (!m_definition.definition || m_definition.definition->variantTable.Size() == 0)
        return true;
    bool hidden = false;
    return hvn::ResolveVariantDefinition(m_definition.definition, hidden, variables, definitions) && !hidden;
}

void NonPlayerCharacter::ResetAnimation()
{
    Character::ResetAnimation();
    m_altModel = AssetHandle();
    m_model = AssetHandle();
    // Clearing before PrepareIconSlots makes the new slots start empty; a resize alone would keep
    // the old frames.
    m_icons.clear();
    modelDirty = 1;
    PrepareIconSlots();
}

void NonPlayerCharacter::Dispose()
{
    ResetAnimation();
    m_builtModelB.reset();
    m_builtModelA.reset();
}

uint16_t NonPlayerCharacter::ComputeStateCode(int32_t tick, const StateCodeInfo& info) const
{
    if (!m_definition.definition || !m_definition.active)
        return 0xFFFF;
    // A hint target (2048) or an interaction target (2047) outweighs all the other terms together.
    // The largest result for sizes from 1 up is 5267, well clear of the 0xFFFF returned without a
    // definition.
    int32_t c = info.hintTarget != 0 ? 2048 : 0;
    if (culled == 0)
        c += 1;
    if (firstTimedEntryTick && *firstTimedEntryTick <= tick)
        c += 2;
    // Small characters gain more: size 1 adds 16, size 4 adds 4, and larger ones nothing.
    if (Size() <= 4)
        c = c - 4 * Size() + 20;
    const bool first = m_definition.definition->flag107;
    if (info.mode == 0)
        c += first ? 64 : 128;
    else if (info.mode == 1)
        c += first ? 32 : 64;
    if (m_definition.definition->flag109)
        c += 1024;
    else if (!m_definition.definition->flag111)
        c += 256;
    if (info.interactionTarget != 0)
        c += 2047;
    return uint16_t(c + 1);
}

void NonPlayerCharacter::PrepareIconSlots()
{
    const bool baseHasIcons = m_definition.definition && (IconSprites(*m_definition.definition).Size() != 0 || IconFrames(*m_definition.definition).Size() != 0);
    if (iconOverride) {
        OverheadIconRecord& o = *iconOverride;
        if (baseHasIcons) {
            const size_t length =
                std::min(kIconSlots, std::max(IconSprites(*m_definition.definition).Size(), IconFrames(*m_definition.definition).Size()));
            // Writes into the override record itself, so entries borrowed from the definition stay
            // there as if the override had set them.
            for (size_t i = 0; i < length; ++i) {
                if (o.spriteIds[i] == -1)
                    o.spriteIds[i] = EntryOr(IconSprites(*m_definition.definition), i);
                if (o.frameIndices[i] == -1)
                    o.frameIndices[i] = EntryOr(IconFrames(*m_definition.definition), i);
            }
        } else if (o.fillHoles) {
            // The flag stays for the next full icon list, which fills only the empty entries.
            for (size_t i = 0; i < kIconSlots; ++i)
                if (o.spriteIds[i] == -1)
                    o.frameIndices[i] = -1;
        }
        bool allUnset = true;
        for (size_t i = 0; i < kIconSlots; ++i)
            allUnset = allUnset && (o.spriteIds[i] == -1 || o.frameIndices[i] == -1);
        if (allUnset)
            return;
    }
    // Keeps the list either empty or kIconSlots long, which lets UpdateIconSprites index it after
    // a single empty test.
    m_icons.resize(iconOverride || baseHasIcons ? kIconSlots : 0);
}

void NonPlayerCharacter::UpdateIconSprites(IconSpriteSource& source)
{
    if (m_icons.empty())
        return;
    for (size_t i = 0; i < kIconSlots; ++i) {
        int32_t sprite = -1;
        int32_t frame = -1;
        if (iconOverride) {
            sprite = iconOverride->spriteIds[i];
            frame = iconOverride->frameIndices[i];
        } else if (m_definition.definition) {
            if (i >= std::max(IconSprites(*m_definition.definition).Size(), IconFrames(*m_definition.definition).Size()))
                break;
            sprite = EntryOr(IconSprites(*m_definition.definition), i);
            frame = EntryOr(IconFrames(*m_definition.definition), i);
        }
        SpriteFrame& slot = m_icons[i];
        // A missing sprite, an unset entry or a frame past the end empties the slot, so no old
        // icon lingers in it.
        const SharedSprite* file = sprite >= 0 && frame >= 0 ? source.Sprite(sprite) : nullptr;
        if (file != nullptr && size_t(frame) < file->frames.size())
            slot = file->frames[size_t(frame)];
        else
            slot = {};
    }
}

} // namespace hvn
