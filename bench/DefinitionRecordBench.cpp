// Records decoded per second per class, on 10,000 records per class written by
// tools/definition_fixtures.py. The reference is one checksum pass over the same bytes: the
// floor any decoder that touches every byte must pay.

#include "BenchRatio.h"

#include "core/PacketBuffer.h"
#include "definitions/CoordMapDefinition.h"
#include "definitions/ItemDefinition.h"
#include "definitions/ModelDefinitions.h"
#include "definitions/ParamDefinition.h"
#include "definitions/SceneryDefinition.h"
#include "definitions/SequenceDefinition.h"
#include "definitions/SmallDefinitions.h"
#include "definitions/TaskDefinition.h"
#include "definitions/TransformableDefinition.h"
#include "definitions/VariableDefinition.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace hvn;

// Runs the script on the first call and returns the same folder afterwards; the static initialiser
// guarantees a single run. The process id in the path keeps two benchmark processes from sharing
// files. A failed script ends the program, since no class could be measured without its records.
std::string FixtureFolder()
{
    static const std::string folder = [] {
        std::string out = "/tmp/kiln-definition-bench-" + std::to_string(getpid());
        std::string command = "python3 " + std::string(KILN_SOURCE_DIR) + "/tools/definition_fixtures.py bench " + out;
        if (std::system(command.c_str()) != 0)
            std::abort();
        return out;
    }();
    return folder;
}

// The records of one class: {offset, length} into one byte block.
struct RecordSet {
    std::vector<uint8_t> bytes;
    // Offsets instead of pointers, so the entries stay right when the set is moved or copied.
    std::vector<std::pair<size_t, size_t>> records;
};

RecordSet Load(const char* cls)
{
    std::ifstream in(FixtureFolder() + "/" + cls + ".bin", std::ios::binary);
    RecordSet set;
    set.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Each record is preceded by its length in four bytes, high byte first. Length bytes 0, 0, 1,
    // 4 mean 260, so the record starts at at + 4 and the next length is at at + 264. Fewer than
    // four bytes left over at the end are ignored.
    for (size_t at = 0; at + 4 <= set.bytes.size();) {
        size_t length = size_t(set.bytes[at]) << 24 | size_t(set.bytes[at + 1]) << 16 | size_t(set.bytes[at + 2]) << 8
                        | set.bytes[at + 3];
        set.records.emplace_back(at + 4, length);
        at += 4 + length;
    }
    return set;
}

template <typename T>
void Decode(benchmark::State& state, const char* cls)
{
    const RecordSet set = Load(cls);
    for (auto _ : state) {
        for (const auto& [offset, length] : set.records) {
            // A new definition for every record, so that no field carries over from the one
            // before; construction and destruction are therefore part of the figure.
            T definition(nullptr, 1);
            PacketBuffer record = PacketBuffer::View(set.bytes.data() + offset, length);
            benchmark::DoNotOptimize(definition.DecodeRecord(record));
        }
    }
    state.counters["records/s"] =
        benchmark::Counter(double(set.records.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void Checksum(benchmark::State& state, const char* cls)
{
    const RecordSet set = Load(cls);
    for (auto _ : state) {
        uint32_t sum = 0;
        for (const auto& [offset, length] : set.records) {
            // Each step depends on the one before, and sum is handed to DoNotOptimize, so no byte
            // can be skipped. The unsigned arithmetic wraps by definition.
            for (size_t i = 0; i < length; ++i)
                sum = sum * 31 + set.bytes[offset + i];
        }
        benchmark::DoNotOptimize(sum);
    }
}

template <typename T>
void Register(const char* name, const char* cls)
{
    // The lambdas run later than this call and keep only the pointer, so cls has to outlive the
    // registration; the string literals in main do.
    hvn::bench::RegisterPair(name, [cls](benchmark::State& s) { Decode<T>(s, cls); },
                             [cls](benchmark::State& s) { Checksum(s, cls); });
}

} // namespace

int main(int argc, char** argv)
{
    Register<ItemDefinition>("ItemRecords10k", "item");
    Register<TaskDefinition>("TaskRecords10k", "task");
    Register<ModelSetDefinition>("ModelSetRecords10k", "modelset");
    Register<DirectModelDefinition>("ScaledModelRecords10k", "scaled");
    Register<CoordMapDefinition>("CoordMapRecords10k", "coordmap");
    Register<VariableDefinition>("VariableRecords10k", "variable");
    Register<ParamDefinition>("ParamRecords10k", "param");
    Register<ParamSetDefinition>("ParamSetRecords10k", "paramset");
    Register<Type46Definition>("Type46Records10k", "type46");
    Register<Type76Definition>("Type76Records10k", "type76");
    Register<FlagSetDefinition>("FlagSetRecords10k", "flagset");
    Register<SequenceDefinition>("SequenceRecords10k", "sequence");
    Register<TransformableDefinition>("TransformableRecords10k", "transformable");
    Register<SceneryDefinition>("SceneryRecords10k", "scenery");
    int result = hvn::bench::RunPairs(argc, argv);
    // Only after RunPairs, because the benchmarks read their files when they run. result was taken
    // first, so the outcome of the removal does not change the exit code.
    std::string remove = "rm -rf " + FixtureFolder();
    (void)std::system(remove.c_str());
    return result;
}
