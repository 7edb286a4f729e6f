// The definition registry's staged build, call by call, against an in-memory record source with
// probe definitions standing in for every type.

#include "FakeRecordSource.h"
#include "ProbeDefinitions.h"

#include "archive/ArchiveHandle.h"
#include "core/ReportHook.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/DataTableDefinition.h"
#include "definitions/DefinitionTypes.h"
#include "definitions/GoalDefinition.h"
#include "definitions/MapElementDefinition.h"
#include "definitions/SceneryDefinition.h"
#include "definitions/VariableDefinition.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace hvn;
using namespace hvn::test;

namespace {

using Probe = BucketProbeDefinition;

// Fits the creator table's signature, so the fixture can put this one function in every slot. The
// record source and the language come from the registry and the rest is passed through, so each
// manager made here decodes probes whatever its type number is.
std::unique_ptr<DefinitionTypeManager> MakeConfigProbeManager(ConfigDefinitions& registry, DefinitionCacheKind kind,
                                                        ArchiveHandle* archive,
                                                        const DefinitionTypeDescriptor* descriptor, uint32_t capacity)
{
    return std::make_unique<TypedDefinitionManager<Probe>>(kind, registry.Source(), archive, descriptor, capacity,
                                                           registry.Language());
}

// A task that finishes on its n-th run.
class CountdownTask final : public LoadTask {
public:
    // The counter is borrowed and shared by all tasks of a fixture, so it has to outlive them.
    CountdownTask(int runs, int* counter) : m_left(runs), m_counter(counter) {}
    bool Run() override
    {
        ++*m_counter;
        // The count drops before the test: with 1 the first run finishes the task, with 7 the
        // seventh does. Zero or a negative count also finishes on the first run.
        return --m_left <= 0;
    }

private:
    int m_left;
    int* m_counter;
};

// Prepares everything the registry is built from but leaves the building to Build, so a test can
// first change variants, creators, pending archives or task lengths. Its members point at one
// another and a lambda captures its address, so a fixture must stay where it was made.
struct RegistryFixture {
    RegistryFixture()
    {
        // Each handle's id equals its index, so a test can name an archive by the same number in
        // the fake source and in the registry.
        for (uint32_t a = 0; a < kRegistryArchiveSlots; ++a) {
            handles[a].archiveId = a;
            pointers[a] = &handles[a];
        }
        creators.fill(MakeConfigProbeManager);
        // The value is the two bytes after the leading 01, high byte first: 00 2a gives 42 here,
        // and 01 00 gives 256 in the next record. The final 00 ends the record.
        source.Put(11, 5, { 0x01, 0x00, 0x2a, 0x00 });   // type 11, id 5: value 42
        source.Put(60, 3, { 0x01, 0x01, 0x00, 0x00 });   // type 60, id 3: value 256
        source.Put(69, 7, { 0x01, 0x00, 0x07, 0x00 });   // type 69, id 7: value 7
    }
    void Build()
    {
        registry = std::make_unique<ConfigDefinitions>(
            &source, pointers, variants, creators,
            [this](ConfigDefinitions&, bool side, std::vector<std::unique_ptr<LoadTask>>& tasks) {
                // Counting the calls lets a test prove that one build asks for its tasks once, and
                // that a build after a reset asks again.
                ++factoryCalls;
                // The two counts differ so that TasksUnsized shows which value of the side flag
                // reached the factory.
                const int count = side ? 5 : 3;
                for (int i = 0; i < count; ++i)
                    tasks.push_back(std::make_unique<CountdownTask>(i == 0 ? taskRuns : 1, &taskRunsSeen));
            },
            &language);
    }
    // The states seen at the start of each of n calls.
    std::vector<uint32_t> Steps(int n)
    {
        // The state is noted before each call, so the result of the last call is not in the list.
        // Five calls list 0, 1, 1, 2, 3, and the state they end in has to be read separately.
        std::vector<uint32_t> seen;
        for (int i = 0; i < n; ++i) {
            seen.push_back(uint32_t(registry->GetState()));
            registry->BuildTypes();
        }
        return seen;
    }
    // Walks every slot of the table, so a manager that landed at an unexpected number is counted
    // too.
    size_t ManagerCount() const
    {
        size_t n = 0;
        for (uint32_t t = 0; t < kDefinitionTypeSlots; ++t)
            n += registry->Manager(t) != nullptr;
        return n;
    }

