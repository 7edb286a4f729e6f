// Message 36 as the server sends it every tick to a crowded area: 2,047 known players, 255 of
// them in the local area stepping a tile each and the other 1,792 skipped in one run, decoded and
// applied to the player table, against a plain loop that reads the same bits; then the heap
// allocations of one warmed-up message.

#include "BenchRatio.h"

#include "core/Allocator.h"
#include "core/BitReader.h"
#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "handlers/EntityTables.h"
#include "handlers/PlayerListUpdate.h"
#include "login/LocalPlayerInfo.h"
#include "scene/PlayerCharacter.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace hvn;

constexpr int32_t kKnown = 2047;
constexpr int32_t kMovers = 255;

std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The three bodies of tools/server_messages.py player-bench: the entry, then east and west.
struct PlayerBodies {
    PlayerBodies()
    {
        const std::string command = "python3 '" + std::string(KILN_SOURCE_DIR) + "/tools/server_messages.py' player-bench";
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        std::string text;
        char chunk[4096];
        for (size_t n; pipe && (n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0;)
            text.append(chunk, n);
        size_t at = 0;
        for (std::vector<uint8_t>* body : {&enter, &east, &west}) {
            const size_t newline = text.find('\n', at);
            if (newline == std::string::npos)
                return;
            *body = FromHex(text.substr(at, newline - at));
            at = newline + 1;
        }
    }
    std::vector<uint8_t> enter;
    std::vector<uint8_t> east;
    std::vector<uint8_t> west;
};

const PlayerBodies& Bodies()
{
    static const PlayerBodies bodies;
    return bodies;
}

class BenchHighlight final : public HighlightContext {
public:
    const LocalPlayerInfo* LocalInfo() const override { return nullptr; }
    const PlayerHighlight* LocalPlayer() const override { return nullptr; }
    int32_t MarkedPlayerOption() const override { return -1; }
    const HighlightStyleTable& Styles() const override { return styles; }
    bool HasScene() const override { return false; }
    int32_t SceneHighlightMode() const override { return 0; }
    HighlightStyleTable styles;
};

struct Crowd {
    Crowd()
    {
        services.makeCharacter = [this](int32_t index, int32_t level) -> SharedPtr<Character> {
            SharedPtr<PlayerCharacter> player = MakeHeapShared<PlayerCharacter>(index, highlight);
            player->SetLevel(level);
            return player;
        };
        local.playerIndex = 1;
        for (int32_t i = 1; i <= kKnown; ++i)
            (void)players.MakeSlot(i);
        players.RebuildLists();
        entered = Send(Bodies().enter);
    }
    bool Send(const std::vector<uint8_t>& body)
    {
        PacketBuffer in = PacketBuffer::View(body.data(), body.size());
        return HandlePlayerListUpdate(players, services, &local, ++tick, in, int(body.size())) == HandlerStatus::Handled;
    }
    // East and west in turn: the table comes back to where it was every two messages.
    bool SendNext() { return Send((++sent & 1) != 0 ? Bodies().east : Bodies().west); }

    BenchHighlight highlight;
    EntityTable players;
    PlayerTableServices services;
    LocalPlayerInfo local;
    int32_t tick = 0;
    uint32_t sent = 0;
    bool entered = false;
};

void KilnPlayerList(benchmark::State& state)
{
    Crowd crowd;
    if (!crowd.entered || crowd.players.LocalList().size() != size_t(kMovers)) {
        state.SkipWithError("the players did not enter");
        return;
    }
    for (auto _ : state) {
        if (!crowd.SendNext()) {
            state.SkipWithError("the message was refused");
            return;
        }
    }
}

// The same bits without a table: each mover's present, queued, kind, direction and run bits,
// then the skip run over the players outside (bit, width, 11-bit count) after the byte boundary
// that ends the first pass.
void ReferencePlayerBits(benchmark::State& state)
{
    const std::vector<uint8_t>& east = Bodies().east;
    const std::vector<uint8_t>& west = Bodies().west;
    uint32_t sent = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& body = (++sent & 1) != 0 ? east : west;
        BitReader bits(body.data(), body.size());
        uint64_t sum = 0;
        for (int32_t i = 0; i < kMovers; ++i)
            sum += bits.ReadBits(1) + bits.ReadBits(1) + bits.ReadBits(2) + bits.ReadBits(3) + bits.ReadBits(1);
        BitReader skip(body.data(), body.size(), uint64_t(bits.BytePosition()) * 8);
        sum += skip.ReadBits(1) + skip.ReadBits(2) + skip.ReadBits(11);
        benchmark::DoNotOptimize(sum);
    }
}

void ReportPlayerAllocations()
{
    if (Bodies().west.empty()) {
        std::printf("no messages from tools/server_messages.py\n");
        return;
    }
    Crowd crowd;
    for (int i = 0; i < 20; ++i)
        (void)crowd.SendNext();
    const uint64_t before = SystemAllocator::AllocationCount();
    constexpr int kMessages = 50;
    int refused = 0;
    for (int i = 0; i < kMessages; ++i)
        refused += crowd.SendNext() ? 0 : 1;
    const uint64_t after = SystemAllocator::AllocationCount();
    std::printf("heap allocations per warmed-up message (%d known, %d stepping): %.1f, refused %d\n", kKnown, kMovers,
                double(after - before) / kMessages, refused);
    std::printf("players in the local area %zu, outside %zu\n", crowd.players.LocalList().size(),
                crowd.players.ExternalList().size());
}

} // namespace

int main(int argc, char** argv)
{
    ReportPlayerAllocations();
    hvn::bench::RegisterPair("PlayerListUpdate", KilnPlayerList, ReferencePlayerBits);
    return hvn::bench::RunPairs(argc, argv);
}
