/*
 * Turns chat channel packet bodies into records: the joined channel, which its messages change in
 * place, and the settings and channel records, which the two Decode functions fill. Reads are not
 * checked singly; the buffer's error state is tested after a run of reads and in each loop
 * condition. The joined channel's methods read into locals, test for an error, and only then
 * change fields and call the listener. Decode writes straight into its record, so a false result
 * can leave it half filled.
 */
#include "vars/ChatChannels.h"

#include "core/DisplayName.h"
#include "core/PacketBuffer.h"
#include "vars/VarValue.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace hvn {

namespace {

// The byte order of CompareCharRanges (unsigned bytes, then the shorter first), inline: the member
// sort compares keys n log n times.
bool Before(const String& a, const String& b)
{
    // memcmp must not be given a null pointer even for a length of 0, so it is skipped when either
    // text is empty.
    const size_t common = std::min(a.Length(), b.Length());
    const int order = common == 0 ? 0 : std::memcmp(a.Begin(), b.Begin(), common);
    // "ab" comes before "abc": the 2 common bytes are equal and 2 < 3. Equal texts give false both
    // ways, as std::sort requires of its ordering.
    return order < 0 || (order == 0 && a.Length() < b.Length());
}

bool SameBytes(const String& a, const String& b)
{
    return a.Length() == b.Length() && CompareCharRanges(a.Begin(), a.End(), b.Begin(), b.End()) == 0;
}

// The flags byte of both whole records: bit 1 must be set and bit 0 clear.
bool FlagsValid(uint8_t flags) { return (flags & 1) == 0 && (flags & 2) != 0; }

// The previous name that may follow a member's name: read past, not kept.
void SkipPreviousName(PacketBuffer& in)
{
    // The marker byte is consumed in every case; a name follows only when it is 1, and leaving it
    // unread would shift every later field.
    if (in.ReadU8() == 1) {
        String previous;
        in.ReadString(previous);
    }
}

// A member of the joined channel as the channel and member messages carry it.
JoinedChannelMember ReadJoinedMember(PacketBuffer& in, bool withWorldName, bool& removed)
{
    JoinedChannelMember member;
    in.ReadCp1252String(member.name);
    SkipPreviousName(in);
    member.world = in.ReadU16();
    member.rank = in.ReadS8();
    // Only a member message can remove: its rank of -128 ends the entry with no world name after
    // it. In a channel message -128 is an ordinary rank and the world name is still read.
    removed = !withWorldName && member.rank == JoinedChannel::kRemovedRank;
    if (!removed)
        in.ReadCp1252String(member.worldName);
    member.normalisedName = NormaliseDisplayName(member.name, 1);
    return member;
}

} // namespace

void SortTextIndex(TextIndexEntry* first, TextIndexEntry* last)
{
    std::sort(first, last, [](const TextIndexEntry& a, const TextIndexEntry& b) { return Before(a.text, b.text); });
}

void JoinedChannel::SortMembers(JoinedChannelMember* first, JoinedChannelMember* last)
{
    std::sort(first, last, [](const JoinedChannelMember& a, const JoinedChannelMember& b) {
        return Before(a.normalisedName, b.normalisedName);
    });
}

void JoinedChannel::Leave()
{
    channelName = String();
    ownerName = String();
    members.clear();
    ownRank = -1;
    channelRank = -1;
}

bool JoinedChannel::ApplyChannel(PacketBuffer& in, const String& localName)
{
    String owner;
    in.ReadString(owner);
    SkipPreviousName(in);
    String channel;
    in.ReadCp1252String(channel);
    const int32_t rank = in.ReadS8();
    const uint8_t count = in.ReadU8();
    // 255 announces no member list at all.
    const size_t listed = count == 255 ? 0 : count;
    std::vector<JoinedChannelMember> arrived;
    arrived.reserve(listed);
    // The error test stops the loop at the first short read instead of adding up to 254 empty
    // entries.
    for (size_t i = 0; i < listed && !in.HasError(); ++i) {
        bool removed = false;
        arrived.push_back(ReadJoinedMember(in, true, removed));
    }
    if (in.HasError())
        return false;

    ownerName = std::move(owner);
    channelName = std::move(channel);
    channelRank = rank;
    // With 255 the names and channel rank have changed, but the own rank stays and the listener is
    // not called.
    if (count == 255)
        return true;
    for (const JoinedChannelMember& member : arrived) {
        // A later entry of the local player's name wins.
        if (SameBytes(member.name, localName))
            ownRank = member.rank;
    }
    // Must come after the own rank loop, because it moves the names out of the arrivals.
    AddSortedMembers(arrived);
    NotifyChange();
    return true;
}

