// Interfaces: decoding a 1,000-component interface written by tools/ui_content.py beside a plain
// loop reading the same fields into a flat struct array (target: at most 3x); a dynamic child
// among 10,000 found through its container beside std::map::find; HookTable::Find for an absent
// hook beside a present one.

#include "BenchRatio.h"

#include "archive/DataBlock.h"
#include "core/PacketBuffer.h"
#include "ui/ComponentHooks.h"
#include "ui/ComponentWithScroll.h"
#include "ui/DecodedInterface.h"
#include "ui/InterfaceStore.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace hvn;

// Times three parts of the interface code: decoding component records, finding a dynamic child and
// finding a hook. BenchRecords() runs the content script once and keeps its output, and Split()
// cuts that into one block per record for both decoding benchmarks. The child benchmarks share
// their ids and their order of visits, and the hook benchmarks share one ComponentHooks block.
// Setup stays outside the timed loops. FlatLoop hard-codes the script's record layout, so the two
// must change together.
std::vector<uint8_t> BenchRecords()
{
    static const std::vector<uint8_t> bytes = [] {
        // The process id keeps two runs at the same time from writing the same file.
        std::string out = "/tmp/kiln-interface-bench-" + std::to_string(getpid()) + ".bin";
        std::string command = "python3 " + std::string(KILN_SOURCE_DIR) + "/tools/ui_content.py bench " + out;
        // Without the records there is nothing to decode, so a failed script ends the whole
        // program.
        if (std::system(command.c_str()) != 0)
            std::abort();
        std::ifstream in(out, std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::remove(out.c_str());
        return data;
    }();
    return bytes;
}

// Cuts a stream of records, each led by a two-byte length with the high byte first: bytes 1 and 44
// mean 300, so the next record starts 302 bytes on. A single leftover byte ends the loop.
InterfaceRecordTable::RecordList Split(const std::vector<uint8_t>& bytes)
{
    InterfaceRecordTable::RecordList records;
    for (size_t at = 0; at + 2 <= bytes.size();) {
        const size_t length = size_t(bytes[at]) << 8 | bytes[at + 1];
        records.push_back(MakeSharedBlock(std::span<const uint8_t>(bytes.data() + at + 2, length)));
        at += 2 + length;
    }
    return records;
}

void DecodeInterface(benchmark::State& state)
{
    const InterfaceRecordTable::RecordList records = Split(BenchRecords());
    for (auto _ : state) {
        // Declared inside the loop, so building and destroying the component tree is part of the
        // time.
        DecodedInterface decoded;
        InterfaceStore::DecodeInterface(decoded, nullptr, 1, 0, records, MakeRecordComponent);
        benchmark::DoNotOptimize(decoded.roots.Size());
    }
}

// The fields of the benchmark's records in one flat array, read by a loop that knows the layout.
struct FlatRecord {
    int32_t x, y, width, height;
    uint8_t modes[4];
    uint16_t parent;
    uint8_t flags;
    uint32_t colour;
    uint8_t filled, alpha;
    int32_t skin;
    uint32_t settings;
    String name, opBase, option, second, verb;
    uint16_t hover;
    int32_t paramKey, paramValue;
    int32_t script;
};

void FlatLoop(benchmark::State& state)
{
    const InterfaceRecordTable::RecordList records = Split(BenchRecords());
    // Outlives the timed loop, so later passes overwrite the same records.
    std::vector<FlatRecord> flat(records.size());
    for (auto _ : state) {
        for (size_t i = 0; i < records.size(); ++i) {
            PacketBuffer b = PacketBuffer::View(records[i]->Data(), records[i]->Size());
            FlatRecord& r = flat[i];
            // Reads whose result is dropped still move the position; leaving one out would shift
            // every field after it.
            b.ReadU8();
            b.ReadU8();
            b.ReadCString(r.name);
            b.ReadU16();
            r.x = b.ReadS16();
            r.y = b.ReadS16();
            r.width = b.ReadU16();
            r.height = b.ReadU16();
            for (uint8_t& m : r.modes)
                m = b.ReadU8();
            r.parent = b.ReadU16();
            r.flags = b.ReadU8();
            r.colour = b.ReadU32();
            r.filled = b.ReadU8();
            // Stored inverted: a byte of 0 becomes 255.
            r.alpha = uint8_t(~b.ReadU8());
            r.skin = b.ReadInt32BE();
            r.settings = b.ReadU32();
            b.ReadU8();
            b.ReadCString(r.opBase);
            b.ReadU8();
            b.ReadCString(r.option);
            b.ReadCString(r.second);
            b.Skip(3);
            b.ReadCString(r.verb);
            r.hover = b.ReadU16();
            b.ReadU8();
            r.paramKey = int32_t(b.ReadU24());
            r.paramValue = b.ReadInt32BE();
            b.ReadU8();
            // 24 hook counts; hook 1 (the 14th) has one item.
            for (int h = 0; h < 24; ++h) {
                // An empty hook is just its zero count byte. A nonzero count is followed here by
                // one type byte and a four-byte value, which fits a single item only, so the 24
                // hooks take 23 + 6 = 29 bytes.
                if (b.ReadU8() != 0) {
                    b.ReadU8();
                    r.script = b.ReadInt32BE();
                }
            }
            b.Skip(5);
            // Keeps the reads from being optimised away; the error state itself is not acted on.
            benchmark::DoNotOptimize(b.HasError());
        }
        benchmark::DoNotOptimize(flat.data());
    }
}

constexpr int32_t kChildren = 10000;

void DynamicChildLookup(benchmark::State& state)
{
    ComponentPtr root = MakeRecordComponent(nullptr, 0, 0);
    root->interfaceId = 1;
    root->componentIndex = 0;
    ComponentPtr inner = MakeRecordComponent(nullptr, 0, 0);
    // Child ids go up to 9,999 * 6 = 59,994, so 63000 cannot clash with any of them.
    Component::SetDynamicParent(*inner, root, 63000);
    (void)ComponentRef::IsContainer(root)->AddDynamicChild(inner);
    // Half the children directly under the root, half one level deeper (found through the index).
    for (int32_t id = 0; id < kChildren; ++id) {
        // Even numbers go under root and odd ones under inner, so ids 0, 12, 24 are direct
        // children and 6, 18, 30 sit one level deeper.
        ComponentPtr parent = id % 2 == 0 ? root : inner;
        ComponentPtr child = MakeRecordComponent(nullptr, 3, 0);
        Component::SetDynamicParent(*child, parent, id * 6);
        (void)ComponentRef::IsContainer(parent)->AddDynamicChild(child);
    }
    ComponentWithScroll& container = *ComponentRef::IsContainer(root);
    int32_t id = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(container.GetDynamicChild(id).Get());
        // Jumps 7,919 children at a time, wrapping at 60,000: 0, 47514, 35028 and so on. Since
        // 7,919 shares no factor with 10,000, each child is visited once before any repeats. Both
        // id and step are below 60,000, so one subtraction is enough to wrap.
        id = id + 6 * 7919 < kChildren * 6 ? id + 6 * 7919 : id + 6 * 7919 - kChildren * 6;
    }
}

