#pragma once

#include "core/String.h"
#include "scene/AppearanceBody.h"
#include "scene/CompletionTicketRegistry.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace hvn {

class PlayerCharacter;

// What a pending appearance reaches outside the player's character. Every member may be empty;
// a missing one skips what needs it. Main thread only.
struct PendingAppearanceServices {
    const AppearanceDefinitions* definitions = nullptr;
    CompletionTicketRegistry* tickets = nullptr;
    // The application's world kind is the special one, and the local player info's kind value.
    bool specialWorld = false;
    int32_t localKindValue = 0;
    // Whether the character is the local player's.
    std::function<bool(const PlayerCharacter& character)> isLocalPlayer;
    // The local player's name store, and the name remembered for a settings key (empty: none)
    // with its writer (which also refreshes the login manager's account record).
    std::function<void(const String& name)> setLocalPlayerName;
    String accountName;
    std::function<String(const String& key)> rememberedName;
    std::function<void(const String& key, const String& name)> rememberName;
    // The title text of a title id in title table 0 or 1; nothing when the table has no entry.
    std::function<std::optional<String>(int32_t table, int32_t id)> titleText;
    // Fades out the character's voices of a kind (13: its movement sounds).
    std::function<void(PlayerCharacter& character, int32_t kind)> fadeOutVoices;
};

// The fields of an appearance block. Layout: flags; title id (smart, flags bit 6); level; the
// appearance body; display name; A; then B, C, D by flags bit 2; the movement set flag and, when
// set, four 16-bit movement animations and a byte.
struct AppearanceBlockFields {
    int32_t flags = 0;
    int32_t titleId = -1;
    int32_t level = 0;
    String displayName;
    int32_t valueA = 0;
    int32_t valueB = 0;
    int32_t valueC = 0;
    int32_t valueD = -1;
    std::array<int32_t, 4> movementAnimations {-1, -1, -1, -1};
    int32_t movementByte = -1;
    std::shared_ptr<AppearanceBody> body;

    // Reads a whole block: false (the fields then mean nothing) for a block shorter than its
    // content or a body that does not decode. The body decoder sees only the block's bytes.
    [[nodiscard]] bool Read(const uint8_t* block, size_t size, const AppearanceDefinitions& definitions);
};

// A player's appearance block on its way to the character: decoded when it arrives, applied by
// the frame when its completion ticket allows. A block that does not decode whole applies
// nothing. Main thread only.
class PendingAppearance {
public:
    PendingAppearance(PlayerCharacter& character, const uint8_t* block, size_t size, bool synced, int32_t ticketGroup,
                      const PendingAppearanceServices& services);
    ~PendingAppearance();
    PendingAppearance(const PendingAppearance&) = delete;
    PendingAppearance& operator=(const PendingAppearance&) = delete;

    // Reads the block and applies its header fields to the character; false (nothing applied)
    // for a block shorter than its content or a body that does not decode.
    [[nodiscard]] bool Decode();

    AppearanceBlockFields fields;
    CompletionTicket ticket;
    uint8_t needsTicket = 0;
    uint8_t decoded = 0;
    uint8_t ready = 0;

private:
    PlayerCharacter& m_character;
    std::vector<uint8_t> m_block;
    const PendingAppearanceServices& m_services;
};

} // namespace hvn

namespace hvn {

// Gives a character a new pending appearance from a block (copied): a ticket of the group is taken
// when synced and a group is given; the previous pending appearance is destroyed; the block is
// decoded at once. A block that does not decode whole is dropped with nothing applied (false).
bool SetPendingAppearance(PlayerCharacter& character, const uint8_t* block, size_t size, bool synced,
                          int32_t ticketGroup, const PendingAppearanceServices& services);

} // namespace hvn