    FakeRecordSource source;
    std::array<ArchiveHandle, kRegistryArchiveSlots> handles;
    std::array<ArchiveHandle*, kRegistryArchiveSlots> pointers {};
    // A zero in a type's slot disables that type. Changes must be made before Build hands the
    // array over.
    std::array<int32_t, kDefinitionTypeSlots> variants = ConfigDefinitions::DefaultVariants();
    ConfigDefinitions::CreatorTable creators {};
    uint32_t language = 0;
    // Applies to the first queued task only; the others finish on their first run.
    int taskRuns = 1;
    int taskRunsSeen = 0;
    int factoryCalls = 0;
    // Declared last so that it is destroyed first, while the source, the language and the task
    // counter whose addresses it was given still exist.
    std::unique_ptr<ConfigDefinitions> registry;
};

TEST(ConfigDefinitions, EverythingReadyIsReadyAfterTheFifthCall)
{
    RegistryFixture f;
    f.Build();
    // State 1 appears twice because creating the managers takes two calls when every archive is
    // ready. The fifth call starts in state 3 and ends in Ready.
    EXPECT_EQ(f.Steps(5), (std::vector<uint32_t> { 0, 1, 1, 2, 3 }));
    EXPECT_EQ(f.registry->GetState(), ConfigDefinitions::State::Ready);
    EXPECT_EQ(f.ManagerCount(), 35u);
    EXPECT_EQ(f.factoryCalls, 1);
    // This number stays at 5 although all tasks have finished and TaskCount is back to 0, so it
    // tells how many were queued, not how many are left.
    EXPECT_EQ(f.registry->TasksUnsized(), 5);
    EXPECT_EQ(f.registry->TaskCount(), 0u);
    // Every type sits at its own number, with its descriptor's shift.
    for (uint32_t type : { 6u, 9u, 12u, 26u, 83u, 85u }) {
        ASSERT_NE(f.registry->Manager(type), nullptr) << type;
        EXPECT_EQ(f.registry->Manager(type)->Descriptor()->typeNumber, int32_t(type));
    }
    EXPECT_EQ(f.registry->Manager(9)->Descriptor()->groupShift, 7);
    EXPECT_EQ(f.registry->Manager(26)->Descriptor()->groupShift, 5);
    // Slots 0 and 14 have no type. Their null entries are normal, and callers that walk the table
    // must expect them.
    EXPECT_EQ(f.registry->Manager(0), nullptr);
    EXPECT_EQ(f.registry->Manager(14), nullptr);
}

// Tells apart a type that is merely left out from one that stops the build. Without type 40 the
// registry still reaches state 4. Without type 77, or with archive 19 or 2 not ready, it stays in
// state 1 and other types are missing as well.
TEST(ConfigDefinitions, DisabledAndWaitingTypes)
{
    struct Case {
        const char* what;
        int disabledType;          // variant 0, -1 for none
        int pendingArchive;        // index never ready, -1 for none
        uint32_t stateAfterTen;
        bool typePresent;          // the disabled or waiting type exists afterwards
        // Not always the disabled type: with 77 disabled the row looks at type 12, which shows
        // that the creation of other types waits for 77.
        int checkedType;
    };
    const Case cases[] = {
        { "main-chain type disabled",   40, -1, 4, false, 40 },
        { "flag sets disabled",         77, -1, 1, false, 12 },
        { "separate archive waiting",   -1, 19, 1, false, 10 },
        { "main archive waiting",       -1,  2, 1, false, 11 },
        { "nothing special",            -1, -1, 4, true,  12 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fixture for every row keeps one row's disabled type or pending archive out of the
        // next. Both settings must be in place before Build.
        RegistryFixture f;
        if (c.disabledType >= 0)
            f.variants[size_t(c.disabledType)] = 0;
        if (c.pendingArchive >= 0)
            f.source.archivesPending.insert(uint32_t(c.pendingArchive));
        f.Build();
        (void)f.Steps(10);
        // Ten calls are twice what an unhindered build needs, so a state of 1 at this point means
        // that the build is held, not that it is slow.
        EXPECT_EQ(uint32_t(f.registry->GetState()), c.stateAfterTen);
        EXPECT_EQ(f.registry->Manager(uint32_t(c.checkedType)) != nullptr, c.typePresent);
    }
}

// Lookups differ in when they begin to answer. The active set answers as soon as its manager has
// the record, while the lookups by domain and by direct type stay empty until the whole registry
// is ready.
TEST(ConfigDefinitions, AccessorsAnswerByTagOnlyOnceReady)
{
    RegistryFixture f;
    f.Build();
    (void)f.Steps(2);  // state 1 -> managers exist, state still 1
    ASSERT_NE(f.registry->Manager(11), nullptr);
    ASSERT_EQ(f.registry->GetState(), ConfigDefinitions::State::Creating);
    // Load the three managers right away so the only gate left is the registry state.
    for (uint32_t type : { 11u, 60u, 69u })
        while (f.registry->Manager(type)->Load() == ArchiveStatus::Pending) {
        }
    // Set to something other than the expected answer, so the check fails if the lookup does not
    // write it.
    ArchiveStatus status = ArchiveStatus::Pending;
    const SharedRef<Probe>* active = f.registry->GetFromActiveSet<Probe>(5, &status);
    EXPECT_EQ(status, ArchiveStatus::Ready);
    ASSERT_TRUE(*active);
    EXPECT_EQ((*active)->value, 42);
    // The managers of types 60 and 69 have finished loading by now, so only the registry's state
    // can explain these two empty answers.
    EXPECT_FALSE(*f.registry->GetByDomain<Probe>(0, 3));
    EXPECT_FALSE(*f.registry->GetDirectTypeDefinition<Probe>(7));

    (void)f.Steps(3);
    ASSERT_TRUE(f.registry->IsReady());
    ASSERT_TRUE(*f.registry->GetByDomain<Probe>(0, 3));
    // Domain 0 leads to type 60, whose record 3 was stored with the value 256.
    EXPECT_EQ((*f.registry->GetByDomain<Probe>(0, 3))->value, 256);
    EXPECT_EQ((*f.registry->GetDirectTypeDefinition<Probe>(7))->value, 7);
    EXPECT_FALSE(*f.registry->GetByDomain<Probe>(3, 3));  // no domain 3
    EXPECT_FALSE(*f.registry->GetByDomain<Probe>(1, 3));  // type 61 has no record 3
}

TEST(ConfigDefinitions, TypeIndexLookupsAnswerTheEmptyRecordWithoutAManager)
{
    RegistryFixture f;
    f.Build();
    // Nothing has been built yet, and the lookup still returns a pointer that can be dereferenced.
    // Callers test the reference, not the pointer.
    EXPECT_FALSE(*f.registry->GetForTypeIndex<Probe>(69, 7)) << "not ready";
    (void)f.Steps(5);
    ASSERT_TRUE(f.registry->IsReady());
    // Reaching the ready state does not mean that the records are loaded, so the test drives this
    // one manager until it stops answering Pending.
    while (f.registry->Manager(69)->Load() == ArchiveStatus::Pending) {
    }
    ASSERT_TRUE(*f.registry->GetForTypeIndex<Probe>(69, 7));
    EXPECT_EQ((*f.registry->GetForTypeIndex<Probe>(69, 7))->value, 7);
    EXPECT_FALSE(*f.registry->GetForTypeIndex<Probe>(69, 8));
    // Slots outside the table, or without a manager, give the shared empty record.
    const SharedRef<Probe>* outside = f.registry->GetForTypeIndex<Probe>(kDefinitionTypeSlots + 3, 7);
    ASSERT_NE(outside, nullptr);
    EXPECT_FALSE(*outside);
    // Compares addresses: a slot outside the table must give the one shared empty record, not
    // merely some empty reference.
    EXPECT_EQ(outside, &EmptyDefinitionRef<Probe>());
}

TEST(ConfigDefinitions, TheThreeTypedGettersAnswerBeforeTheRegistryIsReadyAndFollowTheirTypeNumbers)
{
    // The numbers are process-wide variables that can be changed, so the test first pins the
    // defaults which the records below rely on.
    EXPECT_EQ(DefinitionTypes::typeA, 8u);
    EXPECT_EQ(DefinitionTypes::typeB, 9u);
    EXPECT_EQ(DefinitionTypes::typeC, 12u);
    RegistryFixture f;
    // The separate archives' records of ids below 32 sit in group 0, file = id.
    f.source.Put(0, 2, { 0x01, 0x00, 0x08, 0x00 });
    // Each value repeats the number of the type that is asked for it: id 2 holds 8, id 3 holds 9
    // and id 4 holds 12. A getter that went to the wrong record would return a different number.
    f.source.Put(0, 3, { 0x01, 0x00, 0x09, 0x00 });
    f.source.Put(0, 4, { 0x01, 0x00, 0x0c, 0x00 });
    f.Build();
    // Without managers each getter answers an empty reference of its own.
    const SharedRef<Probe>* emptyA = DefinitionTypes::GetDefinitionA<Probe>(*f.registry, 2);
    const SharedRef<Probe>* emptyB = DefinitionTypes::GetDefinitionB<Probe>(*f.registry, 3);
    const SharedRef<Probe>* emptyC = DefinitionTypes::GetDefinitionC<Probe>(*f.registry, 4);
    ASSERT_TRUE(emptyA != nullptr && emptyB != nullptr && emptyC != nullptr);
    EXPECT_FALSE(*emptyA);
    EXPECT_FALSE(*emptyB);
    EXPECT_FALSE(*emptyC);
    // Each getter has an empty reference of its own, which makes the address tell who answered.
    // The last check of this test relies on that.
    EXPECT_NE(emptyA, emptyB);
    EXPECT_NE(emptyB, emptyC);
    EXPECT_NE(emptyA, &EmptyDefinitionRef<Probe>());

    // Once a manager exists its getter asks it, also while the registry is still building,
    // where the registry's own lookup answers the shared empty record.
    while (f.registry->Manager(12) == nullptr && !f.registry->IsReady())
        f.registry->BuildTypes();
    ASSERT_NE(f.registry->Manager(12), nullptr);
    if (!f.registry->IsReady()) {
        // The cast is allowed because the fixture's creators make every manager with the probe
        // type. Equal addresses then prove that the getter passes on the manager's own answer.
        const auto* sequences = static_cast<const TypedDefinitionManager<Probe>*>(f.registry->Manager(12));
        EXPECT_EQ(DefinitionTypes::GetDefinitionC<Probe>(*f.registry, 4), sequences->Get(4, nullptr));
        EXPECT_EQ(f.registry->GetForTypeIndex<Probe>(12, 4), &EmptyDefinitionRef<Probe>());
    }
    (void)f.Steps(5);
    ASSERT_TRUE(f.registry->IsReady());
    for (uint32_t type : { 8u, 9u, 12u })
        while (f.registry->Manager(type)->Load() == ArchiveStatus::Pending) {
        }
    ASSERT_TRUE(*DefinitionTypes::GetDefinitionA<Probe>(*f.registry, 2));
    EXPECT_EQ((*DefinitionTypes::GetDefinitionA<Probe>(*f.registry, 2))->value, 8);
    ASSERT_TRUE(*DefinitionTypes::GetDefinitionB<Probe>(*f.registry, 3));
    EXPECT_EQ((*DefinitionTypes::GetDefinitionB<Probe>(*f.registry, 3))->value, 9);
    ASSERT_TRUE(*DefinitionTypes::GetDefinitionC<Probe>(*f.registry, 4));
    EXPECT_EQ((*DefinitionTypes::GetDefinitionC<Probe>(*f.registry, 4))->value, 12);
    EXPECT_FALSE(*DefinitionTypes::GetDefinitionC<Probe>(*f.registry, 5)) << "an id the type does not hold";

    // The getters follow their numbers: C pointed at type 9 asks type 9's manager, and at a slot
    // without a manager answers its own empty reference.
    DefinitionTypes::typeC = 9;
    const SharedRef<Probe>* throughNine = DefinitionTypes::GetDefinitionC<Probe>(*f.registry, 3);
    DefinitionTypes::typeC = 14;
    const SharedRef<Probe>* throughFourteen = DefinitionTypes::GetDefinitionC<Probe>(*f.registry, 4);
    // Restored before the answers are compared, since the number is shared by the whole process
    // and later tests expect 12.
    DefinitionTypes::typeC = 12;
    // With the number set to 9, C gives the same reference as B for id 3. Equal addresses show
    // that both went to one manager.
    EXPECT_EQ(throughNine, DefinitionTypes::GetDefinitionB<Probe>(*f.registry, 3));
    EXPECT_EQ(throughFourteen, emptyC);
}

TEST(ConfigDefinitions, EntryLookupsFollowTheirTypeIndexesAndHaveEmptyRecordsOfTheirOwn)
{
    EXPECT_EQ(ConfigDefinitions::EntryTypeIndex(), ConfigDefinitions::kMapElementType);
    // The two indexes belong to the class, not to a registry, so they are saved here and put back
    // at the end for the tests that follow.
    const uint32_t entry = ConfigDefinitions::EntryTypeIndex();
    const uint32_t entryB = ConfigDefinitions::EntryTypeIndexB();
    // The first number steers GetEntry and the second GetEntryB. Types 69 and 60 are chosen
    // because the fixture has a record for each: id 7 with value 7 and id 3 with value 256.
    ConfigDefinitions::SetEntryTypeIndexes(69, 60);
    RegistryFixture f;
    f.Build();
    // Before the build has made the types: NotFound and each lookup's own empty record.
    ArchiveStatus status = ArchiveStatus::Ready;
    // The status is set to Ready before both calls, so the NotFound read afterwards must have been
    // written by the lookup.
    const SharedRef<Probe>* emptyA = f.registry->GetEntry<Probe>(7, &status);
    EXPECT_EQ(status, ArchiveStatus::NotFound);
    status = ArchiveStatus::Ready;
    const SharedRef<Probe>* emptyB = f.registry->GetEntryB<Probe>(3, &status);
    EXPECT_EQ(status, ArchiveStatus::NotFound);
    ASSERT_TRUE(emptyA != nullptr && emptyB != nullptr);
    EXPECT_FALSE(*emptyA);
    EXPECT_FALSE(*emptyB);
    // Neither empty record is the other lookup's nor the shared one. The address of the second is
    // used again below.
    EXPECT_NE(emptyA, emptyB);
    EXPECT_NE(emptyA, &EmptyDefinitionRef<Probe>());
    // The status may be left out, and the answer is the same reference as with it.
    EXPECT_EQ(f.registry->GetEntry<Probe>(7), emptyA) << "without a status to write";

    (void)f.Steps(5);
    ASSERT_TRUE(f.registry->IsReady());
    while (f.registry->Manager(69)->Load() == ArchiveStatus::Pending || f.registry->Manager(60)->Load() == ArchiveStatus::Pending) {
    }
    status = ArchiveStatus::NotFound;
    const SharedRef<Probe>* seven = f.registry->GetEntry<Probe>(7, &status);
    ASSERT_TRUE(*seven);
    EXPECT_EQ((*seven)->value, 7);
    EXPECT_EQ(status, ArchiveStatus::Ready);
    ASSERT_TRUE(*f.registry->GetEntryB<Probe>(3));
    EXPECT_EQ((*f.registry->GetEntryB<Probe>(3))->value, 256);
    // The manager answers an unknown id itself.
    EXPECT_FALSE(*f.registry->GetEntry<Probe>(8));
    // An index outside the table selects nothing.
    ConfigDefinitions::SetEntryTypeIndexes(69, kDefinitionTypeSlots);
    status = ArchiveStatus::Ready;
    // The slot count is one past the last valid index. The lookup falls back to the same empty
    // record it gave before the build and does not read beyond the table.
    EXPECT_EQ(f.registry->GetEntryB<Probe>(3, &status), emptyB);
    EXPECT_EQ(status, ArchiveStatus::NotFound);
    ConfigDefinitions::SetEntryTypeIndexes(entry, entryB);
}

// Follows one id through three answers: NotFound while the type has no manager, Pending while it
// has one but the registry is still building, and Ready with the record at the end. A caller can
// therefore tell waiting from giving up.
TEST(ConfigDefinitions, CurrentTypeLookupAnswersPendingBeforeReadyAndNotFoundWithoutAManager)
{
    EXPECT_EQ(ConfigDefinitions::CurrentTypeIndex(), ConfigDefinitions::kItemType);
    // This index is also shared by the process; the saved value goes back in the last line.
    const uint32_t current = ConfigDefinitions::CurrentTypeIndex();
    ConfigDefinitions::SetCurrentTypeIndex(69);
    RegistryFixture f;
    f.Build();
    ArchiveStatus status = ArchiveStatus::Ready;
    // Unlike the entry lookups, this one falls back to the shared empty record.
    EXPECT_EQ(f.registry->GetForCurrentType<Probe>(7, &status), &EmptyDefinitionRef<Probe>());
    EXPECT_EQ(status, ArchiveStatus::NotFound) << "no manager made yet";
    (void)f.Steps(3);
    ASSERT_NE(f.registry->Manager(69), nullptr);
    ASSERT_FALSE(f.registry->IsReady());
    status = ArchiveStatus::Ready;
    EXPECT_FALSE(*f.registry->GetForCurrentType<Probe>(7, &status));
    EXPECT_EQ(status, ArchiveStatus::Pending) << "a manager, but the registry is still building";
    (void)f.Steps(2);
    ASSERT_TRUE(f.registry->IsReady());
    while (f.registry->Manager(69)->Load() == ArchiveStatus::Pending) {
    }
    status = ArchiveStatus::NotFound;
    const SharedRef<Probe>& seven = *f.registry->GetForCurrentType<Probe>(7, &status);
    ASSERT_TRUE(seven);
    EXPECT_EQ(seven->value, 7);
    EXPECT_EQ(status, ArchiveStatus::Ready);
    // An index outside the table gives NotFound even though the registry is ready, so Pending is
    // not used for something that can never arrive.
    ConfigDefinitions::SetCurrentTypeIndex(kDefinitionTypeSlots);
    status = ArchiveStatus::Ready;
    EXPECT_EQ(f.registry->GetForCurrentType<Probe>(7, &status), &EmptyDefinitionRef<Probe>());
    EXPECT_EQ(status, ArchiveStatus::NotFound);
    ConfigDefinitions::SetCurrentTypeIndex(current);
}

TEST(ConfigDefinitions, TagsAreTheSevenProcessObjects)
{
    RegistryFixture f;
    f.Build();
    // Tags are fetched from the class, not from a registry, so the same pointer serves before the
    // build, after it and after a reset.
    const DomainTag* zero = ConfigDefinitions::Tag(0);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->descriptor->typeNumber, 60);
    EXPECT_EQ(ConfigDefinitions::Tag(9)->descriptor->typeNumber, 80);
    // Domain numbers have gaps: 0 and 9 exist but 3 does not, so the result must be tested for
    // null before use.
    EXPECT_EQ(ConfigDefinitions::Tag(3), nullptr);
    EXPECT_FALSE(*f.registry->GetByTag<Probe>(zero, 3)) << "not ready";
    (void)f.Steps(5);
    ASSERT_TRUE(f.registry->IsReady());
    while (f.registry->Manager(60)->Load() == ArchiveStatus::Pending) {
    }
    ASSERT_TRUE(*f.registry->GetByTag<Probe>(zero, 3));
    EXPECT_EQ((*f.registry->GetByTag<Probe>(zero, 3))->value, 256);
    // The copy has the same contents at another address. It is refused, so callers must pass on
    // the pointer they got from Tag.
    const DomainTag lookalike = *zero;
    EXPECT_FALSE(*f.registry->GetByTag<Probe>(&lookalike, 3)) << "tags are compared by identity";
    EXPECT_FALSE(*f.registry->GetByTag<Probe>(nullptr, 3));
    f.registry->Reset();
    EXPECT_FALSE(*f.registry->GetByTag<Probe>(zero, 3)) << "empty again after a reset";
    EXPECT_EQ(f.registry->Records(), nullptr);
}

// The active set reads from type 11, yet the registry becomes ready without that type. The status
// must then be NotFound, since an answer of Pending would keep a caller waiting for ever.
TEST(ConfigDefinitions, WithoutTypeElevenTheActiveSetAnswersNotFound)
{
    RegistryFixture f;
    f.variants[11] = 0;
    f.Build();
    (void)f.Steps(5);
    ASSERT_TRUE(f.registry->IsReady());
    ArchiveStatus status = ArchiveStatus::Ready;
    EXPECT_FALSE(*f.registry->GetFromActiveSet<Probe>(5, &status));
    EXPECT_EQ(status, ArchiveStatus::NotFound);
}

TEST(ConfigDefinitions, TasksAndWatchedArchivesHoldTheWaitingState)
{
    RegistryFixture f;
    // Two things hold the build back, a long task and archive 28. The task ends during the twenty
    // calls below, which shows that the archive alone is enough to keep the registry waiting.
    f.taskRuns = 7;  // the first task needs seven runs
    f.source.archivesPending.insert(28);
    f.Build();
    (void)f.Steps(4);
    ASSERT_EQ(f.registry->GetState(), ConfigDefinitions::State::Waiting);
    // The earlier calls have asked for this archive too, so only the increase from here on is
    // counted.
    const int askedBefore = f.source.indexCallsOf[28];
    (void)f.Steps(20);
    EXPECT_EQ(f.registry->GetState(), ConfigDefinitions::State::Waiting);
    // Asked on a countdown, not on every call: the reload is 5 polls, so every sixth call.
    const int asked = f.source.indexCallsOf[28] - askedBefore;
    // Twenty calls at one question in six make three or four, depending on where the countdown
    // stood when the counting began.
    EXPECT_GE(asked, 3);
    EXPECT_LE(asked, 4);
    EXPECT_EQ(f.registry->TaskCount(), 0u);  // the task finished meanwhile

    f.source.archivesPending.erase(28);
    // Several calls may pass before the countdown lets the registry ask again, so it need not be
    // ready on the first one. The limit of ten keeps a broken build from looping without end.
    for (int i = 0; i < 10 && !f.registry->IsReady(); ++i)
        f.registry->BuildTypes();
    EXPECT_TRUE(f.registry->IsReady());
    // A loaded archive is never asked again by the readiness poll.
    const int afterReady = f.source.indexCallsOf[13];
    EXPECT_TRUE(f.registry->PollArchiveIndexes());
    EXPECT_EQ(f.source.indexCallsOf[13], afterReady);
}

TEST(ConfigDefinitions, SideTasksOffQueuesThree)
{
    RegistryFixture f;
    f.Build();
    // Must come before the first BuildTypes call, which is the one that queues the tasks. The
    // factory then sees a false flag and adds three.
    f.registry->SetQueueSideTasks(false);
    f.registry->BuildTypes();
    EXPECT_EQ(f.registry->TasksUnsized(), 3);
}

TEST(ConfigDefinitions, PendingManagersLoadInTheReadyStateAndProgressRises)
{
    RegistryFixture f;
    // The source answers Pending three times for this group before it hands the group over.
    f.source.takePendingLeft[11] = 3;  // type 11's group arrives late
    f.Build();
    (void)f.Steps(5);
    ASSERT_TRUE(f.registry->IsReady());
    // Ready means that the managers exist and lookups are open; fully loaded comes later. The
    // remaining loading is done by further BuildTypes calls, which is why callers keep making
    // them.
    EXPECT_FALSE(f.registry->IsFullyLoaded());
    const uint32_t work = f.registry->WorkTotal();
    EXPECT_GT(work, 0u);
    double last = f.registry->Progress();
    int calls = 0;
    while (!f.registry->IsFullyLoaded() && calls < 20) {
        f.registry->BuildTypes();
        ++calls;
        // Progress may stand still while a group is pending but must not go back, so neighbouring
        // values are compared with at least, not with more than.
        EXPECT_GE(f.registry->Progress(), last);
        last = f.registry->Progress();
    }
    EXPECT_TRUE(f.registry->IsFullyLoaded());
    EXPECT_GE(calls, 3);  // type 11's group is handed over on the fourth attempt
    EXPECT_TRUE(f.registry->Manager(11)->IsLoaded());
    // Every paged type settles its group and its file slots; the LRU cache (34) and the preloaded
    // table (83) count no group of their own.
    EXPECT_EQ(f.registry->LoadedTotal(), work - 2);
    // Exactly 1.0 although LoadedTotal stays two below WorkTotal, so progress must not be worked
    // out elsewhere as the plain quotient of the two.
    EXPECT_DOUBLE_EQ(f.registry->Progress(), 1.0);
}

TEST(ConfigDefinitions, ResetRebuildsEverythingAndDeviceResetClearsCaches)
{
    RegistryFixture f;
    f.Build();
    (void)f.Steps(5);
    // The five calls above only make the registry ready. These further ones load the managers, so
    // that the device reset below has pages to drop.
    for (int i = 0; i < 10; ++i)
        f.registry->BuildTypes();
    ASSERT_TRUE(f.registry->IsFullyLoaded());
    // A reference of the test's own, which keeps this record alive whatever the caches drop and
    // gives an object to compare with later.
    SharedRef<Probe> held = *f.registry->GetDirectTypeDefinition<Probe>(7);
    ASSERT_TRUE(held);
    (void)f.registry->GetDirectTypeDefinition<Probe>(-1);
    // Taken after both lookups, so the records they brought in are part of the number.
    const int live = g_liveProbes.load();
    f.registry->OnDeviceReset(1);
    // With argument 1 the live count does not move; the next call, with 0, is the one that drops
    // the pages.
    EXPECT_EQ(g_liveProbes.load(), live);
    f.registry->OnDeviceReset(0);  // the pages go; the last and default entries stay
    EXPECT_EQ(g_liveProbes.load(), live);
    // The same object as before, not a second decode of the same bytes. Code holding a record
    // across a device reset still agrees with a new lookup.
    EXPECT_EQ(f.registry->GetDirectTypeDefinition<Probe>(7)->Get(), held.Get());

    f.registry->Reset();
    // A reset goes back to the very first state, without managers and with no work counted, and
    // leaves the registry usable: the next five calls pass through the same states as the first
    // build.
    EXPECT_EQ(f.registry->GetState(), ConfigDefinitions::State::Queueing);
    EXPECT_EQ(f.ManagerCount(), 0u);
    EXPECT_FALSE(*f.registry->GetDirectTypeDefinition<Probe>(7));
    EXPECT_EQ(f.registry->WorkTotal(), 0u);
    EXPECT_EQ(f.Steps(5), (std::vector<uint32_t> { 0, 1, 1, 2, 3 }));
    // One call for each of the two builds, so a reset also makes the registry ask for its tasks
    // again.
    EXPECT_EQ(f.factoryCalls, 2);
    EXPECT_EQ(f.ManagerCount(), 35u);
    EXPECT_TRUE(f.registry->IsReady());
}

// Swaps the probe creators for the default ones and checks the class of each manager, not just its
// presence. A dynamic_cast gives null when a slot was filled by the creator of another class.
TEST(ConfigDefinitions, DefaultCreatorsBuildTheirClassesOverTheRealRows)
{
    RegistryFixture f;
    f.creators = ConfigDefinitions::DefaultCreators();
    f.Build();
    (void)f.Steps(5);
    ASSERT_TRUE(f.registry->IsReady());
    EXPECT_NE(f.registry->Manager(12), nullptr);
    EXPECT_NE(f.registry->Manager(10), nullptr);
    EXPECT_NE(f.registry->Manager(83), nullptr);
    // Types the record-class creators add, each with its own class.
    EXPECT_NE(dynamic_cast<TypedDefinitionManager<GoalDefinition>*>(f.registry->Manager(85)), nullptr);
    EXPECT_NE(dynamic_cast<SceneryDefinitionManager*>(f.registry->Manager(6)), nullptr);
    EXPECT_NE(dynamic_cast<TypedDefinitionManager<MapElementDefinition>*>(f.registry->Manager(36)), nullptr);
    EXPECT_NE(dynamic_cast<TypedDefinitionManager<DataTableDefinition>*>(f.registry->Manager(40)), nullptr);
    EXPECT_NE(dynamic_cast<TypedDefinitionManager<DataRowDefinition>*>(f.registry->Manager(41)), nullptr);
    for (uint32_t type : { 4u, 5u, 8u, 31u, 32u })
        EXPECT_NE(f.registry->Manager(type), nullptr) << type;
    // Every variable type holds the records of its own kind; the bits reach them.
    for (const VariableKind& kind : kVariableKinds) {
        // The cast proves the manager's class, and the address check below proves that it was
        // given the row of its own type number and not a neighbour's.
        const auto* variables = dynamic_cast<VariableDefinitionManager*>(f.registry->Manager(uint32_t(kind.typeNumber)));
        ASSERT_NE(variables, nullptr) << kind.typeNumber;
        EXPECT_EQ(variables->Kind(), &kind);
    }
    const auto* bits = dynamic_cast<VariableBitDefinitionManager*>(f.registry->Manager(69));
    ASSERT_NE(bits, nullptr);
    // The bits need a way to reach their variables, so a resolver must have been set by the time
    // the registry is ready.
    EXPECT_NE(bits->Resolver(), nullptr);

    // A type whose creator is taken out of the table stays null.
    RegistryFixture without;
    without.creators = ConfigDefinitions::DefaultCreators();
    // An empty creator slot is accepted: the type is skipped and the build still ends in Ready, as
    // it does when the type's variant is 0.
    without.creators[40] = nullptr;
    without.Build();
    (void)without.Steps(5);
    ASSERT_TRUE(without.registry->IsReady());
    EXPECT_EQ(without.registry->Manager(40), nullptr);
}

} // namespace