void MapLookup(benchmark::State& state)
{
    std::map<int32_t, ComponentPtr> children;
    // The same ids as in DynamicChildLookup, so the same walk finds an entry at every step.
    for (int32_t id = 0; id < kChildren; ++id)
        children.emplace(id * 6, MakeRecordComponent(nullptr, 3, 0));
    int32_t id = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(children.find(id));
        id = id + 6 * 7919 < kChildren * 6 ? id + 6 * 7919 : id + 6 * 7919 - kChildren * 6;
    }
}

ComponentHooks& SampleHooks()
{
    static ComponentHooks hooks = [] {
        ComponentHooks block;
        ComponentHook hook;
        hook.scriptId = 10;
        // HookMiss and HookHit depend on this list: 3 and 20 must stay out of it, and 5 and 36
        // must stay in.
        for (uint8_t type : { 0, 1, 2, 5, 9, 16, 36, 44, 45, 50 })
            block.Set(type, hook);
        return block;
    }();
    return hooks;
}

void HookMiss(benchmark::State& state)
{
    const ComponentHooks& hooks = SampleHooks();
    uint8_t type = 3;
    for (auto _ : state) {
        benchmark::DoNotOptimize(hooks.Find(type));
        // Both absent types lie between present ones rather than past either end. Alternating them
        // changes the argument on each pass, so one result cannot be reused for the whole loop.
        type = type == 3 ? 20 : 3;
    }
}

void HookHit(benchmark::State& state)
{
    const ComponentHooks& hooks = SampleHooks();
    uint8_t type = 36;
    for (auto _ : state) {
        benchmark::DoNotOptimize(hooks.Find(type));
        type = type == 36 ? 5 : 36;
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("Decode1000Components", DecodeInterface, FlatLoop);
    hvn::bench::RegisterPair("DynamicChildAmong10k", DynamicChildLookup, MapLookup);
    // This pair has no outside reference: the second benchmark is the same Find call on hooks that
    // are present.
    hvn::bench::RegisterPair("HookFindMissVsHit", HookMiss, HookHit);
    return hvn::bench::RunPairs(argc, argv);
}
