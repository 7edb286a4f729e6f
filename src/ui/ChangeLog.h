#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace hvn {

// What changed in the game, for the change hooks of interface components: six id rings, each a
// change counter with the ids of its last 64 changes, and eleven serial kinds, each stamped with
// the serial at which it last changed. The serial is the client tick counter, stored by the
// application once per game tick after the server messages ran.
//
// Main thread only.
class ChangeLog {
public:
    static constexpr int kIdRingCount = 6;
    static constexpr int kSerialKindCount = 11;
    static constexpr uint32_t kRingSize = 64;
    // What the rings and serial kinds record, by index. The interface pass raises hooks 21, 22,
    // 23, 18, 19 and 20 for rings 0 to 5, and hooks 24, 25, 26, 27, 28, 31, 30, 32, 33, 34 and 42
    // for serial kinds 0 to 10. Rings and kinds not named here are written by messages that do
    // not exist yet and are addressed by their index until they do.
    static constexpr int kClientVarRing = 3;     // ids of changed client variables
    static constexpr int kContainerRing = 4;     // ids of changed item containers
    static constexpr int kSkillRing = 5;         // numbers of skills whose experience arrived
    static constexpr int kChatSerial = 0;        // the chat log
    static constexpr int kFriendsSerial = 1;     // the friends and ignore lists
    static constexpr int kStatusValueSerial = 2; // the skill table's byte and word values, the countdown
    static constexpr int kJoinedChannelSerial = 3;       // the joined chat channel and its members
    static constexpr int kChatChannelSettingsSerial = 4; // the chat channel settings records
    static constexpr int kChatChannelSerial = 5; // the chat channel records and their deltas
    static constexpr int kServerSlotSerial = 6;  // the server slot table
    static constexpr int kGroupSerial = 7;       // the group record and its deltas
    static constexpr int kGroupMemberSerial = 8; // the group members' variables

    struct IdRing {
        uint32_t counter = 0;
        std::array<int32_t, kRingSize> ids {};
    };

    // Records a change of `id` in ring `ring` (0 to 5).
    void LogId(int ring, int32_t id)
    {
        IdRing& r = rings[size_t(ring)];
        r.ids[r.counter % kRingSize] = id;
        ++r.counter;
    }
    // Marks a whole ring as changed: watchers react without looking at ids.
    void InvalidateRing(int ring) { rings[size_t(ring)].counter += kRingSize + 1; }
    // Stamps serial kind `kind` (0 to 10) with the current serial.
    void StampSerial(int kind) { serials[size_t(kind)] = serial; }

    uint32_t serial = 0;
    std::array<IdRing, kIdRingCount> rings {};
    std::array<uint32_t, kSerialKindCount> serials {};
};

} // namespace hvn
