// The interface messages' cost. ComponentProperties1000: 1,000 colour messages (9) decoded by the
// handler into the component index and one sync of the index, which writes each colour into its
// component of a loaded interface, against decoding the same bytes and writing the colours
// straight into plain component records. ServerValues20000: one server
// value message (0) over 20,000 components of a loaded interface, against a plain loop that reads
// the same 24-bit values into an array.

#include "BenchRatio.h"

#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "handlers/ComponentPropertyMessages.h"
#include "handlers/HandlerContext.h"
#include "handlers/InterfaceValueMessages.h"
#include "net/ServerConnection.h"
#include "ui/ComponentChangeTarget.h"
#include "ui/DecodedInterface.h"
#include "ui/InterfaceRecordTable.h"
#include "ui/InterfaceStore.h"
#include "vars/ComponentIndex.h"

#include <cstdint>
#include <vector>

namespace {

constexpr int32_t kMessages = 1000;
constexpr int32_t kValues = 20000;
constexpr int32_t kInterface = 7;

// A host without components, for the server values, which do not go through the index.
class BareHost : public hvn::ComponentIndexHost {
public:
    hvn::ChangeableComponent* FindComponent(int32_t) override { return nullptr; }
    bool FindVariable(int32_t, hvn::VarRef&) override { return false; }
    hvn::VarDomain* SyncedVars() override { return nullptr; }
    void NoteVariableChanged(int32_t, int32_t) override {}
    void SetWorldTarget(const hvn::AnyCoord&, uint64_t, const hvn::AnyCoord&) override {}
    hvn::SharedPtr<hvn::ServerConnection> ActiveConnection() override { return {}; }
    uint64_t NowMilliseconds() const override { return 0; }
};

// The application's way to the components: the loaded interfaces of a store.
class StoreHost final : public BareHost {
public:
    explicit StoreHost(hvn::InterfaceStore& store) : m_store(store) {}
    hvn::ChangeableComponent* FindComponent(int32_t uid) override
    {
        return m_target.Bind(m_store, uid) ? &m_target : nullptr;
    }
    void ChangesApplied() override { m_target.Release(); }

private:
    hvn::InterfaceStore& m_store;
    hvn::ComponentChangeTarget m_target;
};

// One loaded interface of `count` components of one type.
void LoadComponents(hvn::InterfaceStore& store, int32_t count, uint8_t type)
{
    auto tree = hvn::MakeHeapShared<hvn::DecodedInterface>();
    tree->interfaceId = kInterface;
    for (int32_t i = 0; i < count; ++i) {
        hvn::ComponentPtr c = hvn::MakeRecordComponent(&store, type, 0);
        c->interfaceId = uint16_t(kInterface);
        c->componentIndex = uint16_t(i);
        tree->components.PushBack(hvn::ChildEntry {0, c});
    }
    store.Adopt(tree);
}

// Message 9's bodies: the uid as mixed bytes, the colour's low byte + 128, then its high byte.
std::vector<std::vector<uint8_t>> ColourBodies()
{
    std::vector<std::vector<uint8_t>> bodies;
    for (int32_t i = 0; i < kMessages; ++i) {
        const uint32_t uid = uint32_t(kInterface) << 16 | uint32_t(i);
        const uint32_t colour = uint32_t(i * 37) & 0x7fff;
        bodies.push_back({uint8_t(uid >> 8), uint8_t(uid), uint8_t(uid >> 24), uint8_t(uid >> 16),
                          uint8_t(colour + 128), uint8_t(colour >> 8)});
    }
    return bodies;
}

void KilnProperties(benchmark::State& state)
{
    const auto bodies = ColourBodies();
    hvn::InterfaceRecordTable records;
    hvn::InterfaceStore store(&records, hvn::MakeRecordComponent);
    // Texts: a colour change applies to the listed types, which rectangles are not.
    LoadComponents(store, kMessages, 4);
    StoreHost host(store);
    hvn::ComponentIndex index(host);
    hvn::HandlerContext context;
    context.componentIndex = &index;
    for (auto _ : state) {
        for (const auto& body : bodies) {
            hvn::PacketBuffer in = hvn::PacketBuffer::View(body.data(), body.size());
            benchmark::DoNotOptimize(hvn::HandleSetComponentColour(context, in, int(body.size()), nullptr));
        }
        index.ApplyDue();
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

void DirectProperties(benchmark::State& state)
{
    const auto bodies = ColourBodies();
    struct Record {
        int32_t uid = 0;
        uint32_t colour = 0;
    };
    std::vector<Record> components(kMessages);
    for (auto _ : state) {
        for (const auto& body : bodies) {
            hvn::PacketBuffer in = hvn::PacketBuffer::View(body.data(), body.size());
            const uint32_t uid = in.ReadU32Mixed();
            const uint32_t low = uint8_t(in.ReadU8() - 128);
            const uint32_t c = uint32_t(in.ReadU8()) << 8 | low;
            Record& record = components[uid & 0xffff];
            record.uid = int32_t(uid);
            record.colour = ((c >> 10) & 31) << 19 | ((c >> 5) & 31) << 11 | (c & 31) << 3;
        }
        benchmark::DoNotOptimize(components.data());
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

std::vector<uint8_t> ValuesBody()
{
    std::vector<uint8_t> body = {0, uint8_t(kInterface), 0, 0, uint8_t(kValues >> 8), uint8_t(kValues)};
    for (int32_t i = 0; i < kValues; ++i) {
        body.push_back(uint8_t(i >> 16));
        body.push_back(uint8_t(i >> 8));
        body.push_back(uint8_t(i));
    }
    return body;
}

void KilnValues(benchmark::State& state)
{
    const std::vector<uint8_t> body = ValuesBody();
    hvn::InterfaceRecordTable records;
    hvn::InterfaceStore store(&records, hvn::MakeRecordComponent);
    LoadComponents(store, kValues, 3);
    BareHost host;
    hvn::ComponentIndex index(host);
    hvn::HandlerContext context;
    context.componentIndex = &index;
    context.interfaceStore = &store;
    for (auto _ : state) {
        hvn::PacketBuffer in = hvn::PacketBuffer::View(body.data(), body.size());
        benchmark::DoNotOptimize(hvn::HandleSetComponentServerValues(context, in, int(body.size()), nullptr));
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

void PlainValues(benchmark::State& state)
{
    const std::vector<uint8_t> body = ValuesBody();
    std::vector<int32_t> values(kValues);
    for (auto _ : state) {
        const uint8_t* p = body.data() + 6;
        for (int32_t i = 0; i < kValues; ++i, p += 3)
            values[size_t(i)] = int32_t(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("ComponentProperties1000", KilnProperties, DirectProperties);
    hvn::bench::RegisterPair("ServerValues20000", KilnValues, PlainValues);
    return hvn::bench::RunPairs(argc, argv);
}
