#pragma once

#include "core/SharedPtr.h"
#include "scene/Character.h"
#include "scene/CharacterList.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace hvn {

class CompletionTicketRegistry;

// What a listed character keeps of its appearance while it is shown: a reference, a completion
// ticket of its group and two buffers.
struct ListedCharacterRecord {
    SharedPtr<Model> model;
    CompletionTicket ticket;
    std::vector<uint8_t> first;
    std::vector<uint8_t> second;
};

// A character the login and the new-scene message make (entity kind 2) and list in the
// process-wide character list while it is in use. When it ends its voices stop and it leaves the
// list, wherever and however often it is listed, before anything else of it goes. Main thread.
class ListedCharacter final : public Character, public WeakSelf<ListedCharacter> {
public:
    ListedCharacter(int32_t index, CharacterList& list = CharacterList::Global(), SceneNode* node = nullptr,
                    SceneRef scene = {})
        : Character(index, EntityKind::PlayerCharacter, 0, node, std::move(scene))
        , m_list(list)
    {
    }
    ~ListedCharacter() override;

    [[nodiscard]] int32_t EntityKey() const override { return CharacterIndex() | CharacterEffectSlots::kPlayerKeyBit; }
    [[nodiscard]] SharedPtr<Character> SharedCharacter() const override { return SharedFromThis(); }
    // Leaves the list (every occurrence) before the character is stripped.
    void Release() override;

    SharedPtr<Model> firstReference;
    SharedPtr<Model> secondReference;
    // Released through `tickets` (may be null) when the character ends.
    std::unique_ptr<ListedCharacterRecord> record;
    CompletionTicketRegistry* tickets = nullptr;
    std::vector<uint8_t> buffer;

private:
    CharacterList& m_list;
};

} // namespace hvn
