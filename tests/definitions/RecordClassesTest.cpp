// The smaller record classes on golden records, and every golden record cut short at every byte.

#include "VectorInts.h"
#include "GoldenRecords.h"
#include "TestValueTypes.h"

#include "definitions/AnimationSetDefinition.h"
#include "definitions/ContainerDefinition.h"
#include "definitions/CoordMapDefinition.h"
#include "definitions/DataTableDefinition.h"
#include "definitions/GoalDefinition.h"
#include "definitions/KeyMapDefinition.h"
#include "definitions/MapElementDefinition.h"
#include "definitions/ScalarSettingsDefinition.h"
#include "definitions/SceneryDefinition.h"
#include "definitions/SurfaceDefinition.h"
#include "definitions/ItemDefinition.h"
#include "definitions/ModelDefinitions.h"
#include "definitions/ParamDefinition.h"
#include "definitions/SequenceDefinition.h"
#include "definitions/SmallDefinitions.h"
#include "definitions/TransformableDefinition.h"
#include "definitions/TaskDefinition.h"
#include "definitions/VariableDefinition.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace hvn;
using namespace hvn::test;

namespace {

// The status is asserted before the fields are compared, since the values after a failed decode
// would only add noise. The size asserts come before each Data()[i] for a harder reason: indexing
// a list that came out too short would read outside it.
TEST(TaskDefinition, GoldenRecordsDecodeToTheirValues)
{
    TaskDefinition task(nullptr, 1);
    ASSERT_EQ(DecodeBytes(task, GoldenRecord("task-full")), ArchiveStatus::Ready);
    EXPECT_STREQ(task.text1.CStr(), "Find the key");
    EXPECT_STREQ(task.text2.CStr(), "Find the key");
    ASSERT_EQ(task.trackedVariables.Size(), 1u);
    EXPECT_EQ(task.trackedVariables.Data()[0].id, 4);
    EXPECT_EQ(task.trackedVariables.Data()[0].end, 10u);
    ASSERT_EQ(task.trackedVariableBits.Size(), 2u);
    EXPECT_EQ(task.trackedVariableBits.Data()[1].id, 6);
    EXPECT_EQ(task.trackedVariableBits.Data()[1].start, 3u);
    EXPECT_TRUE(task.flag8);
    EXPECT_EQ(task.points, 25);
    ASSERT_EQ(task.positions.Size(), 2u);
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so
    // without them the commas would split the position into several macro arguments.
    EXPECT_EQ(task.positions.Data()[0], (WorldPosition { 0, 0, 0 }));
    EXPECT_EQ(task.positions.Data()[1], (WorldPosition { 1, 1, 1 }));
    EXPECT_EQ(task.position, (WorldPosition { 2, 3200, 3100 }));
    // Comparing whole vectors checks length, order and values in one step, so no separate size
    // assert is needed here.
    EXPECT_EQ(Ints(task.list13), (std::vector<int32_t> { 99 }));
    ASSERT_EQ(task.pairs14.Size(), 1u);
    EXPECT_EQ(task.pairs14.Data()[0].first, 255);
    EXPECT_EQ(task.pairs14.Data()[0].second, 7);
    EXPECT_EQ(task.number17, -1);
    ASSERT_EQ(task.entries18.Size(), 1u);
    EXPECT_EQ(task.entries18.Data()[0].c, 3u);
    EXPECT_STREQ(task.entries18.Data()[0].text.CStr(), "entry");
    EXPECT_EQ(task.number5, -1);

    // A second definition is used instead of decoding into the first, so nothing left over from
    // the full record can satisfy these checks.
    TaskDefinition marker(nullptr, 2);
    ASSERT_EQ(DecodeBytes(marker, GoldenRecord("task-text2-marker")), ArchiveStatus::Ready);
    EXPECT_STREQ(marker.text2.CStr(), "First");
    EXPECT_EQ(marker.position, (WorldPosition { -1, 0, 0 }));
}

TEST(ModelDefinitions, GoldenRecordsDecodeToTheirValues)
{
    ModelSetDefinition set(nullptr, 1);
    ASSERT_EQ(DecodeBytes(set, GoldenRecord("modelset-full")), ArchiveStatus::Ready);
    EXPECT_EQ(set.byte1, 9);
    // 70000 is above 65535, so this also shows that model ids wider than 16 bits come through the
    // decode unharmed.
    EXPECT_EQ(Ints(set.models), (std::vector<int32_t> { 5, 70000 }));
    EXPECT_TRUE(set.flag3);
    // The -1 sits between used slots. The list is addressed by position, so a gap has to stay in
    // place and must not be squeezed out.
    EXPECT_EQ(Ints(set.indexMapA), (std::vector<int32_t> { 0, 1, -1, 2 }));
    // Here -1 stands for an empty slot: only index 1 was given a model, and the other four keep
    // their places.
    EXPECT_EQ(set.extraModels, (std::array<int32_t, 5> { -1, 12, -1, -1, -1 }));

    // Opcode 249 reads nothing here: the block's bytes are taken as opcodes (1 reads the 0 after
    // the count, then a 0 ends the record).
    ModelSetDefinition misread(nullptr, 2);
    ASSERT_EQ(DecodeBytes(misread, GoldenRecord("modelset-params-misread")), ArchiveStatus::Ready);
    EXPECT_EQ(misread.byte1, 0);
    EXPECT_FALSE(misread.Parameters());

    // Opcode order matters for this class. The first record has 15 after 9 and ends with 1234; the
    // next has 9 after 15 and ends with 8224, so a decoder that gathered opcodes and applied them
    // in a fixed order would fail one of the two.
    DirectModelDefinition scaled(nullptr, 3);
    ASSERT_EQ(DecodeBytes(scaled, GoldenRecord("scaled-full")), ArchiveStatus::Ready);
    EXPECT_EQ(scaled.modelId, 55);
    EXPECT_FLOAT_EQ(scaled.scaleA, 0.5f);
    EXPECT_FLOAT_EQ(scaled.scaleB, 2.0f);
    EXPECT_FLOAT_EQ(scaled.rotation, 3.1415927f);
    EXPECT_EQ(scaled.adjust, 60);
    EXPECT_EQ(scaled.mode, 3);
    EXPECT_EQ(scaled.modeValue, 1234);  // 15 after 9
    EXPECT_FALSE(scaled.flag46);
    DirectModelDefinition later(nullptr, 4);
    ASSERT_EQ(DecodeBytes(later, GoldenRecord("scaled-9-after-15")), ArchiveStatus::Ready);
    EXPECT_EQ(later.modeValue, 8224);
    // This one is never decoded, so the checks below pin the values that construction alone gives:
    // no model (-1), adjust 64 and scale 1. A record that leaves out those opcodes relies on them.
    DirectModelDefinition bare(nullptr, 5);
    EXPECT_EQ(bare.modelId, -1);
    EXPECT_EQ(bare.adjust, 64);
    EXPECT_FLOAT_EQ(bare.scaleA, 1.0f);
}

TEST(CoordMapDefinition, GoldenRecordDecodesAndTheManagerIndexesKeys)
{
    CoordMapDefinition map(nullptr, 1);
    ASSERT_EQ(DecodeBytes(map, GoldenRecord("coordmap-full")), ArchiveStatus::Ready);
    EXPECT_EQ(map.key, 0x123456);
    // The size shows that two positions remain even though one of them was given twice. The
    // lookups use at, which throws for a missing position and so fails the test, where operator[]
    // would quietly insert a default value.
    ASSERT_EQ(map.values.size(), 2u);
    EXPECT_EQ(map.values.at(WorldPosition { 0, 63, 10 }), 6);  // the later value wins
    EXPECT_EQ(map.values.at(WorldPosition { 0, 64, 10 }), 7);
    // Both ends of this link have x and y below 64 (10 and 20, 1 and 2), so both fall in square
    // {0, 0}, which the values have already put in the set.
    EXPECT_EQ(map.links.at(WorldPosition { 1, 10, 20 }), (WorldPosition { 0, 1, 2 }));
    // x 63 and 64 fall in squares 0 and 1; the link adds square {0, 0} once more.
    EXPECT_EQ(map.squares, (std::set<std::pair<int32_t, int32_t>> { { 0, 0 }, { 1, 0 } }));

    // The archive and the descriptor are handed to the manager by address, so they are declared
    // first and are destroyed after it.
    ArchiveHandle archive;
    DefinitionTypeDescriptor type { 83, 0 };
    CoordMapDefinitionManager manager(DefinitionCacheKind::None, nullptr, &archive, &type, 0);
    // Id 9 gets key 5, and ids 4 and 7 share key 8. The lookup of 8 must give 4, which is both the
    // lower id and the one loaded earlier of the two.
    for (int32_t id : { 9, 4, 7 }) {
        SharedRef<CoordMapDefinition> made = MakeDefinition<CoordMapDefinition>(&manager, id);
        // The key has to be set before OnLoaded is called, because that call is the manager's
        // chance to index it. No record is decoded here; the test plays the part of the loader.
        made->key = id == 9 ? 5 : 8;
        ASSERT_EQ(manager.OnLoaded(made), ArchiveStatus::Ready);
    }
    EXPECT_EQ(manager.FindByKey(8), 4);
    EXPECT_EQ(manager.FindByKey(5), 9);
    // A key that no loaded definition has gives -1, not an id that could be mistaken for a real
    // one.
    EXPECT_EQ(manager.FindByKey(6), -1);
}

// Answers variables of kind 0 only.
class KindZeroResolver final : public VariableResolver {
public:
    // Makes a new definition on each call, with the requested id and no manager, so a test can
    // recognise the variable by its id alone. For other kinds the empty reference says that there
    // is no such variable.
    SharedRef<VariableDefinition> FindVariable(const VariableKind& kind, int32_t id) override
    {
        asked = id;
        return kind.kind == 0 ? MakeDefinition<VariableDefinition>(nullptr, id) : SharedRef<VariableDefinition>();
    }
    int32_t asked = -1;
};

TEST(VariableDefinitions, GoldenRecordsDecodeToTheirValues)
{
    ArchiveHandle archive;
    DefinitionTypeDescriptor varType { 66, 0 };
    // The manager is built with a variable kind, and the variable decoded under it is expected to
    // carry a kind whose type number, 66, equals the one in the descriptor above.
    VariableDefinitionManager variables(DefinitionCacheKind::None, nullptr, &archive, &varType, 128,
                                        FindVariableKind(6));
    VariableDefinition variable(&variables, 1);
    ASSERT_EQ(DecodeBytes(variable, GoldenRecord("variable-full")), ArchiveStatus::Ready);
    ASSERT_NE(variable.kind, nullptr);
    EXPECT_EQ(variable.kind->typeNumber, 66);
    EXPECT_EQ(variable.valueTypeId, 2);
    EXPECT_EQ(variable.persistenceClass, 1);
    EXPECT_EQ(variable.settingB, 2);
    EXPECT_FALSE(variable.flag7);
    EXPECT_EQ(variable.number110, 300);
    // This record is still Ready and the class reads 0: a class value that is not accepted costs
    // the record only that field, not the whole decode.
    VariableDefinition badClass(&variables, 2);
    ASSERT_EQ(DecodeBytes(badClass, GoldenRecord("variable-bad-class")), ArchiveStatus::Ready);
    EXPECT_EQ(badClass.persistenceClass, 0);

    // The bit manager keeps asking this object while records are decoded, so it is declared before
    // the manager and outlives it.
    KindZeroResolver resolver;
    DefinitionTypeDescriptor bitType { 69, 0 };
    VariableBitDefinitionManager bits(DefinitionCacheKind::None, nullptr, &archive, &bitType, 512, &resolver);
    VariableBitDefinition bit(&bits, 3);
    ASSERT_EQ(DecodeBytes(bit, GoldenRecord("varbit-full")), ArchiveStatus::Ready);
    EXPECT_EQ(bit.lowBit, 3);
    EXPECT_EQ(bit.highBit, 9);
    ASSERT_TRUE(bit.variable);
    // The id comes back through the resolver: the record names variable 42, and KindZeroResolver
    // builds a definition with just that id.
    EXPECT_EQ(bit.variable->Id(), 42);
    VariableBitDefinition unknownKind(&bits, 4);
    // Pending and NotFound mean different things here. The bytes are well formed, but the variable
    // they refer to cannot be had, so the result says "not yet" where a damaged record would say
    // NotFound.
    EXPECT_EQ(DecodeBytes(unknownKind, GoldenRecord("varbit-unknown-kind")), ArchiveStatus::Pending);

    ParamDefinition param(nullptr, 5);
    ASSERT_EQ(DecodeBytes(param, GoldenRecord("param-full")), ArchiveStatus::Ready);
    EXPECT_EQ(param.valueTypeKeyCode, 'i');
    EXPECT_EQ(param.defaultInteger, -2);
    EXPECT_FALSE(param.worldOnly);
    EXPECT_STREQ(param.defaultText.CStr(), "dflt");
    // Key code and type id are two ways to name the value type, and the one read last stands:
    // after the id 200 the key code is back at -1, so the two never disagree.
    ParamDefinition replaced(nullptr, 6);
    ASSERT_EQ(DecodeBytes(replaced, GoldenRecord("param-id-after-key")), ArchiveStatus::Ready);
    EXPECT_EQ(replaced.valueTypeId, 200);
    EXPECT_EQ(replaced.valueTypeKeyCode, -1);
    EXPECT_TRUE(replaced.worldOnly);

    ParamSetDefinition set(nullptr, 7);
    // The entries of both blocks end up in one list of three. At goes by position and Find by key,
    // so At(0) holds key 3 while key 9 is looked up wherever it lies.
    ASSERT_EQ(DecodeBytes(set, GoldenRecord("paramset-two-blocks")), ArchiveStatus::Ready);
    ASSERT_EQ(set.Parameters()->Size(), 3u);
    EXPECT_EQ(set.Parameters()->At(0).key, 3);
    EXPECT_EQ(set.Parameters()->Find(9)->number, 1);
}

// One fresh definition of the class that owns a golden record, by the record's name.
std::unique_ptr<Definition> MakeFor(const std::string& name, DefinitionTypeManager* bits)
{
    // rfind with a start position of 0 can match only at the very beginning, so this is a prefix
    // test that does not search the rest of the name.
    auto starts = [&](const char* prefix) { return name.rfind(prefix, 0) == 0; };
    if (starts("item-"))
        return std::make_unique<ItemDefinition>(nullptr, 1);
    if (starts("task-"))
        return std::make_unique<TaskDefinition>(nullptr, 1);
    if (starts("modelset-"))
        return std::make_unique<ModelSetDefinition>(nullptr, 1);
    if (starts("scaled-"))
        return std::make_unique<DirectModelDefinition>(nullptr, 1);
    if (starts("coordmap-"))
        return std::make_unique<CoordMapDefinition>(nullptr, 1);
    if (starts("variable-"))
        return std::make_unique<VariableDefinition>(nullptr, 1);
    // The bit definition is the one class here that gets a manager, because its decode asks for
    // the variable through the manager's resolver. The other classes are decoded with a null
    // manager.
    if (starts("varbit-"))
        return std::make_unique<VariableBitDefinition>(bits, 1);
    // The hyphen is part of the prefix, so "param-" does not match "paramset-two-blocks" and the
    // order of these tests does not matter. A new prefix should keep its hyphen for the same
    // reason.
    if (starts("param-"))
        return std::make_unique<ParamDefinition>(nullptr, 1);
    if (starts("paramset-"))
        return std::make_unique<ParamSetDefinition>(nullptr, 1);
    if (starts("type1-"))
        return std::make_unique<Type1Definition>(nullptr, 1);
    if (starts("type29-"))
        return std::make_unique<SimpleModelDefinition>(nullptr, 1);
    if (starts("type33-"))
        return std::make_unique<Type33Definition>(nullptr, 1);
    if (starts("type34-"))
        return std::make_unique<Type34Definition>(nullptr, 1);
    if (starts("type46-"))
        return std::make_unique<Type46Definition>(nullptr, 1);
    if (starts("type72-"))
        return std::make_unique<Type72Definition>(nullptr, 1);
    if (starts("type76-"))
        return std::make_unique<Type76Definition>(nullptr, 1);
    if (starts("flagset-"))
        return std::make_unique<FlagSetDefinition>(nullptr, 1);
    if (starts("sequence-"))
        return std::make_unique<SequenceDefinition>(nullptr, 1);
    if (starts("transformable-"))
        return std::make_unique<TransformableDefinition>(nullptr, 1);
    if (starts("goal-"))
        return std::make_unique<GoalDefinition>(nullptr, 1);
    if (starts("datatable-"))
        return std::make_unique<DataTableDefinition>(nullptr, 1);
    if (starts("datarow-"))
        return std::make_unique<DataRowDefinition>(nullptr, 1);
    if (starts("animset-"))
        return std::make_unique<AnimationSetDefinition>(nullptr, 1);
    if (starts("surface-"))
        return std::make_unique<SurfaceDefinition>(nullptr, 1);
    if (starts("container-"))
        return std::make_unique<ContainerDefinition>(nullptr, 1);
    if (starts("scalar-"))
        return std::make_unique<ScalarSettingsDefinition>(nullptr, 1);
    if (starts("keymap-"))
        return std::make_unique<KeyMapDefinition>(nullptr, 1);
    if (starts("mapelement-"))
        return std::make_unique<MapElementDefinition>(nullptr, 1);
    if (starts("scenery-"))
        return std::make_unique<SceneryDefinition>(nullptr, 1);
    // The caller asserts on this null and prints the name, so a golden record of a new family
    // stops the test until a branch is added above; it is not skipped in silence.
    return nullptr;
}

// Each record is decoded whole once to learn how many bytes it really uses, then once more for
// every shorter prefix. A class that fails to notice the end of its bytes at one particular field
// shows up with the name and the cut.
TEST(RecordClasses, EveryGoldenRecordCutShortIsRejected)
{
    // Nothing below names this object, so whatever it does happens in its constructor and
    // destructor. It must stay in scope around the decodes.
    TestValueTypes valueTypes;
    KindZeroResolver resolver;
    ArchiveHandle archive;
    DefinitionTypeDescriptor bitType { 69, 0 };
    VariableBitDefinitionManager bits(DefinitionCacheKind::None, nullptr, &archive, &bitType, 512, &resolver);
    const std::vector<std::string> names = GoldenNames();
    // A floor on the number of names, so that an empty or badly shortened list cannot let the loop
    // pass without testing anything.
    ASSERT_GE(names.size(), 25u);
    for (const std::string& name : names) {
        const std::vector<uint8_t> bytes = GoldenRecord(name);
        // An empty record would offer no place to cut and would pass unseen.
        ASSERT_FALSE(bytes.empty()) << name;
        std::unique_ptr<Definition> whole = MakeFor(name, &bits);
        ASSERT_NE(whole, nullptr) << name;
        // Where the whole record's end marker lies: a cut at or after it still holds the record.
        PacketBuffer full = PacketBuffer::View(bytes.data(), bytes.size());
        // Asks only that the decode is not NotFound, because "varbit-unknown-kind" is whole and
        // still ends as Pending.
        ASSERT_NE(whole->DecodeRecord(full), ArchiveStatus::NotFound) << name;
        // The position counts the bytes consumed, which can be fewer than the record holds:
        // "modelset-params-misread" stops at an early 0 with part of its block unread, and cuts
        // beyond that 0 would rightly decode.
        const size_t endAt = size_t(full.Position());
        // Starts with no bytes at all and ends with the cut that takes away just the last consumed
        // byte. If 7 bytes are consumed, the cuts are 0 to 6.
        for (size_t cut = 0; cut < endAt; ++cut) {
            // An exact-size heap copy, so that AddressSanitizer sees any read past the cut.
            std::unique_ptr<uint8_t[]> copy(new uint8_t[cut == 0 ? 1 : cut]);
            // For cut 0 nothing is copied; the buffer then has one byte that the view, given
            // length 0, does not cover. The cast gives the signed offset that iterator arithmetic
            // uses.
            std::copy(bytes.begin(), bytes.begin() + long(cut), copy.get());
            // A fresh definition for each cut, so fields or lists filled by the previous attempt
            // cannot influence this one.
            std::unique_ptr<Definition> definition = MakeFor(name, &bits);
            PacketBuffer record = PacketBuffer::View(copy.get(), cut);
            // A cut record is never taken whole; one that waits on a missing variable may say
            // so before it runs out.
            EXPECT_NE(definition->DecodeRecord(record), ArchiveStatus::Ready) << name << " cut at " << cut;
        }
    }
}

// Two rules are tested: a count that promises more than the bytes left must give NotFound, not a
// shortened list, and an opcode the class does not know must be handled in that class's own way.
TEST(RecordClasses, BadCountsAndUnknownOpcodesAreHandled)
{
    struct Case {
        const char* what;
        // A factory, not a finished object, so one table can mix classes and the loop creates each
        // definition just before it is decoded.
        std::function<std::unique_ptr<Definition>()> make;
        // The item record { 40, 9, 0, 1, 0, 2, 0 } shows the pattern: opcode 40 is followed by the
        // count 9, and only five bytes remain, too few for nine entries of even one byte each.
        std::vector<uint8_t> bytes;
        // Ready appears where unknown opcodes are stepped over without a payload: { 200, 17, 255,
        // 0 } passes three of them and ends at the 0. Scalar settings are stricter, so { 1, 5, 8,
        // 0 } gives NotFound.
        ArchiveStatus status;
    } const cases[] = {
        { "item recolour count beyond", [] { return std::make_unique<ItemDefinition>(nullptr, 1); },
          { 40, 9, 0, 1, 0, 2, 0 }, ArchiveStatus::NotFound },
        { "item bytes count beyond", [] { return std::make_unique<ItemDefinition>(nullptr, 1); },
          { 42, 5, 1, 2, 0 }, ArchiveStatus::NotFound },
        { "item list C count beyond", [] { return std::make_unique<ItemDefinition>(nullptr, 1); },
          { 132, 3, 0, 1, 0 }, ArchiveStatus::NotFound },
        { "item unknown opcodes", [] { return std::make_unique<ItemDefinition>(nullptr, 1); },
          { 200, 17, 255, 0 }, ArchiveStatus::Ready },
        { "task entries count beyond", [] { return std::make_unique<TaskDefinition>(nullptr, 1); },
          { 18, 200, 0, 0, 0, 1, 0 }, ArchiveStatus::NotFound },
        { "task positions count beyond", [] { return std::make_unique<TaskDefinition>(nullptr, 1); },
          { 10, 2, 0, 0, 0, 0, 0 }, ArchiveStatus::NotFound },
        { "model set models beyond", [] { return std::make_unique<ModelSetDefinition>(nullptr, 1); },
          { 2, 100, 0, 1, 0 }, ArchiveStatus::NotFound },
        { "scaled skip beyond", [] { return std::make_unique<DirectModelDefinition>(nullptr, 1); },
          { 44, 1 }, ArchiveStatus::NotFound },
        { "coordinate map link cut", [] { return std::make_unique<CoordMapDefinition>(nullptr, 1); },
          { 3, 0, 0, 0, 1, 0, 0, 0 }, ArchiveStatus::NotFound },
        { "parameter set count beyond", [] { return std::make_unique<ParamSetDefinition>(nullptr, 1); },
          { 249, 4, 0, 0, 0, 1, 0, 0, 0, 9, 0 }, ArchiveStatus::NotFound },
        { "type 46 variant count beyond", [] { return std::make_unique<Type46Definition>(nullptr, 1); },
          { 17, 0, 1, 0, 2, 5, 0, 1, 0 }, ArchiveStatus::NotFound },
        { "flag set count beyond", [] { return std::make_unique<FlagSetDefinition>(nullptr, 1); },
          { 2, 9, 1, 0 }, ArchiveStatus::NotFound },
        { "type 29 list beyond", [] { return std::make_unique<SimpleModelDefinition>(nullptr, 1); },
          { 2, 3, 0, 1, 0 }, ArchiveStatus::NotFound },
        { "type 76 unknown opcodes", [] { return std::make_unique<Type76Definition>(nullptr, 1); },
          { 31, 99, 0 }, ArchiveStatus::Ready },
        { "variable unknown opcodes", [] { return std::make_unique<VariableDefinition>(nullptr, 1); },
          { 1, 2, 6, 0 }, ArchiveStatus::Ready },
        // Goals: counts beyond the bytes left, for each entry layout and the count lists.
        { "goal stat entries beyond", [] { return std::make_unique<GoalDefinition>(nullptr, 1); },
          { 12, 100, 0, 1, 1, 0, 0 }, ArchiveStatus::NotFound },
        { "goal entry ids beyond", [] { return std::make_unique<GoalDefinition>(nullptr, 1); },
          { 8, 1, 0, 5, 1, 90, 0, 1, 0 }, ArchiveStatus::NotFound },
        { "goal bit entries beyond", [] { return std::make_unique<GoalDefinition>(nullptr, 1); },
          { 22, 2, 0, 0, 1, 0, 1, 2, 0 }, ArchiveStatus::NotFound },
        { "goal slot counts beyond", [] { return std::make_unique<GoalDefinition>(nullptr, 1); },
          { 28, 9, 1, 0 }, ArchiveStatus::NotFound },
        { "goal keyed texts beyond", [] { return std::make_unique<GoalDefinition>(nullptr, 1); },
          { 2, 50, 1, 1, 0 }, ArchiveStatus::NotFound },
        { "goal unknown opcodes", [] { return std::make_unique<GoalDefinition>(nullptr, 1); },
          { 33, 200, 255, 0 }, ArchiveStatus::Ready },
        // Data tables: a column at or beyond the declared count, an unknown value type, a
        // column list without its end.
        { "table column beyond count", [] { return std::make_unique<DataTableDefinition>(nullptr, 1); },
          { 1, 2, 0x02, 1, 0, 0xFF, 0 }, ArchiveStatus::NotFound },
        { "table defaults of unknown type", [] { return std::make_unique<DataTableDefinition>(nullptr, 1); },
          { 1, 1, 0x80, 1, 9, 1, 0, 0, 0, 1, 0xFF, 0 }, ArchiveStatus::NotFound },
        { "table columns never end", [] { return std::make_unique<DataTableDefinition>(nullptr, 1); },
          { 1, 2, 0x00, 0, 0x01, 0 }, ArchiveStatus::NotFound },
        { "row column beyond count", [] { return std::make_unique<DataRowDefinition>(nullptr, 1); },
          { 3, 1, 5, 0, 0, 0xFF, 0 }, ArchiveStatus::NotFound },
        { "row tuples beyond", [] { return std::make_unique<DataRowDefinition>(nullptr, 1); },
          { 3, 1, 0, 1, 0, 100, 0, 0, 0, 1, 0xFF, 0 }, ArchiveStatus::NotFound },
        { "row table id never ends", [] { return std::make_unique<DataRowDefinition>(nullptr, 1); },
          { 4, 0x80, 0x80, 0x80 }, ArchiveStatus::NotFound },
        // Key maps: a dense index at or beyond the size the opcode gave, counts beyond.
        { "key map dense index at size", [] { return std::make_unique<KeyMapDefinition>(nullptr, 1); },
          { 8, 0, 4, 0, 1, 0, 4, 0, 0, 0, 9, 0 }, ArchiveStatus::NotFound },
        { "key map sparse pairs beyond", [] { return std::make_unique<KeyMapDefinition>(nullptr, 1); },
          { 6, 0, 200, 0, 0, 0, 1, 0, 0, 0, 2, 0 }, ArchiveStatus::NotFound },
        // Scalar settings reject any opcode they do not know.
        { "scalar settings foreign opcode", [] { return std::make_unique<ScalarSettingsDefinition>(nullptr, 1); },
          { 1, 5, 8, 0 }, ArchiveStatus::NotFound },
        { "animation set followers beyond", [] { return std::make_unique<AnimationSetDefinition>(nullptr, 1); },
          { 52, 1, 0, 10, 3, 40, 1, 0 }, ArchiveStatus::NotFound },
        { "animation set skip beyond", [] { return std::make_unique<AnimationSetDefinition>(nullptr, 1); },
          { 27, 100, 1, 2, 0 }, ArchiveStatus::NotFound },
        { "container pairs beyond", [] { return std::make_unique<ContainerDefinition>(nullptr, 1); },
          { 4, 3, 0, 1, 0, 2, 0 }, ArchiveStatus::NotFound },
        { "map element vertices beyond", [] { return std::make_unique<MapElementDefinition>(nullptr, 1); },
          { 15, 200, 0, 1, 0, 1, 0 }, ArchiveStatus::NotFound },
        { "map element table beyond", [] { return std::make_unique<MapElementDefinition>(nullptr, 1); },
          { 26, 0, 1, 0, 2, 40, 0, 5, 0 }, ArchiveStatus::NotFound },
        { "scenery models beyond", [] { return std::make_unique<SceneryDefinition>(nullptr, 1); },
          { 1, 1, 10, 90, 0, 1, 0 }, ArchiveStatus::NotFound },
        { "scenery weights beyond", [] { return std::make_unique<SceneryDefinition>(nullptr, 1); },
          { 106, 50, 0, 1, 1, 0 }, ArchiveStatus::NotFound },
        { "scenery table beyond", [] { return std::make_unique<SceneryDefinition>(nullptr, 1); },
          { 77, 0, 1, 0, 2, 60, 0, 5, 0 }, ArchiveStatus::NotFound },
        { "scenery sound list beyond", [] { return std::make_unique<SceneryDefinition>(nullptr, 1); },
          { 79, 0, 1, 0, 2, 3, 9, 0, 1, 0 }, ArchiveStatus::NotFound },
    };
    // Covers the whole loop, in which the table and row cases decode typed columns.
    TestValueTypes valueTypes;
    for (const Case& c : cases) {
        std::unique_ptr<Definition> definition = c.make();
        // The buffer is exactly as long as the record, so a read past the end leaves the
        // allocation where AddressSanitizer can report it. No case is empty, so the zero-length
        // guard of the cut test is not needed.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[c.bytes.size()]);
        std::copy(c.bytes.begin(), c.bytes.end(), copy.get());
        PacketBuffer record = PacketBuffer::View(copy.get(), c.bytes.size());
        // An EXPECT lets the remaining cases run after a failure, and the text tells which row it
        // was.
        EXPECT_EQ(definition->DecodeRecord(record), c.status) << c.what;
    }
}

} // namespace
