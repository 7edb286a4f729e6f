#include "handlers/EntityNameTag.h"

#include "handlers/EntityTables.h"
#include "login/LocalPlayerInfo.h"
#include "scene/Character.h"
#include "scene/PlayerCharacter.h"
#include "vars/SocialLists.h"

namespace hvn {

void EntityNameTag::Refresh(Character& character, const SocialLists& lists, const LocalPlayerInfo* local,
                            const PlayerEntitySlots* players)
{
    if (local != nullptr && local->PlayerEntity(players).Get() == &character) {
        character.friendMarker = 1;
        return;
    }
    // Only player characters carry a display name; the others keep an empty one, which folds to
    // nothing and so can never equal a renamed friend's empty previous name.
    const PlayerCharacter* player = dynamic_cast<const PlayerCharacter*>(&character);
    character.friendMarker = player != nullptr && lists.IsOnlineFriend(player->server.displayName) ? 1 : 0;
}

void EntityNameTag::RefreshPlayers(const EntityTable& players, const SocialLists& lists, const LocalPlayerInfo* local)
{
    players.ForEachActive(
        [&](const CharacterRef& character) { Refresh(*character.Get(), lists, local, &players); });
}

void DisposeEveryCharacter(const EntityTable* players, const EntityHashTable* npcs)
{
    if (players != nullptr)
        players->ForEachActive([](const CharacterRef& character) { character.Get()->DisposeShown(); });
    if (npcs != nullptr)
        npcs->ForEachActive([](const CharacterRef& character) { character.Get()->DisposeShown(); });
}

} // namespace hvn
