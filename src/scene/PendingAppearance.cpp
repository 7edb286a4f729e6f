/*
 * Decodes a player's appearance block and applies it to the character's server state.
 * SetPendingAppearance builds a PendingAppearance, whose constructor asks for a ticket if one is
 * needed, and then calls Decode. Decode first reads the whole block through
 * AppearanceBlockFields::Read and only then writes to the character, so a block that cannot be
 * read leaves the appearance, name and title as they were. The object stays with the character as
 * its pending appearance only when decoding succeeds.
 */
#include "scene/PendingAppearance.h"

#include "core/PacketBuffer.h"
#include "scene/PlayerCharacter.h"

#include <utility>

namespace hvn {

namespace {

constexpr int32_t kVoiceKindMovement = 13;
// Bits of the block's first byte. Decode also takes bit 0 as a flag and bits 3 to 5 as the size
// less one, so 0x10 there means size 3.
constexpr int32_t kFlagTitle = 0x40;
constexpr int32_t kFlagSecondTitleTable = 0x80;
constexpr int32_t kFlagWideB = 0x04;

} // namespace

bool AppearanceBlockFields::Read(const uint8_t* block, size_t size, const AppearanceDefinitions& definitions)
{
    PacketBuffer in = PacketBuffer::View(block, size);
    flags = in.ReadU8();
    titleId = (flags & kFlagTitle) != 0 ? int32_t(in.ReadSmart()) : -1;
    level = in.ReadU8();
    // Checked before start is used: size - start is unsigned and would wrap to a huge length if
    // start lay past the end.
    if (in.HasError())
        return false;
    body = std::make_shared<AppearanceBody>();
    const size_t start = in.Position();
    if (body->Decode(block + start, size - start, definitions) != AppearanceBody::Status::Ok)
        return false;
    // The body decoder worked on its own pointer, so this reader must be moved past the bytes it
    // consumed.
    in.Skip(body->consumed);
    in.ReadCp1252StringOpt(displayName);
    valueA = in.ReadU8();
    // The flag changes the layout: either a 16-bit B with no bytes for C and D, or no B and one
    // byte each for C and D. The highest number, 0xFFFF or 255, is stored as -1.
    if (flags & kFlagWideB) {
        const uint16_t b = in.ReadU16();
        valueB = b == 0xFFFF ? -1 : int32_t(b);
        valueC = valueA;
        valueD = -1;
    } else {
        valueB = 0;
        valueC = in.ReadU8();
        const uint8_t d = in.ReadU8();
        valueD = d == 255 ? -1 : int32_t(d);
    }
    if (in.ReadU8() != 0) {
        for (int32_t& id : movementAnimations) {
            const uint16_t v = in.ReadU16();
            id = v == 0xFFFF ? -1 : int32_t(v);
        }
        movementByte = in.ReadU8();
    } else {
        movementAnimations = {-1, -1, -1, -1};
        movementByte = -1;
    }
    return !in.HasError();
}

PendingAppearance::PendingAppearance(PlayerCharacter& character, const uint8_t* block, size_t size, bool synced,
                                     int32_t ticketGroup, const PendingAppearanceServices& services)
    : m_character(character)
    , m_block(block, block + size)
    , m_services(services)
{
    needsTicket = synced && ticketGroup != 0 ? 1 : 0;
    if (needsTicket != 0 && m_services.tickets != nullptr)
        (void)m_services.tickets->Acquire(ticket, ticketGroup);
}

PendingAppearance::~PendingAppearance()
{
    // Reset by hand so that this object's share of the body goes before the ticket; as a member it
    // would be destroyed only after Release had run.
    fields.body.reset();
    if (m_services.tickets != nullptr)
        m_services.tickets->Release(ticket);
}

bool PendingAppearance::Decode()
{
    if (m_services.definitions == nullptr || !fields.Read(m_block.data(), m_block.size(), *m_services.definitions))
        return false;
    if (m_services.specialWorld && m_services.localKindValue > 1)
        fields.level = 0;

    PlayerServerState& s = m_character.server;
    if (m_services.isLocalPlayer && m_services.isLocalPlayer(m_character)) {
        if (m_services.setLocalPlayerName)
            m_services.setLocalPlayerName(fields.displayName);
        String key = m_services.accountName;
        // The suffix keeps the name remembered for a special world apart from the one for other
        // worlds under the same account.
        if (!m_services.specialWorld)
            key.AppendCString("-");
        const String remembered = m_services.rememberedName ? m_services.rememberedName(key) : String();
        if (!(remembered == fields.displayName) && m_services.rememberName)
            m_services.rememberName(key, fields.displayName);
    }
    s.appearance = fields.body;
    s.appearanceFlag = uint8_t(fields.flags & 1);
    s.bodyValue = fields.body->bodyByte;
    s.level = fields.level;
    (void)m_character.SetSize(((fields.flags >> 3) & 7) + 1);
    // Cleared first, so a block without a title, or with one that has no text, does not keep the
    // previous title.
    s.title = String();
    s.titleNamePosition = -1;
    if (fields.titleId != -1 && m_services.titleText) {
        const int32_t table = (fields.flags & kFlagSecondTitleTable) != 0 ? 1 : 0;
        if (std::optional<String> text = m_services.titleText(table, fields.titleId)) {
            s.title = *text;
            const size_t at = s.title.Find("<name>");
            s.titleNamePosition = at == String::kNotFound ? -1 : int32_t(at);
        }
    }
    if (!(s.displayName == fields.displayName))
        s.displayName = fields.displayName;
    s.values = {fields.valueA, fields.valueB, fields.valueC, fields.valueD};
    // Must be taken before the new ids are stored, as the fade depends on whether the old set had
    // any.
    const bool hadMovement = s.movementAnimations != std::array<int32_t, 4> {-1, -1, -1, -1};
    s.movementAnimations = fields.movementAnimations;
    s.movementByte = fields.movementByte;
    if (hadMovement && m_services.fadeOutVoices)
        m_services.fadeOutVoices(m_character, kVoiceKindMovement);
    // The fourth id does not count: a set with only that one leaves hasMovementSet false.
    const std::array<int32_t, 4>& m = fields.movementAnimations;
    s.hasMovementSet = m[0] != -1 || m[1] != -1 || m[2] != -1;
    decoded = 1;
    return true;
}

} // namespace hvn

namespace hvn {

bool SetPendingAppearance(PlayerCharacter& character, const uint8_t* block, size_t size, bool synced,
                          int32_t ticketGroup, const PendingAppearanceServices& services)
{
    // Destroying the old object first releases its ticket before the new one asks for its own. If
    // decoding then fails, the character is left with no pending appearance.
    character.server.pending.reset();
    auto pending = std::make_unique<PendingAppearance>(character, block, size, synced, ticketGroup, services);
    if (!pending->Decode())
        return false;
    character.server.pending = std::move(pending);
    return true;
}

} // namespace hvn
