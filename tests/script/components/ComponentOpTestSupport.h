#pragma once
// The component operations' tests: the interfaces the record writer built (interface 3 has one
// component of every type, interface 4 one container), a store over them and a script harness
// whose runner finds its components there.

#include "script/ScriptTestSupport.h"
#include "ui/InterfaceRecordTable.h"
#include "ui/InterfaceStore.h"
#include "support/TreePaths.h"

#include <memory>
#include <string>
#include <vector>

namespace kiln_test {

// Component indexes of interface 3.
enum FixtureIndex : int32_t {
    kContainer = 0,
    kRectangle = 1,
    kText = 2,
    kGraphic = 3,
    kModel = 4,
    kLine = 5,
    kButton = 6,
    kPanel = 7,
    kCheckbox = 8,
    kTextInput = 9,
    kGrid = 10,
    kList = 11,
    kNoComponent = 12,
    kLeadText = 13,
    kPastTheEnd = 40,
};

constexpr int32_t kFixtureInterface = 3;
constexpr int32_t Uid(int32_t index) { return kFixtureInterface << 16 | index; }

inline hvn::InterfaceRecordTable::RecordList ReadRecords(int32_t interfaceId, int32_t count)
{
    hvn::InterfaceRecordTable::RecordList list;
    for (int32_t i = 0; i < count; ++i) {
        const std::vector<uint8_t> bytes = ReadBytes(std::string(KILN_SCRIPT_COMPONENT_RECORDS) + "/" +
                                                     std::to_string(interfaceId) + "-" + std::to_string(i) + ".rec");
        list.push_back(bytes.empty() ? hvn::DataBlockRef() : hvn::MakeSharedBlock(bytes));
    }
    return list;
}

// A fresh store over the fixture records; interfaces decode on first use.
class ComponentFixture {
public:
    ComponentFixture()
    {
        records.SetRecords(kFixtureInterface, ReadRecords(kFixtureInterface, 14));
        records.SetRecords(4, ReadRecords(4, 1));
        store = std::make_unique<hvn::InterfaceStore>(&records, hvn::MakeRecordComponent);
    }

    hvn::Component* At(int32_t index)
    {
        hvn::ArchiveStatus status = hvn::ArchiveStatus::NotFound;
        return store->GetComponent(status, Uid(index)).Get();
    }

    hvn::InterfaceRecordTable records;
    std::unique_ptr<hvn::InterfaceStore> store;
};

// What a run left: its status and the int and object stacks (texts only) bottom first.
struct RunResult {
    bool finished = false;
    bool scriptError = false;
    std::vector<int32_t> ints;
    std::vector<std::string> texts;
};

// Assembles every source in one assembler run, then runs each on a fresh fixture (so one case's
// changes never reach another); `prepare` may change the fixture first and `inspect` look at it
// afterwards.
template <typename Prepare, typename Inspect>
std::vector<RunResult> RunEach(const std::vector<std::string>& sources, Prepare prepare, Inspect inspect)
{
    ScriptHarness harness;
    std::map<uint32_t, std::string> byId;
    for (size_t i = 0; i < sources.size(); ++i)
        byId[uint32_t(i)] = sources[i];
    std::vector<RunResult> results(sources.size());
    if (!harness.AddAll(byId))
        return {};
    for (size_t i = 0; i < sources.size(); ++i) {
        ComponentFixture fixture;
        harness.runner.SetInterfaceStore(fixture.store.get());
        prepare(i, fixture);
        const hvn::ScriptStatus* status = harness.Run(uint32_t(i));
        RunResult& r = results[i];
        r.finished = harness.Finished(status);
        r.scriptError = harness.Failed(status, hvn::ScriptStatusCode::ScriptError);
        if (harness.state != nullptr) {
            r.ints.assign(harness.state->intStack.begin(), harness.state->intStack.begin() + harness.state->intCount);
            for (uint32_t k = 0; k < harness.state->objectCount; ++k) {
                const hvn::AnyValue& value = harness.state->objectStack[k].value;
                r.texts.push_back(value.TypeId() == hvn::AnyValue::TypeIdString() ? value.AsString().CStr() : "?");
            }
        }
        inspect(i, fixture);
        harness.runner.SetInterfaceStore(nullptr);
    }
    return results;
}

inline std::vector<RunResult> RunEach(const std::vector<std::string>& sources)
{
    return RunEach(sources, [](size_t, ComponentFixture&) {}, [](size_t, ComponentFixture&) {});
}

// One instruction line: an opcode (raw number) with its operand.
inline std::string Op(int32_t opcode, int32_t operand = 0)
{
    return std::to_string(opcode) + " " + std::to_string(operand) + "\n";
}

inline std::string PushInts(const std::vector<int32_t>& values)
{
    std::string out;
    for (int32_t v : values)
        out += "PushInt " + std::to_string(v) + "\n";
    return out;
}

// Makes the fixture component at index the active component (B when `alternate`), dropping the
// pushed answer.
inline std::string MakeActive(int32_t index, bool alternate = false)
{
    return PushInts({ Uid(index) }) + Op(1576, alternate ? 1 : 0) + "DropInt\n";
}

} // namespace kiln_test
