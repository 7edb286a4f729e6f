// Two list operations of the scripts on 10,000 entries.
// - Filling a list from a dense key map of 10,000 texts (one run of operation 988, the by-id form of
//   1412) beside clearing the same list and calling ListComponent::AddItem in a loop with the same
//   texts (target: within 1.2 times).
// - Selecting an entry by its value (operation 615, the by-id form of 745) on a list whose values
//   are not its positions, so the value index answers; 1,000 selections per run beside a linear scan
//   of the same entries for the same values, each followed by the same selection.

#include "BenchRatio.h"

#include "definitions/FakeRecordSource.h"  // tests/definitions
#include "definitions/TestValueTypes.h"    // tests/definitions

#include "archive/ArchiveHandle.h"
#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "definitions/ConfigDefinitions.h"
#include "script/Script.h"
#include "script/ScriptCache.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptErrorReporter.h"
#include "script/ScriptRunner.h"
#include "script/ScriptSources.h"
#include "ui/DecodedInterface.h"
#include "ui/InterfaceRecordTable.h"
#include "ui/InterfaceStore.h"
#include "ui/ListComponent.h"

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace hvn;

constexpr int32_t kEntries = 10000;
constexpr int32_t kSelections = 1000;
constexpr int32_t kInterfaceId = 9;
constexpr int32_t kListUid = kInterfaceId << 16;
constexpr int32_t kKeyMapId = 30;
constexpr uint16_t kPushInt = 1716;

class NoFiles final : public ScriptFileSource {
public:
    std::span<const uint8_t> ScriptFile(uint32_t) override { return {}; }
};

class RegistryEnvironment final : public ScriptEnvironment {
public:
    const ConfigDefinitions* Definitions() const override { return registry; }
    const ConfigDefinitions* registry = nullptr;
};

std::string EntryText(int32_t i) { return "entry " + std::to_string(i); }

// A value the entry at i holds in the decoded list: spread, so values are not positions.
int32_t EntryValue(int32_t i) { return i * 7 + 3; }

void PutU16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void PutText(std::vector<uint8_t>& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// Key type int, value type text, a dense table of kEntries texts.
std::vector<uint8_t> KeyMapRecord()
{
    std::vector<uint8_t> out = { 1, 'i', 2, 's', 7 };
    PutU16(out, kEntries);
    PutU16(out, kEntries);
    for (int32_t i = 0; i < kEntries; ++i) {
        PutU16(out, uint32_t(i));
        PutText(out, EntryText(i));
    }
    out.push_back(0);
    return out;
}

// A list record of kEntries entries with spread values (the decode builds the value index); the
// trailing zeros give the graphics, text and scroll bar their defaults.
std::vector<uint8_t> ListRecord()
{
    std::vector<uint8_t> out = { 1, 0, 1, 10, 0, 0 };
    PutU16(out, kEntries);
    for (int32_t i = 0; i < kEntries; ++i)
        PutText(out, EntryText(i));
    PutU16(out, kEntries);
    for (int32_t i = 0; i < kEntries; ++i) {
        const uint32_t v = uint32_t(EntryValue(i));
        out.insert(out.end(), { uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v) });
    }
    out.resize(out.size() + 512, 0);
    return out;
}

struct Instruction {
    uint16_t opcode;
    int32_t operand;
};

ScriptRef MakeScript(int32_t id, const std::vector<Instruction>& code)
{
    ScriptRef script = MakeScriptRecord();
    script->id = id;
    for (const Instruction& i : code) {
        script->opcodes.push_back(i.opcode);
        script->operands.push_back(i.operand);
    }
    // Return with nothing.
    script->opcodes.push_back(1586);
    script->operands.push_back(0);
    return script;
}

struct Setup {
    test::TestValueTypes types;
    test::FakeRecordSource source;
    std::array<ArchiveHandle, kRegistryArchiveSlots> handles;
    std::array<ArchiveHandle*, kRegistryArchiveSlots> pointers {};
    ConfigDefinitions::CreatorTable creators {};
    uint32_t language = 0;
    std::unique_ptr<ConfigDefinitions> registry;
    RegistryEnvironment environment;
    NoFiles files;
    LoggingScriptErrorReporter reporter;
    ScriptCache cache { &files, nullptr, nullptr };
    ScriptRunner runner { nullptr, &cache, &reporter };
    InterfaceRecordTable records;
    InterfaceStore store { &records, MakeRecordComponent };
    ListComponent* list = nullptr;

