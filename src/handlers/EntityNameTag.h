#pragma once

namespace hvn {

class Character;
class EntityHashTable;
class EntityTable;
class PlayerEntitySlots;
class SocialLists;
struct LocalPlayerInfo;

// The friend marker over the characters in the world. Main thread only.
namespace EntityNameTag {

// Recomputes a character's friend marker: 1 for the local player's own character (`local` set),
// else 1 while its display name is an online friend's name or previous name. A character without
// a display name, or with one that cannot be normalised, is nobody's friend.
void Refresh(Character& character, const SocialLists& lists, const LocalPlayerInfo* local,
             const PlayerEntitySlots* players);

// Refresh over every character of the player table's local list, as after a list change.
void RefreshPlayers(const EntityTable& players, const SocialLists& lists, const LocalPlayerInfo* local);

} // namespace EntityNameTag

// What the server's character reset does: every player character of the local list, then every
// character of the known list, drops its models, animation and effects (`Character::DisposeShown`)
// and stays where it is. Either table may be null.
void DisposeEveryCharacter(const EntityTable* players, const EntityHashTable* npcs);

} // namespace hvn
