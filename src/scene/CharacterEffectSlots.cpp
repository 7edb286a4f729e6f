/*
 * Fills, keeps, restarts and empties a character's effect slots. SetEffectSlot handles a request:
 * Keeps weighs the slot's current effect against the wanted one through the host's definitions,
 * and if the current one does not stay, the slot is emptied before the host builds the new entity.
 * RemoveEnded and Clear empty slots without a request. The slots own their effects, so emptying
 * one destroys its entity.
 */
#include "scene/CharacterEffectSlots.h"

#include <utility>

namespace hvn {

void CharacterEffectSlots::Clear()
{
    for (std::unique_ptr<SlotEffect>& slot : m_slots) {
        // The slot is emptied before its effect goes, so nothing the effect's end reaches finds
        // it still listed.
        std::unique_ptr<SlotEffect> gone = std::move(slot);
        gone.reset();
    }
}

SlotEffect* CharacterEffectSlots::Slot(int32_t index) const
{
    return index >= 0 && index < kSlotCount ? m_slots[size_t(index)].get() : nullptr;
}

bool CharacterEffectSlots::Keeps(SlotEffect& current, EffectRequest& request, EffectSlotHost& host)
{
    // Without a definition for the wanted effect, a request with the same id keeps the running
    // effect, while one with another id replaces it.
    const std::optional<EffectDefinitionFields> wanted = host.EffectDefinition(request.effectId);
    if (request.effectId == current.EffectId()) {
        if (!wanted || !wanted->restartable)
            return true;
        const std::optional<EffectAnimationFields> running = current.Animation();
        if (!running || running->repeatMode == 0)
            return true;
        if (running->repeatMode == 2) {
            current.Restart(request.restartValue, request.ticketGroup);
            return true;
        }
        return false;
    }
    if (!wanted)
        return false;
    const std::optional<EffectAnimationFields> next = host.AnimationDefinition(wanted->animationId);
    // With either animation missing there is no priority to compare, and the running effect gives
    // way.
    const std::optional<EffectAnimationFields> running = current.Animation();
    // A running effect of higher priority stays; equal priorities replace.
    return next && running && running->priority > next->priority;
}

bool CharacterEffectSlots::SetEffectSlot(int32_t index, int32_t ownerKey, const EffectPlacement& placement,
                                         EffectRequest& request, EffectSlotHost& host)
{
    if (index < 0 || index >= kSlotCount)
        return false;
    std::unique_ptr<SlotEffect>& slot = m_slots[size_t(index)];
    if (slot && request.effectId != -1 && Keeps(*slot, request, host))
        return true;
    slot.reset();
    if (request.effectId == -1)
        return true;
    // Set before CreateEffect because the entity is built from the whole request; a kept or
    // restarted effect leaves both flags untouched.
    request.createdFlag1 = 1;
    request.createdFlag2 = 1;
    // A null result leaves the slot empty and the call still answers true; false is kept for an
    // index out of range.
    std::unique_ptr<SlotEffect> made = host.CreateEffect(ownerKey, placement, request);
    // Whatever the slot took meanwhile goes when the new entity takes its place.
    std::unique_ptr<SlotEffect> previous = std::exchange(slot, std::move(made));
    previous.reset();
    return true;
}

int32_t CharacterEffectSlots::RemoveEnded()
{
    int32_t removed = 0;
    for (std::unique_ptr<SlotEffect>& slot : m_slots) {
        if (slot && slot->CanBeRemoved()) {
            slot.reset();
            ++removed;
        }
    }
    return removed;
}

} // namespace hvn
