// Message 31 as the server sends it every tick to a crowded area: 255 known characters walking
// a step each and 100 characters listed again with every block flag set, decoded and applied to
// the character table, against a plain loop that reads the same bits and sums the same bytes;
// then the heap allocations of one warmed-up message, decoding and applying separately.

#include "BenchRatio.h"

#include "core/Allocator.h"
#include "core/BitReader.h"
#include "core/PacketBuffer.h"
#include "handlers/CharacterUpdateMessage.h"
#include "handlers/EntityTables.h"
#include "login/LocalPlayerInfo.h"
#include "scene/NonPlayerCharacter.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace hvn;

std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The two bodies of tools/server_messages.py character-bench.
struct Messages {
    Messages()
    {
        const std::string command = "python3 '" + std::string(KILN_SOURCE_DIR) + "/tools/server_messages.py' character-bench";
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        std::string text;
        char chunk[4096];
        for (size_t n; pipe && (n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0;)
            text.append(chunk, n);
        const size_t newline = text.find('\n');
        if (newline == std::string::npos)
            return;
        first = FromHex(text.substr(0, newline));
        steady = FromHex(text.substr(newline + 1, text.find('\n', newline + 1) - newline - 1));
    }
    std::vector<uint8_t> first;
    std::vector<uint8_t> steady;
};

const Messages& Bodies()
{
    static const Messages messages;
    return messages;
}

struct World {
    World()
        : npcs(1025)
        , players(2048)
    {
        services.npcs = &npcs;
        services.players = &players;
        npcs.coordinateWidth = 5;
        local = NonPlayerCharacter::Create(5000);
        MovePoint at;
        at.level = 0;
        at.x = 50 * 512 + 256;
        at.z = 50 * 512 + 256;
        local->PlaceAt(at, true);
        info.entity = local;
        Send(Bodies().first);
    }
    bool Send(const std::vector<uint8_t>& body)
    {
        PacketBuffer in = PacketBuffer::View(body.data(), body.size());
        return npcs.HandleUpdateMessage(services, &info, {}, ++tick, in, int(body.size())) == HandlerStatus::Handled;
    }

    EntityHashTable npcs;
    EntityTable players;
    CharacterUpdateServices services;
    SharedPtr<NonPlayerCharacter> local;
    LocalPlayerInfo info;
    int32_t tick = 0;
};

void KilnUpdate(benchmark::State& state)
{
    World world;
    const std::vector<uint8_t>& body = Bodies().steady;
    for (auto _ : state) {
        if (!world.Send(body)) {
            state.SkipWithError("the message was refused");
            return;
        }
    }
}

// The same reads without a table: the known entries' bits, the arrivals' fields, then every
// byte of the blocks.
void ReferenceLoop(benchmark::State& state)
{
    const std::vector<uint8_t>& body = Bodies().steady;
    for (auto _ : state) {
        BitReader bits(body.data(), body.size());
        uint64_t sum = bits.ReadBits(8);
        for (int i = 0; i < 255; ++i)
            sum += bits.ReadBits(1) + bits.ReadBits(2) + bits.ReadBits(3) + bits.ReadBits(1);
        for (int i = 0; i < 100; ++i)
            sum += bits.ReadBits(16) + bits.ReadBits(5) + bits.ReadBits(15) + bits.ReadBits(5) + bits.ReadBits(1)
                   + bits.ReadBits(1) + bits.ReadBits(3) + bits.ReadBits(2);
        sum += bits.ReadBits(16);
        for (size_t at = bits.BytePosition(); at < body.size(); ++at)
            sum += body[at];
        benchmark::DoNotOptimize(sum);
    }
}

void ReportAllocations()
{
    World world;
    const std::vector<uint8_t>& body = Bodies().steady;
    if (body.empty()) {
        std::printf("no messages from tools/server_messages.py\n");
        return;
    }
    for (int i = 0; i < 20; ++i)
        (void)world.Send(body);
    const uint64_t before = SystemAllocator::AllocationCount();
    constexpr int kMessages = 50;
    for (int i = 0; i < kMessages; ++i)
        (void)world.Send(body);
    const uint64_t after = SystemAllocator::AllocationCount();
    std::printf("heap allocations per warmed-up message (255 walkers, 100 full blocks): %.1f\n",
                double(after - before) / kMessages);
    std::printf("characters %zu, known %zu\n", world.npcs.Size(), world.npcs.KnownCount());
}

} // namespace

int main(int argc, char** argv)
{
    ReportAllocations();
    hvn::bench::RegisterPair("CharacterUpdateMessage", KilnUpdate, ReferenceLoop);
    return hvn::bench::RunPairs(argc, argv);
}
