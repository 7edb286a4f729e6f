#include "scene/ListedCharacter.h"

#include "models/Model.h"
#include "scene/CompletionTicketRegistry.h"

namespace hvn {

void ListedCharacter::Release()
{
    m_list.RemoveAll(this);
    Character::Release();
}

ListedCharacter::~ListedCharacter()
{
    StopAll();
    // Nothing that walks the list may meet the character half gone.
    m_list.RemoveAll(this);
    buffer = {};
    if (record) {
        record->model = {};
        if (tickets != nullptr)
            tickets->Release(record->ticket);
        record.reset();
    }
    firstReference = {};
    secondReference = {};
}

} // namespace hvn
