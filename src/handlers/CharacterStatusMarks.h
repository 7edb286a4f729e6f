#pragma once

#include "handlers/CharacterUpdateMessage.h"

#include <functional>
#include <utility>

namespace hvn {

class OverheadDefinitions;
class OverheadStatus;

// The marks and bars of the update blocks, kept in each character's `OverheadStatus`: the first
// mark or bar a character gets makes its status, sized by the definitions of that moment. While
// there are no definitions nothing is added and no status is made (one sized without the limits
// could never hold anything); a removal takes the bar out of the status the character has.
//
// Main thread only.
class CharacterStatusMarks final : public CharacterMarkSink {
public:
    using Lookup = std::function<const OverheadDefinitions*()>;

    // The definitions are asked for at every mark, since the application may rebuild them.
    explicit CharacterStatusMarks(Lookup definitions) : m_definitions(std::move(definitions)) {}

    void AddMark(Character& character, int32_t type, int32_t value, int32_t value2, int32_t value3, int32_t tick,
                 int32_t delay) override;
    void SetBar(Character& character, int32_t id, int32_t startTick, int32_t byte1, int32_t byte2,
                int32_t kind) override;
    void RemoveBar(Character& character, int32_t id) override;

private:
    // The character's status, made on first use; null (nothing made) without definitions.
    [[nodiscard]] OverheadStatus* StatusOf(Character& character, const OverheadDefinitions*& definitions);

    Lookup m_definitions;
};

} // namespace hvn