// Definitions may be set at any time, but reading is closed until the registry is ready. Both a
// closed registry and an unknown id answer with sprite -1, so that value alone does not tell the
// two apart.
TEST(ConfigDefinitions, CursorDefinitionsAnswerOnlyOnceReadyAndEmptyForOtherIds)
{
    RegistryFixture f;
    f.Build();
    // The three values are the sprite and then the two hot spot coordinates. Id 9 is set before id
    // 2, so a lookup that relied on ids arriving in ascending order would fail.
    f.registry->SetCursorDefinition(9, {120, 4, 5});
    f.registry->SetCursorDefinition(2, {7, 0, 1});
    EXPECT_EQ(f.registry->GetCursorDefinition(9).spriteId, -1) << "not ready";
    (void)f.Steps(5);
    ASSERT_TRUE(f.registry->IsReady());
    const CursorDefinition nine = f.registry->GetCursorDefinition(9);
    EXPECT_EQ(nine.spriteId, 120);
    EXPECT_EQ(nine.hotX, 4);
    EXPECT_EQ(nine.hotY, 5);
    EXPECT_EQ(f.registry->GetCursorDefinition(2).spriteId, 7);
    EXPECT_EQ(f.registry->GetCursorDefinition(5).spriteId, -1);
    // Setting an id again replaces its definition.
    f.registry->SetCursorDefinition(2, {8, 1, 1});
    // Read back at once: a change made after the registry is ready needs no further BuildTypes
    // call.
    EXPECT_EQ(f.registry->GetCursorDefinition(2).spriteId, 8);
}

