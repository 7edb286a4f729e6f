#pragma once

#include "core/String.h"
#include "net/MessageTables.h"

#include <cstdint>
#include <vector>

namespace hvn {

class PacketBuffer;

// A friend as the friends list message last described it.
struct FriendEntry {
    String name;
    String previousName;
    // 0 while the friend is on no world; the world fields below then keep their defaults.
    int32_t world = 0;
    String worldName;
    int32_t valueByte = 0;
    int32_t worldByte = -1;
    bool flagBit1 = false;
    bool flagBit0 = false;
    int32_t worldValue = 0;
    String trailingText;
};

struct IgnoreEntry {
    String name;
    String previousName;
    String thirdText;
    bool flag = false;
};

// A friend who came online or went offline, stamped in whole seconds of the monotonic clock.
struct FriendStatusChange {
    int64_t time = 0;
    String name;
    int32_t world = 0;
};

// The player's friends and ignore lists, kept by the list messages, and the rules that decide who
// is ignored and who is a friend. The messages only add and change entries; a script's remove
// request takes one out at once (the server is told afterwards). Main thread only.
class SocialLists {
public:
    static constexpr size_t kMaxEntries = 400;

    // Applies a friends list message (records until the body ends), then sorts the list with
    // `localWorld` as the player's own world. A record cut short, or one that runs past the body,
    // answers Error with the lists untouched.
    [[nodiscard]] HandlerStatus ApplyFriendsUpdate(PacketBuffer& body, int size, int32_t localWorld, int64_t now);
    // Applies an ignore list message; Error likewise for a cut record.
    [[nodiscard]] HandlerStatus ApplyIgnoreUpdate(PacketBuffer& body, int size);

    // Whether a name (or its previous name) is on the ignore list; a name that cannot be
    // normalised is never ignored.
    [[nodiscard]] bool IsIgnored(const String& name) const;
    // Whether a name is the local player's own or a friend's (by name or previous name). Without
    // a local player (null) nobody is.
    [[nodiscard]] bool IsSelfOrFriend(const String& name, const String* ownDisplayName) const;
    // Whether a character of this display name is marked as a friend: an online friend's name or
    // previous name matches. A display name that cannot be normalised is never marked.
    [[nodiscard]] bool IsOnlineFriend(const String& displayName) const;
    // Whether a name is a friend's name or previous name; a name that cannot be normalised is
    // nobody's.
    [[nodiscard]] bool IsFriend(const String& name) const;
    // The index of the first ignore entry whose name (not its previous name) is the same player;
    // -1 when there is none or the name cannot be normalised.
    [[nodiscard]] int32_t IgnoreIndexOf(const String& name) const;
    // The index of the first friend whose name is byte for byte the text; -1 when there is none.
    [[nodiscard]] int32_t FriendIndexOfExact(const String& name) const;
    // Takes out the first friend (ignore entry) whose name is the same player, keeping the order
    // of the others; false when the name cannot be normalised or nobody matched.
    bool RemoveFriend(const String& name);
    bool RemoveIgnore(const String& name);
    // Whether the friends list message has arrived (state 2).
    [[nodiscard]] bool Loaded() const { return friendsState == 2; }

    // 0 at creation; 1 once the server says the list is loading, 2 after a friends list message.
    int32_t friendsState = 0;
    // Held for the scripts and the private chat message.
    int32_t privateChatMode = 0;
    std::vector<FriendEntry> friends;
    std::vector<IgnoreEntry> ignores;
    std::vector<FriendStatusChange> statusChanges;

private:
    void NoteWorldChange(const String& name, int32_t newWorld, int64_t now);
    void SortFriends(int32_t localWorld);
};

} // namespace hvn
