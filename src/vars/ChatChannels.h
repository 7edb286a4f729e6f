#pragma once

#include "core/SharedPtr.h"
#include "core/String.h"
#include "vars/VarDomain.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace hvn {

class PacketBuffer;

// One entry of a case-folded name index that client scripts build to look names up in order.
struct TextIndexEntry {
    String text;
    int32_t index = 0;
};

// Sorts ascending by the text bytes (unsigned, a shorter text before the longer one it begins);
// entries with equal texts keep no defined order. Any thread.
void SortTextIndex(TextIndexEntry* first, TextIndexEntry* last);

// One member of the joined chat channel.
struct JoinedChannelMember {
    String name;
    // The name in the compared form (length mode 1); the sort key.
    String normalisedName;
    int32_t world = 0;
    int32_t rank = 0;
    String worldName;
};

// The chat channel the local player has joined, with its members sorted by normalised name.
// Names are matched exactly (same bytes) here, never by the folded comparison. Main thread only.
class JoinedChannel {
public:
    // The rank that a member update uses to remove the member.
    static constexpr int32_t kRemovedRank = -128;

    // Empty when no channel is joined.
    String channelName;
    String ownerName;
    int32_t ownRank = -1;
    int32_t channelRank = -1;
    std::vector<JoinedChannelMember> members;
    // Called after a change of the member list; may be empty.
    std::function<void()> changeListener;
    // The notices of the channel requests that scripts make, each with a notice code and a text:
    // about joining, and about a member looked for. Either may be empty (the notice is dropped).
    using Notice = std::function<void(int32_t code, const String& text)>;
    Notice joinNotice;
    Notice userNotice;

    // Back to no channel: names empty, no members, both ranks -1; the listener is not called.
    void Leave();

    // The whole channel (a non-empty body): owner, channel name and rank, then members appended
    // to those already listed and the list sorted again; a member count of 255 carries no list
    // and leaves the members alone. The local player's own entry sets the own rank. The body is
    // read whole before anything changes: false, with nothing changed, when it ends early.
    [[nodiscard]] bool ApplyChannel(PacketBuffer& in, const String& localName);
    // One member added, updated (every entry of the same name replaced) or removed (by name and
    // world). False, with nothing changed, when the body ends early.
    [[nodiscard]] bool ApplyMember(PacketBuffer& in, const String& localName);

    static void SortMembers(JoinedChannelMember* first, JoinedChannelMember* last);

private:
    // Appends the arrivals (left moved-from) and puts the list in order: a sorted list takes
    // them by a merge, any other list is sorted whole.
    void AddSortedMembers(std::vector<JoinedChannelMember>& arrived);
    void NotifyChange() const
    {
        if (changeListener)
            changeListener();
    }
};

// A member of a channel settings record; rank 126 marks the owner and 125 the deputy.
struct ChatChannelSettingsMember {
    String name;
    int32_t rank = 0;
    int32_t bits = 0;
    int32_t value = 0;
    bool flag = false;
};

// The variables of a settings record as client scripts read them: a domain that the scripts
// cannot write (their writes do nothing); only the record's decoder and deltas store values.
class ChatChannelVariables final : public VarDomain {
public:
    void SetValue(const VarRef&, const TypedValue&) override {}
    void SetBits(const VarBitRef&, int32_t, bool& ok) override { ok = false; }
    void Store(int32_t id, const TypedValue& value) { StoreValue(id, value); }
    [[nodiscard]] const TypedValue* Stored(int32_t id) const { return Find(id); }
};

// The settings record of one chat channel: identity, settings values, ranked members, texts and
// variables. Replaced whole by its message and changed in place by numbered deltas. Main thread
// only.
class ChatChannelSettings {
public:
    static constexpr int32_t kOwnerRank = 126;
    static constexpr int32_t kDeputyRank = 125;

    // The number of the next delta this record takes.
    uint64_t updateNumber = 0;
    String name;
    int32_t valueB = 0;
    int32_t valueC = 0;
    bool flagD = false;
    int32_t rankE = 0;
    int32_t rankF = 0;
    int32_t rankG = 0;
    bool flagH = false;
    std::vector<ChatChannelSettingsMember> members;
    // Built from the member names by client scripts; emptied by every member change.
    std::vector<TextIndexEntry> nameIndex;
    int32_t ownerIndex = -1;
    int32_t deputyIndex = -1;
    std::vector<String> texts;
    ChatChannelVariables variables;

    // Fills a fresh record from the body after the selector (format versions 1 to 6). False for
    // another version, flag bits other than bit 1 set and bit 0 clear, or a body that ends early.
    [[nodiscard]] static bool Decode(ChatChannelSettings& record, PacketBuffer& in);

    // The owner becomes the first member of the highest rank, and its rank 126; the deputy the
    // first other member whose rank was 125, or -1.
    void SelectOwner();
    // Appends a member: with no owner yet it becomes the owner at rank 126, else it joins at 0.
    void AppendMember(ChatChannelSettingsMember member);

    // The stored value of the variable, or its type's default.
    [[nodiscard]] TypedValue GetValue(const VarRef& variable) { return variables.GetValue(variable); }
    [[nodiscard]] int32_t GetBits(const VarBitRef& bits) { return variables.GetBits(bits); }
};

// A member of a chat channel record.
struct ChatChannelMember {
    int32_t rank = 0;
    int32_t world = 0;
    uint64_t value = 0;
    String name;
    bool flag = false;
};

// A chat channel record: its members with rank and world, an id that numbers its deltas, a name,
// a flag and two rank values. Main thread only.
class ChatChannel {
public:
    std::vector<ChatChannelMember> members;
    // Built by client scripts; emptied when the member list changes.
    std::vector<TextIndexEntry> nameIndex;
    uint64_t id = 0;
    String name;
    bool flag = false;
    int32_t rankValue2 = 0;
    int32_t rankValue1 = 0;

    // Fills a fresh record from the body after the selector. False for flag bits other than bit
    // 1 set and bit 0 clear, or a body that ends early.
    [[nodiscard]] static bool Decode(ChatChannel& record, PacketBuffer& in);
};

// The four shared chat channel records of the application, each possibly empty: the settings
// of the own and the other channel, and the channel records of the own and the other channel.
// A selector byte of 1 picks the own channel's slot, any other value the other's. Readers keep
// a record alive while they hold it. Main thread only.
class ChatChannelSlots {
public:
    [[nodiscard]] SharedPtr<ChatChannelSettings>& Settings(uint8_t selector)
    {
        return settings[selector == 1 ? 0 : 1];
    }
    [[nodiscard]] SharedPtr<ChatChannel>& Channel(uint8_t selector) { return channels[selector == 1 ? 0 : 1]; }
    void Clear()
    {
        for (auto& slot : settings)
            slot = nullptr;
        for (auto& slot : channels)
            slot = nullptr;
    }

    SharedPtr<ChatChannelSettings> settings[2];
    SharedPtr<ChatChannel> channels[2];
};

} // namespace hvn
