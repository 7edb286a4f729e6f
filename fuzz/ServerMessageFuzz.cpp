// Dispatches server messages through the bound handler table over an application's worth of
// stores. The input is a run of records {opcode: byte, length: u16 BE, body}; a record cut short
// ends the run. A handler may answer only Handled, NotReady or Error, and an Error must leave
// every store as it was. The interface messages reach a loaded root interface with a
// sub-interface parent and the components of interface 7.
#include "handlers/InterfaceFixture.h" // tests/handlers

#include "core/HeapShared.h"
#include "definitions/DualSourceCache.h"
#include "handlers/CharacterUpdateMessage.h"
#include "handlers/ChatLog.h"
#include "handlers/EntityTables.h"
#include "handlers/PlayerListUpdate.h"
#include "login/PlayerHighlight.h"
#include "net/HuffmanCodec.h"
#include "net/IsaacCipher.h"
#include "net/WorldEndpointList.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/PlayerCharacter.h"
#include "scene/PlacementChangeQueue.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace hvn;

namespace {

// The chat code of the message encoders' fixtures: 2 bits for the space, 6 for the lower-case
// letters, 10 for every other byte.
class FixtureCodeTable : public HuffmanTableSource {
public:
    bool FetchTable(Vector<uint8_t>& lengths) override
    {
        for (int c = 0; c < 256; ++c)
            lengths.PushBack(c == ' ' ? 2 : c >= 'a' && c <= 'z' ? 6 : 10);
        return true;
    }
};

// The friends and ignore lists and the chat log's newest id: what the social messages change.
std::string SocialSnapshot(const HandlerContext& context, const ChatLog& log)
{
    std::string out = std::to_string(log.NewestId()) + " " + std::to_string(context.socialLists.friendsState);
    for (const FriendEntry& f : context.socialLists.friends)
        out += std::string(" f") + f.name.CStr() + "/" + f.previousName.CStr() + "/" + std::to_string(f.world);
    for (const IgnoreEntry& i : context.socialLists.ignores)
        out += std::string(" i") + i.name.CStr() + "/" + i.previousName.CStr() + "/" + i.thirdText.CStr();
    return out + " " + std::to_string(context.socialLists.statusChanges.size());
}

// The placement changes waiting for the world update, as mode/object/shape@level,x,z.
std::string PlacementSnapshot(const PlacementChangeQueue& queue)
{
    std::string out;
    for (const SharedPtr<PlacementRecord>& r : queue.pending)
        out += " " + std::to_string(r->mode) + "/" + std::to_string(r->objectId) + "/" + std::to_string(r->placement.shape)
               + "@" + std::to_string(r->position.level) + "," + std::to_string(r->position.tileX) + ","
               + std::to_string(r->position.tileZ);
    return out;
}

class NoHighlight final : public HighlightContext {
public:
    const LocalPlayerInfo* LocalInfo() const override { return nullptr; }
    const PlayerHighlight* LocalPlayer() const override { return nullptr; }
    int32_t MarkedPlayerOption() const override { return -1; }
    const HighlightStyleTable& Styles() const override { return styles; }
    bool HasScene() const override { return false; }
    int32_t SceneHighlightMode() const override { return 0; }
    HighlightStyleTable styles;
};

// The player table: the lists, then each known slot's place, skip flags and character.
std::string PlayerSnapshot(const EntityTable& players)
{
    std::string out = " players";
    for (int32_t i : players.LocalList())
        out += " l" + std::to_string(i);
    for (int32_t i : players.ExternalList())
        out += " e" + std::to_string(i);
    for (int32_t i = 1; i < int32_t(players.Capacity()); ++i) {
        const PlayerSlot* s = players.SlotRecord(i);
        if (s == nullptr)
            continue;
        out += " " + std::to_string(i) + ":" + std::to_string(s->level) + "," + std::to_string(s->squareX) + ","
               + std::to_string(s->squareZ) + "," + std::to_string(s->skippedThis) + std::to_string(s->skippedLast)
               + (s->character ? "c" : "-");
    }
    return out;
}

// The characters of the character table: the known list, then each character's index, seen
// value, definition and where it ends up.
std::string CharacterSnapshot(const EntityHashTable& npcs)
{
    std::string out = " known";
    for (size_t i = 0; i < npcs.KnownCount(); ++i)
        out += " " + std::to_string(npcs.Known(i));
    npcs.ForEach([&out](int32_t key, const CharacterRef& c) {
        MovePoint end;
        c->GetQueuedEndPosition(end);
        const auto& npc = static_cast<const NonPlayerCharacter&>(*c);
        out += " " + std::to_string(key) + "/" + std::to_string(npc.server.seenInUpdate) + "/"
               + std::to_string(npc.DefinitionId()) + "/" + std::to_string(end.x) + "," + std::to_string(end.z);
    });
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kiln_test::InterfaceFixture fixture;
    fixture.LoadRoot();
    fixture.context.keyedCharacters.Set(-2, nullptr);
    fixture.context.keyedCharacters.Set(-257, nullptr);
    // Variables of every kind the variable messages reach, a bit field and a container size, so
    // that their decoders get past the definition lookup.
    fixture.definitions.AddVariable(0, 5);
    fixture.definitions.AddVariable(2, 5);
    fixture.definitions.AddVariable(2, 7, VarKind::String);
    fixture.definitions.AddVariable(6, 9);
    fixture.definitions.AddVariable(6, 10, VarKind::String);
    fixture.definitions.AddVariable(6, 11, VarKind::Long);
    fixture.definitions.AddBits(3, 0, 40, 3, 5);
    fixture.definitions.sizes[93] = 28;
    // The world list's parts are collected and decoded; addresses are never opened.
    EndpointParams params;
    WorldEndpointList endpoints(params, MakeHeapShared<WorldEndpoint>(&params, 1, WorldEndpoint::GameWorld, "w1", 1, 2),
                                SharedPtr<WorldEndpoint>(), SharedPtr<WorldEndpoint>());
    fixture.context.worldEndpoints = &endpoints;
    fixture.context.openUrl = [](const String&) {};
    FixtureCodeTable codeTable;
    HuffmanCodec codec(&codeTable);
    ChatLog log([] { return 0; }, [] { return int64_t(0); });
    fixture.context.chatCodec = &codec;
    fixture.context.chatLog = &log;
    // Quick-chat phrase 5 reads one two-byte value; phrase 6 reads none.
    DualSourceCache::Source phraseFiles(2);
    phraseFiles[1].resize(7);
    const uint8_t withValue[] = { 1, 'l', 'v', 'l', ' ', '<', 0, 3, 1, 0, 7, 0, 0, 0 };
    const uint8_t plain[] = { 1, 'h', 'i', 0, 0 };
    phraseFiles[1][5].AssignRange(withValue, withValue + sizeof withValue);
    phraseFiles[1][6].AssignRange(plain, plain + sizeof plain);
    const DualSourceCache::Source noFiles;
    const ValueKind twoBytes { 2, 1 };
    DualSourceCache phrases(phraseFiles, noFiles, [&twoBytes](int32_t kind) { return kind == 7 ? &twoBytes : nullptr; });
    fixture.context.phrases = [&phrases] { return &phrases; };
    // The placed-object messages queue here; the queue is drained now and then as the world
    // update would.
    PlacementChangeQueue placements(nullptr);
    fixture.context.placements = &placements;
    // The world's characters, placed around a local player on tile (10, 20).
    NoHighlight highlight;
    EntityHashTable npcs(64);
    EntityTable playerTable(2048);
    CharacterUpdateServices characters;
    characters.npcs = &npcs;
    characters.players = &playerTable;
    fixture.context.characters = &characters;
    // Players 1..40 known, outside the local area, as after a login; player 1 is the local one.
    PlayerTableServices playerServices;
    playerServices.makeCharacter = [&highlight](int32_t index, int32_t) -> SharedPtr<Character> {
        return MakeHeapShared<PlayerCharacter>(index, highlight);
    };
    fixture.context.playerServices = &playerServices;
    for (int32_t i = 1; i <= 40; ++i)
        (void)playerTable.MakeSlot(i);
    playerTable.RebuildLists();
    SharedPtr<NonPlayerCharacter> local = NonPlayerCharacter::Create(4000);
    MovePoint standing;
    standing.level = 0;
    standing.x = 10 * 512 + 256;
    standing.z = 20 * 512 + 256;
    local->PlaceAt(standing, true);
    if (fixture.players.player)
        fixture.players.player->entity = local;
    size_t at = 0;
    while (size - at >= 3) {
        const int opcode = data[at] % ServerProtTable::kCount;
        const size_t length = size_t(data[at + 1]) << 8 | data[at + 2];
        at += 3;
        if (length > size - at)
            break;
        const ServerProtEntry* entry = fixture.table.Find(opcode);
        if (entry->handler) {
            if (placements.pending.size() > 64)
                placements.pending.clear();
            const std::string before = fixture.InterfaceSnapshot() + SocialSnapshot(fixture.context, log)
                                       + PlacementSnapshot(placements) + CharacterSnapshot(npcs)
                                       + PlayerSnapshot(playerTable);
            PacketBuffer body = PacketBuffer::View(data + at, length);
            // The enciphered address messages read the incoming stream; a fresh one per record
            // lets a seed's addresses decipher wherever the record stands in the input.
            IsaacCipher incoming(IsaacSeed {{0x1234, 0x5678, 0x9ABC, 0xDEF0}});
            const HandlerStatus status = entry->handler(body, int(length), &incoming);
            if (status == HandlerStatus::Unused)
                abort();
            // A zone batch keeps the sub-messages that ran before its bad one.
            if (status == HandlerStatus::Error && opcode != 6
                && fixture.InterfaceSnapshot() + SocialSnapshot(fixture.context, log) + PlacementSnapshot(placements)
                           + CharacterSnapshot(npcs) + PlayerSnapshot(playerTable)
                       != before)
                abort();
        }
        at += length;
    }
    fixture.context.characters = nullptr;
    fixture.context.playerServices = nullptr;
    if (fixture.players.player)
        fixture.players.player->entity = {};
    return 0;
}
