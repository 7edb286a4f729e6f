/*
 * Keeps the friends and ignore lists up to date from server messages and answers who is on them.
 * Both update methods work in two passes: they first read the whole body into temporary records,
 * then merge those into the lists by name. A friends update also notes world changes for existing
 * friends and ends by sorting, so indices into friends hold only until the next update or removal.
 * Most look-ups compare display names through DisplayName::Equals after rejecting names that
 * normalise to nothing, while the merge of friends and FriendIndexOfExact compare bytes.
 */
#include "vars/SocialLists.h"

#include "core/DisplayName.h"
#include "core/PacketBuffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace hvn {

namespace {

constexpr int kRenameRecord = 1;

// Lengths are compared first, so memcmp never reads past the shorter text. Names that differ only
// in letter case are different here.
bool SameBytes(const String& a, const String& b)
{
    return a.Length() == b.Length() && std::memcmp(a.CStr(), b.CStr(), a.Length()) == 0;
}

bool IsUsableName(const String& name)
{
    return !NormaliseDisplayName(name, DisplayNameMode()).IsEmpty();
}

// Records are read until the body's end; a record must end exactly there, so one that is cut
// short (the bounded reader's error flag) or that ends past the size the message gave fails the
// whole message.
bool WithinBody(const PacketBuffer& body, uint64_t start, int size)
{
    return !body.HasError() && body.Position() - start <= uint64_t(size);
}

struct FriendRecord {
    int32_t kind = 0;
    FriendEntry entry;
};

} // namespace

HandlerStatus SocialLists::ApplyFriendsUpdate(PacketBuffer& body, int size, int32_t localWorld, int64_t now)
{
    const uint64_t start = body.Position();
    // Nothing is merged until the last record has passed its check, because a failure in the
    // middle must leave friends and statusChanges as they were.
    std::vector<FriendRecord> records;
    while (body.Position() - start < uint64_t(size)) {
        FriendRecord r;
        r.kind = body.ReadU8();
        body.ReadCp1252String(r.entry.name);
        body.ReadCp1252String(r.entry.previousName);
        r.entry.world = body.ReadU16();
        r.entry.valueByte = body.ReadU8();
        const uint8_t flags = body.ReadU8();
        r.entry.flagBit0 = (flags & 1) != 0;
        r.entry.flagBit1 = (flags & 2) != 0;
        // The three world fields are in the record only for a world other than 0. Reading them for
        // world 0 would consume the bytes of the trailing text and shift everything after it.
        if (r.entry.world != 0) {
            body.ReadCp1252String(r.entry.worldName);
            r.entry.worldByte = body.ReadU8();
            r.entry.worldValue = body.ReadInt32BE();
        }
        body.ReadCp1252String(r.entry.trailingText);
        if (!WithinBody(body, start, size))
            return HandlerStatus::Error;
        records.push_back(std::move(r));
    }

    for (FriendRecord& r : records) {
        bool matched = false;
        const String previousFolded = NormaliseDisplayName(r.entry.previousName, DisplayNameMode());
        // An entry can match in two ways. A record that is not a rename and has exactly the
        // entry's name replaces the whole entry. Otherwise, a record whose previous name folds to
        // the same text as the entry's name changes only the two names, so world and flags stay.
        // For example, a rename record with name "Bob" and previous name "Al" turns the entry "Al"
        // into "Bob" in place.
        for (FriendEntry& entry : friends) {
            if (r.kind != kRenameRecord && SameBytes(entry.name, r.entry.name)) {
                // This has to run before the assignment below, which overwrites the old world.
                // Moving from one world to another counts as a change too, not only going on or
                // off line.
                if (entry.world != r.entry.world)
                    NoteWorldChange(r.entry.name, r.entry.world, now);
                entry = r.entry;
                matched = true;
                break;
            }
            // An empty previous name folds to nothing, as does an overlong entry name: neither
            // may stand for a rename of the other.
            if (!previousFolded.IsEmpty() &&
                SameBytes(previousFolded, NormaliseDisplayName(entry.name, DisplayNameMode()))) {
                entry.name = r.entry.name;
                entry.previousName = r.entry.previousName;
                matched = true;
                break;
            }
        }
        // A full list still takes updates to its existing entries; only new friends are dropped. A
        // newly added friend produces no status change.
        if (!matched && friends.size() < kMaxEntries)
            friends.push_back(std::move(r.entry));
    }
    // A message with no records gets here as well, so an empty friends list also counts as loaded.
    friendsState = 2;
    SortFriends(localWorld);
    return HandlerStatus::Handled;
}

void SocialLists::NoteWorldChange(const String& name, int32_t newWorld, int64_t now)
{
    // Worlds are reduced to online or offline for the cancelling. If a change to world 5 is still
    // listed and the friend now goes to world 0, the listed change is erased and no new one is
    // added.
    const bool online = newWorld != 0;
    bool erased = false;
    // A change back before anything else cancels the earlier change instead of adding one. The
    // change that moves into an erased position is passed over.
    for (size_t i = 0; i < statusChanges.size(); ++i) {
        const FriendStatusChange& change = statusChanges[i];
        if (SameBytes(change.name, name) && (change.world != 0) != online) {
            statusChanges.erase(statusChanges.begin() + std::ptrdiff_t(i));
            erased = true;
        }
    }
    if (!erased)
        statusChanges.push_back({now, name, newWorld});
}

