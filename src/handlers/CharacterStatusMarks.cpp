/*
 * Passes decoded marks and bars on to the character's `OverheadStatus`. Both adding methods go
 * through StatusOf, which looks up the definitions once and hands them back, so that the status is
 * sized and the entry added with the same set. Removal goes straight to the existing status and
 * needs no definitions.
 */
#include "handlers/CharacterStatusMarks.h"

#include "scene/Character.h"
#include "scene/OverheadStatus.h"

namespace hvn {

OverheadStatus* CharacterStatusMarks::StatusOf(Character& character, const OverheadDefinitions*& definitions)
{
    definitions = m_definitions ? m_definitions() : nullptr;
    if (definitions == nullptr)
        return nullptr;
    if (!character.marks)
        character.marks = std::make_unique<OverheadStatus>(*definitions);
    return character.marks.get();
}

void CharacterStatusMarks::AddMark(Character& character, int32_t type, int32_t value, int32_t value2, int32_t value3,
                                   int32_t tick, int32_t delay)
{
    const OverheadDefinitions* definitions = nullptr;
    if (OverheadStatus* status = StatusOf(character, definitions))
        status->AddMark(*definitions, type, value, value2, value3, uint32_t(tick), uint32_t(delay));
}

void CharacterStatusMarks::SetBar(Character& character, int32_t id, int32_t startTick, int32_t byte1, int32_t byte2,
                                  int32_t kind)
{
    const OverheadDefinitions* definitions = nullptr;
    if (OverheadStatus* status = StatusOf(character, definitions))
        status->AddBarUpdate(*definitions, id, uint32_t(startTick), byte1, byte2, kind);
}

void CharacterStatusMarks::RemoveBar(Character& character, int32_t id)
{
    // Only the status the character has: a removal never makes one.
    if (!character.marks)
        return;
    // RemoveBar on the status takes a slot, not an id. A negative slot means no such bar, so
    // removing an unknown id changes nothing.
    const int32_t slot = character.marks->FindBar(id);
    if (slot >= 0)
        character.marks->RemoveBar(slot);
}

} // namespace hvn