    explicit Setup(bool decodedList)
    {
        for (uint32_t a = 0; a < kRegistryArchiveSlots; ++a) {
            handles[a].archiveId = a;
            pointers[a] = &handles[a];
        }
        const ConfigDefinitions::CreatorTable all = ConfigDefinitions::DefaultCreators();
        for (uint32_t type : { 6u, 8u, 9u, 10u, 11u, 12u, 26u, 35u, 36u, 40u, 41u, 77u, 85u })
            creators[type] = all[type];
        source.Put(0, kKeyMapId, KeyMapRecord());
        registry = std::make_unique<ConfigDefinitions>(
            &source, pointers, ConfigDefinitions::DefaultVariants(), creators,
            [](ConfigDefinitions&, bool, std::vector<std::unique_ptr<LoadTask>>&) {}, &language);
        for (int i = 0; i < 50 && !registry->IsFullyLoaded(); ++i)
            registry->BuildTypes();
        if (!registry->IsReady())
            std::abort();
        environment.registry = registry.get();
        runner.SetEnvironment(&environment);

        SharedPtr<DecodedInterface> decoded = MakeHeapShared<DecodedInterface>();
        decoded->interfaceId = kInterfaceId;
        ComponentPtr component = MakeRecordComponent(&store, 16, 0);
        component->interfaceId = kInterfaceId;
        component->componentIndex = 0;
        list = static_cast<ListComponent*>(component.Get());
        if (decodedList) {
            const std::vector<uint8_t> bytes = ListRecord();
            PacketBuffer buffer = PacketBuffer::View(bytes.data(), bytes.size());
            list->Decode(buffer, 0);
            if (list->items.Size() != size_t(kEntries) || list->valueIndex.Size() != size_t(kEntries))
                std::abort();
        }
        decoded->components.PushBack({ 0, component });
        store.Adopt(decoded);
        runner.SetInterfaceStore(&store);
    }
    ~Setup()
    {
        runner.SetInterfaceStore(nullptr);
        runner.SetEnvironment(nullptr);
    }

    void Run(const ScriptRef& script)
    {
        ScriptVMState* vm = runner.AcquireState(script);
        if (vm == nullptr || runner.Interpret(*vm, 50000000) != nullptr)
            std::abort();
    }
};

void FillFromKeyMap(benchmark::State& state)
{
    Setup setup(false);
    const ScriptRef script = MakeScript(1, { { kPushInt, kKeyMapId }, { kPushInt, kListUid }, { 988, 0 } });
    setup.Run(script);
    if (setup.list->items.Size() != size_t(kEntries) || !(setup.list->items[17].text == EntryText(17).c_str()))
        std::abort();
    for (auto _ : state)
        setup.Run(script);
    state.SetItemsProcessed(state.iterations() * kEntries);
}

void AddItemLoop(benchmark::State& state)
{
    Setup setup(false);
    std::vector<String> texts;
    for (int32_t i = 0; i < kEntries; ++i)
        texts.emplace_back(EntryText(i).c_str());
    ListComponent& list = *setup.list;
    for (auto _ : state) {
        list.Clear();
        if (list.items.Capacity() < size_t(kEntries))
            list.items.Reserve(kEntries);
        for (int32_t i = 0; i < kEntries; ++i)
            (void)list.AddItem(texts[size_t(i)], i);
        benchmark::DoNotOptimize(list.items.Data());
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}

// The entries selected, spread over the list.
int32_t SelectedEntry(int32_t n) { return int32_t((uint32_t(n) * 7919u) % uint32_t(kEntries)); }

void SelectByValue(benchmark::State& state)
{
    Setup setup(true);
    std::vector<Instruction> code;
    for (int32_t n = 0; n < kSelections; ++n) {
        // Deepest first: value, select, notify; then the component.
        code.insert(code.end(), { { kPushInt, EntryValue(SelectedEntry(n)) }, { kPushInt, 1 }, { kPushInt, 0 },
                                  { kPushInt, kListUid }, { 615, 0 } });
    }
    const ScriptRef script = MakeScript(2, code);
    setup.Run(script);
    if (setup.list->selected.Size() != 1 || setup.list->selected[0] != uint16_t(SelectedEntry(kSelections - 1)))
        std::abort();
    for (auto _ : state)
        setup.Run(script);
    state.SetItemsProcessed(state.iterations() * kSelections);
}

void LinearScan(benchmark::State& state)
{
    Setup setup(true);
    ListComponent& list = *setup.list;
    std::vector<int32_t> values;
    for (int32_t n = 0; n < kSelections; ++n)
        values.push_back(EntryValue(SelectedEntry(n)));
    for (auto _ : state) {
        for (int32_t value : values) {
            size_t i = 0;
            while (i < list.items.Size() && list.items[i].value != value)
                ++i;
            if (i < list.items.Size())
                (void)list.SelectItem(uint32_t(i), true, false);
        }
    }
    state.SetItemsProcessed(state.iterations() * kSelections);
}

} // namespace

int main(int argc, char** argv)
{
    bench::RegisterPair("FillFromKeyMap10k", FillFromKeyMap, AddItemLoop);
    bench::RegisterPair("SelectByValue1000of10k", SelectByValue, LinearScan);
    return bench::RunPairs(argc, argv);
}