void JoinedChannel::AddSortedMembers(std::vector<JoinedChannelMember>& arrived)
{
    const auto less = [](const JoinedChannelMember& a, const JoinedChannelMember& b) {
        return Before(a.normalisedName, b.normalisedName);
    };
    const size_t listed = members.size();
    // The member list is public, so its order is tested rather than assumed; merging into an
    // unsorted list would leave it unsorted.
    if (!std::is_sorted(members.begin(), members.end(), less)) {
        for (JoinedChannelMember& member : arrived)
            members.push_back(std::move(member));
        SortMembers(members.data(), members.data() + members.size());
        return;
    }
    // The listed members are in order already: only the arrivals are sorted, then both runs are
    // merged from the back into the grown list, each member moved once. An arrival goes after
    // listed members of an equal key.
    SortMembers(arrived.data(), arrived.data() + arrived.size());
    members.resize(listed + arrived.size());
    size_t from = listed;
    size_t next = arrived.size();
    size_t to = members.size();
    // Listed A, D with arrivals B, E: E goes to slot 3, D moves to 2, B goes to 1, and A is
    // already in place. While arrivals remain, the write position stays above the listed entries
    // not yet moved, so none is overwritten.
    while (next > 0) {
        if (from > 0 && less(arrived[next - 1], members[from - 1]))
            members[--to] = std::move(members[--from]);
        else
            members[--to] = std::move(arrived[--next]);
    }
}

bool JoinedChannel::ApplyMember(PacketBuffer& in, const String& localName)
{
    bool removed = false;
    JoinedChannelMember member = ReadJoinedMember(in, false, removed);
    if (in.HasError())
        return false;
    if (removed) {
        // Removing from an empty list is silent; with any member listed, the listener is called
        // even when nobody matches.
        if (members.empty())
            return true;
        auto it = std::find_if(members.begin(), members.end(), [&member](const JoinedChannelMember& m) {
            return m.world == member.world && SameBytes(m.name, member.name);
        });
        if (it != members.end())
            members.erase(it);
        NotifyChange();
        return true;
    }
    if (SameBytes(member.name, localName))
        ownRank = member.rank;
    if (member.name.IsEmpty())
        return true;
    bool matched = false;
    for (JoinedChannelMember& m : members) {
        if (SameBytes(m.name, member.name)) {
            // Copied, not moved, because further entries of the same name may need it too.
            m = member;
            matched = true;
        }
    }
    if (!matched)
        members.push_back(std::move(member));
    if (members.size() > 1)
        SortMembers(members.data(), members.data() + members.size());
    NotifyChange();
    return true;
}