void SocialLists::SortFriends(int32_t localWorld)
{
    // Friends on the player's own world first, then those on any world, then those on none;
    // within each, flag bit 1 and then flag bit 0 set before clear; otherwise arrival order.
    auto group = [localWorld](const FriendEntry& e) { return e.world == localWorld ? 0 : e.world != 0 ? 1 : 2; };
    // The sort must be stable, since equal friends keep the order they had. With local world 5,
    // friends on worlds 0, 7 and 5 end up in the order 5, 7, 0.
    std::stable_sort(friends.begin(), friends.end(), [&group](const FriendEntry& a, const FriendEntry& b) {
        if (group(a) != group(b))
            return group(a) < group(b);
        if (a.flagBit1 != b.flagBit1)
            return a.flagBit1;
        return a.flagBit0 && !b.flagBit0;
    });
}

HandlerStatus SocialLists::ApplyIgnoreUpdate(PacketBuffer& body, int size)
{
    constexpr uint8_t kMatchPrevious = 1;
    constexpr uint8_t kStoredFlag = 2;
    struct Record {
        uint8_t flags = 0;
        IgnoreEntry entry;
    };
    const uint64_t start = body.Position();
    // As with friends, all records are read and checked before the ignore list is touched.
    std::vector<Record> records;
    while (body.Position() - start < uint64_t(size)) {
        Record r;
        r.flags = body.ReadU8();
        body.ReadCp1252String(r.entry.name);
        body.ReadCp1252String(r.entry.previousName);
        body.ReadCp1252String(r.entry.thirdText);
        r.entry.flag = (r.flags & kStoredFlag) != 0;
        if (!WithinBody(body, start, size))
            return HandlerStatus::Error;
        records.push_back(std::move(r));
    }

    for (Record& r : records) {
        // The previous name takes part only when the record's flag asks for it; the current name
        // is compared in either case. The first entry that satisfies one of the two is taken.
        auto match = std::find_if(ignores.begin(), ignores.end(), [&r](const IgnoreEntry& e) {
            return ((r.flags & kMatchPrevious) != 0 && DisplayName::Equals(r.entry.previousName, e.name)) ||
                   DisplayName::Equals(r.entry.name, e.name);
        });
        // A matched entry is rewritten in place and keeps its index. The size limit applies only
        // to additions, so a full list can still be updated.
        if (match != ignores.end()) {
            match->name = std::move(r.entry.name);
            match->previousName = std::move(r.entry.previousName);
            match->thirdText = std::move(r.entry.thirdText);
        } else if (ignores.size() < kMaxEntries) {
            ignores.push_back(std::move(r.entry));
        }
    }
    return HandlerStatus::Handled;
}

bool SocialLists::IsIgnored(const String& name) const
{
    // Every chat line asks; most players ignore nobody, and folding the name costs more than
    // the look-up then.
    if (ignores.empty() || !IsUsableName(name))
        return false;
    return std::any_of(ignores.begin(), ignores.end(), [&name](const IgnoreEntry& e) {
        return DisplayName::Equals(name, e.name) || DisplayName::Equals(name, e.previousName);
    });
}

bool SocialLists::IsSelfOrFriend(const String& name, const String* ownDisplayName) const
{
    // The null check must come before the comparison below, which dereferences the player's own
    // name.
    if (!IsUsableName(name) || ownDisplayName == nullptr)
        return false;
    if (DisplayName::Equals(name, *ownDisplayName))
        return true;
    return std::any_of(friends.begin(), friends.end(), [&name](const FriendEntry& e) {
        return DisplayName::Equals(name, e.name) || DisplayName::Equals(name, e.previousName);
    });
}

bool SocialLists::IsOnlineFriend(const String& displayName) const
{
    if (!IsUsableName(displayName))
        return false;
    return std::any_of(friends.begin(), friends.end(), [&displayName](const FriendEntry& e) {
        // The world test comes first, so offline friends are passed over without comparing names.
        return e.world != 0 &&
               (DisplayName::Equals(displayName, e.name) || DisplayName::Equals(displayName, e.previousName));
    });
}

bool SocialLists::IsFriend(const String& name) const
{
    if (!IsUsableName(name))
        return false;
    return std::any_of(friends.begin(), friends.end(), [&name](const FriendEntry& e) {
        return DisplayName::Equals(name, e.name) || DisplayName::Equals(name, e.previousName);
    });
}

int32_t SocialLists::IgnoreIndexOf(const String& name) const
{
    if (!IsUsableName(name))
        return -1;
    for (size_t i = 0; i < ignores.size(); ++i) {
        // Only the current name counts, so a name that IsIgnored accepts through a previous name
        // can still answer -1 here.
        if (DisplayName::Equals(name, ignores[i].name))
            return int32_t(i);
    }
    return -1;
}

int32_t SocialLists::FriendIndexOfExact(const String& name) const
{
    for (size_t i = 0; i < friends.size(); ++i) {
        if (SameBytes(friends[i].name, name))
            return int32_t(i);
    }
    return -1;
}

namespace {

// Serves both lists, whose entry types each have a name member. Previous names are not considered,
// and at most one entry goes. Erasing moves later entries down by one, so indices held from before
// the call may no longer fit.
template <typename Entry>
bool RemoveFirstNamed(std::vector<Entry>& list, const String& name)
{
    if (!IsUsableName(name))
        return false;
    auto match = std::find_if(list.begin(), list.end(),
                              [&name](const Entry& e) { return DisplayName::Equals(name, e.name); });
    if (match == list.end())
        return false;
    list.erase(match);
    return true;
}

} // namespace

bool SocialLists::RemoveFriend(const String& name) { return RemoveFirstNamed(friends, name); }

bool SocialLists::RemoveIgnore(const String& name) { return RemoveFirstNamed(ignores, name); }

} // namespace hvn