// Two conditions must both hold, so two registries are used: one is ready but was never given a
// definition, the other was given one before it was ready. Either alone answers null.
TEST(ConfigDefinitions, DefaultInterfaceDefinitionAnswersOnlyOnceReadyAndSet)
{
    RegistryFixture f;
    f.Build();
    (void)f.Steps(5);
    ASSERT_TRUE(f.registry->IsReady());
    EXPECT_EQ(f.registry->GetDefaultInterfaceDefinition(), nullptr) << "nobody has filled it";

    RegistryFixture early;
    early.Build();
    DefaultInterfaceDefinition definition;
    EXPECT_EQ(definition.FontId(), -1) << "a new definition names no font";
    // Every id gets a different value, 100 plus its index, so index 3 holds 103 and index 7 holds
    // 107. Reading the font from a wrong place would show up as another number.
    for (size_t i = 0; i < DefaultInterfaceDefinition::kIdCount; ++i)
        definition.ids[i] = int32_t(100 + i);
    early.registry->SetDefaultInterfaceDefinition(definition);
    EXPECT_EQ(early.registry->GetDefaultInterfaceDefinition(), nullptr) << "not ready";
    (void)early.Steps(5);
    ASSERT_TRUE(early.registry->IsReady());
    const DefaultInterfaceDefinition* got = early.registry->GetDefaultInterfaceDefinition();
    // What was set before the build is kept through it and becomes visible once the registry is
    // ready, with no need to set it again.
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->FontId(), 103) << "the fourth id is the font";
    EXPECT_EQ(got->ids[7], 107);
    // Setting it again replaces the whole record.
    early.registry->SetDefaultInterfaceDefinition(DefaultInterfaceDefinition {});
    EXPECT_EQ(early.registry->GetDefaultInterfaceDefinition()->FontId(), -1);
    // Index 7 is checked as well as the font, because a replacement that copied only some of the
    // ids would leave 107 here.
    EXPECT_EQ(early.registry->GetDefaultInterfaceDefinition()->ids[7], -1);
}