bool ChatChannelSettings::Decode(ChatChannelSettings& record, PacketBuffer& in)
{
    const uint8_t version = in.ReadU8();
    if (in.HasError() || version < 1 || version > 6)
        return false;
    if (!FlagsValid(in.ReadU8()))
        return false;
    record.updateNumber = in.ReadU32();
    uint32_t valueB = in.ReadU32();
    // Older formats send the value less this offset.
    if (version <= 3 && valueB != 0)
        valueB += 16912800u;
    // The offset is added unsigned, so a large value wraps rather than overflowing. In version 3,
    // 100 becomes 16912900 and 0 stays 0.
    record.valueB = int32_t(valueB);
    const uint16_t memberCount = in.ReadU16();
    const uint8_t textCount = in.ReadU8();
    in.ReadString(record.name);
    record.valueC = version >= 4 ? int32_t(in.ReadU32()) : 0;
    record.flagD = in.ReadU8() == 1;
    record.rankE = in.ReadS8();
    record.rankF = in.ReadS8();
    record.rankG = in.ReadS8();
    record.flagH = in.ReadU8() == 1;
    if (memberCount != 0) {
        for (uint16_t i = 0; i < memberCount && !in.HasError(); ++i) {
            ChatChannelSettingsMember member;
            in.ReadCp1252String(member.name);
            member.rank = in.ReadS8();
            member.bits = version >= 2 ? int32_t(in.ReadU32()) : 0;
            member.value = version >= 5 ? in.ReadU16() : 0;
            // The version test comes first, so older formats do not consume a byte they never
            // carried.
            member.flag = version >= 6 && in.ReadU8() == 1;
            record.members.push_back(std::move(member));
        }
        record.SelectOwner();
    }
    for (uint8_t i = 0; i < textCount && !in.HasError(); ++i)
        in.ReadString(record.texts.emplace_back());
    // Versions 1 and 2 end after the texts and carry no variables.
    if (version <= 2)
        return !in.HasError();
    const uint16_t variableCount = in.ReadU16();
    for (uint16_t i = 0; i < variableCount && !in.HasError(); ++i) {
        const uint32_t key = in.ReadU32();
        // The low 30 bits are the id and the top 2 the kind of value: 0x40000005 is id 5 with kind
        // 1, a 64-bit number.
        const int32_t id = int32_t(key & 0x3FFFFFFF);
        switch (key >> 30) {
        case 0:
            record.variables.Store(id, MakeIntValue(int32_t(in.ReadU32())));
            break;
        case 1:
            record.variables.Store(id, MakeLongValue(int64_t(in.ReadU64())));
            break;
        case 2: {
            String text;
            in.ReadString(text);
            record.variables.Store(id, MakeStringValue(text));
            break;
        }
        default:
            // Kind 3 carries no value bytes, so the next key follows at once.
            record.variables.Store(id, TypedValue());
            break;
        }
    }
    return !in.HasError();
}

void ChatChannelSettings::SelectOwner()
{
    ownerIndex = -1;
    deputyIndex = -1;
    if (members.empty())
        return;
    // The comparison is strict, so the first of equal ranks stays highest. Ranks 100, 125, 125
    // give owner 1 and deputy 2; ranks 125, 125, 126 first give deputy 1, then deputy 0 once 126
    // outranks it.
    size_t highest = 0;
    for (size_t i = 1; i < members.size(); ++i) {
        if (members[i].rank > members[highest].rank) {
            // An outranked deputy comes before any deputy found after it.
            if (members[highest].rank == kDeputyRank)
                deputyIndex = int32_t(highest);
            highest = i;
        } else if (deputyIndex == -1 && members[i].rank == kDeputyRank) {
            deputyIndex = int32_t(i);
        }
    }
    ownerIndex = int32_t(highest);
    // Written after the loop, which has to compare the ranks as received.
    members[highest].rank = kOwnerRank;
}

void ChatChannelSettings::AppendMember(ChatChannelSettingsMember member)
{
    // The rank passed in is ignored.
    member.rank = ownerIndex == -1 ? kOwnerRank : 0;
    // Taken before the append, when the size is still the new member's index.
    if (ownerIndex == -1)
        ownerIndex = int32_t(members.size());
    members.push_back(std::move(member));
    nameIndex.clear();
}

bool ChatChannel::Decode(ChatChannel& record, PacketBuffer& in)
{
    const uint8_t flags = in.ReadU8();
    if (in.HasError() || !FlagsValid(flags))
        return false;
    // Bit 2 announces a version byte. Flags of 2 mean version 2 with no such byte, and flags of 6
    // mean the next byte is the version.
    const uint8_t version = (flags & 4) != 0 ? in.ReadU8() : 2;
    // A value the client does not keep.
    (void)in.ReadU64();
    record.id = in.ReadU64();
    in.ReadString(record.name);
    record.flag = in.ReadU8() == 1;
    record.rankValue1 = in.ReadS8();
    record.rankValue2 = in.ReadS8();
    const uint16_t count = in.ReadU16();
    for (uint16_t i = 0; i < count && !in.HasError(); ++i) {
        ChatChannelMember& member = record.members.emplace_back();
        in.ReadString(member.name);
        member.rank = in.ReadS8();
        member.world = in.ReadU16();
        // Below version 3 no flag byte is read and the flag is false.
        member.flag = version >= 3 && in.ReadU8() == 1;
    }
    return !in.HasError();
}

} // namespace hvn
