/*
 * Runs short assembled scripts that read and write variables and bit fields, then checks the
 * stacks, the stored values and the index of held changes. A fake resolver supplies the variable
 * references, and the fixture gives the runner one store for domain 0 and one for domain 2. A
 * further store for domain 2 is bound to the state itself and is reached by operations marked
 * "alt". Tests that go through several failing scripts build a new harness for each, so that no
 * cached script or stack carries over.
 */
#include "script/ScriptOps.h"

#include "script/ScriptEnvironment.h"
#include "script/ScriptReferenceResolver.h"
#include "script/ScriptTestSupport.h"
#include "core/SharedPtr.h"
#include "net/ServerConnection.h"
#include "vars/ComponentIndex.h"
#include "vars/VarDomain.h"
#include "vars/VarType.h"
#include "vars/VarValue.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

// Builds the registry, then walks the ids upwards, so the lowest id with this base type wins. The
// answer is null when no type has it.
const VarType* FirstTypeOf(const VarBaseType* base)
{
    VarTypeRegistry::Build();
    for (int32_t id = 0; id <= VarTypeRegistry::kMaxId; ++id)
        if (const VarType* type = VarTypeRegistry::FindById(id); type != nullptr && type->baseType == base)
            return type;
    return nullptr;
}

// Variables 1 (int), 2 (long) and 3 (string) in any domain; bit field 10 is bits 4..6 of the int
// variable in domain 2, field 11 the same bits in domain 0.
class FakeResolver final : public ScriptReferenceResolver {
public:
    bool ResolveVariable(uint8_t domainCode, uint16_t id, VarRef& out) override
    {
        // The null at index 0 lets the variable id index the array directly; the check below
        // limits it to 1 to 3 before it is used.
        const VarBaseType* bases[] = { nullptr, &kVarBaseTypeInt, &kVarBaseTypeLong, &kVarBaseTypeString };
        if (id < 1 || id > 3 || VarDomainDescriptor::Find(domainCode) == nullptr)
            return false;
        out.id = id;
        out.type = FirstTypeOf(bases[id]);
        out.domain = VarDomainDescriptor::Find(domainCode);
        return out.type != nullptr;
    }
    bool ResolveVariableBits(uint16_t id, VarBitRef& out) override
    {
        if (id != 10 && id != 11)
            return false;
        // Both fields lie on variable 1, the int, and differ only in domain, so one script text
        // can test either domain by changing the field number.
        if (!ResolveVariable(id == 10 ? 2 : 0, 1, out.base))
            return false;
        // Both ends are included, so the field is three bits wide and holds 0 to 7.
        out.lowBit = 4;
        out.highBit = 6;
        return true;
    }
};

// The resolver and the stores are declared before the harness, which is given pointers to them, so
// they are built first and destroyed last.
class ScriptVarOpsTest : public ::testing::Test {
protected:
    ScriptVarOpsTest()
        : h(nullptr, &resolver)
    {
        h.runner.SetDomain(0, &client);
        h.runner.SetDomain(2, &inline2);
    }

    // Does the work of the harness's own Run, but with a step between acquiring the state and
    // running it, where the second store for domain 2 can be bound.
    const ScriptStatus* RunWithDomains(uint32_t id)
    {
        ScriptRef script;
        if (h.cache.Get(id, script) != ArchiveStatus::Ready)
            return nullptr;
        h.state = h.runner.AcquireState(script);
        // The last argument puts the store in the second map, the one that "alt" operations use;
        // the runner's own binding for domain 2 stays in the first.
        h.state->BindDomain(2, &alternate2, true);
        // Finished reads this flag and the report count below, so both have to be set here, as Run
        // would do.
        h.started = true;
        h.reportsBefore = h.reporter.texts.size();
        return h.runner.Run(*h.state, ScriptRunner::kDefaultLimit);
    }

    FakeResolver resolver;
    VarDomain client;
    VarDomain inline2;
    VarDomain alternate2;
    kiln_test::ScriptHarness h;
};

TEST_F(ScriptVarOpsTest, VariablesPushOnTheStackOfTheirType)
{
    VarRef ref;
    ASSERT_TRUE(resolver.ResolveVariable(2, 1, ref));
    // 0x75 is 0111 0101 in binary, so bits 4 to 6 hold 7, the value expected from the bit field
    // push.
    inline2.SetValue(ref, TypedValue::FromU32(0x75));
    TypedValue text = TypedValue::FromCString("hello");
    ASSERT_TRUE(resolver.ResolveVariable(2, 3, ref));
    inline2.SetValue(ref, text);
    ASSERT_TRUE(resolver.ResolveVariable(2, 1, ref));
    alternate2.SetValue(ref, TypedValue::FromU32(9));

    ASSERT_TRUE(h.Add(1, "PushVar 2 1\nPushVar 2 1 alt\nPushVar 2 3\nPushVar 2 2\nPushVarBits 10\nReturn\n"));
    ASSERT_TRUE(h.Finished(RunWithDomains(1)));
    std::vector<int32_t> ints(h.state->intStack.begin(), h.state->intStack.begin() + h.state->intCount);
    // The ints appear in push order: the plain read, the "alt" read and the bit field. The string
    // and the long pushed between them went to their own stacks.
    EXPECT_EQ(ints, std::vector<int32_t>({ 0x75, 9, 7 }));
    ASSERT_EQ(h.state->objectCount, 1u);
    EXPECT_STREQ(h.state->objectStack[0].value.AsString().CStr(), "hello");
    // Variable 2 was never given a value, yet reading it still pushes one long.
    EXPECT_EQ(h.state->longCount, 1u);
}

TEST_F(ScriptVarOpsTest, BitFieldWritesAndRefusals)
{
    // The last member is the whole int expected in variable 1 of domain 2 after the run, not the
    // field's value: writing 5 to bits 4 to 6 stores 5 << 4, which is 80.
    struct Case {
        const char* source;
        bool error;
        int32_t stored;
    };
    const Case cases[] = {
        { "PushInt 5\nPopVarBits 10\nReturn\n", false, 5 << 4 },
        // 8 does not fit three bits: refused in domain 2, ignored in the client domain 0.
        { "PushInt 8\nPopVarBits 10\nReturn\n", true, 0 },
        { "PushInt 8\nPopVarBits 11\nReturn\n", false, 0 },
        { "PushInt -1\nPopVarBits 10\nReturn\n", true, 0 },
        // An unresolved field and a missing variable end the run.
        { "PushInt 1\nPopVarBits 12\nReturn\n", true, 0 },
        { "PushVar 2 9\nReturn\n", true, 0 },
        // Domain 5 is not bound in this run.
        { "PushVar 5 1\nReturn\n", true, 0 },
    };
    VarRef ref;
    ASSERT_TRUE(resolver.ResolveVariable(2, 1, ref));
    for (const Case& c : cases) {
        // Each case starts from a stored 0, so the 80 written by the first cannot show up in the
        // later ones.
        inline2.Clear();
        inline2.SetValue(ref, TypedValue::FromU32(0));
        ASSERT_TRUE(h.Add(1, c.source));
        h.cache.EvictIdle();
        // The new cache holds no scripts, so id 1 is decoded from this case's bytes. The runner is
        // new as well, which is why the domains are bound again.
        kiln_test::ScriptHarness fresh(nullptr, &resolver);
        fresh.files = h.files;
        fresh.runner.SetDomain(0, &client);
        fresh.runner.SetDomain(2, &inline2);
        ScriptRef script;
        ASSERT_EQ(fresh.cache.Get(1, script), ArchiveStatus::Ready);
        const ScriptStatus* status = fresh.runner.Run(*fresh.runner.AcquireState(script), 1000);
        EXPECT_EQ(status != nullptr && status->code == ScriptStatusCode::ScriptError, c.error) << c.source;
        TypedValue value = inline2.GetValue(ref);
        // The value is read as an int only if it holds one; with any other type the case counts as
        // having stored 0.
        int32_t stored = value.value.TypeId() == AnyValue::TypeIdU32() ? int32_t(value.value.AsU32()) : 0;
        EXPECT_EQ(stored, c.stored) << c.source;
    }
}

// The index a script write touches, on a clock the test sets.
class ClockHost final : public ComponentIndexHost {
public:
    ChangeableComponent* FindComponent(int32_t) override { return nullptr; }
    bool FindVariable(int32_t, VarRef&) override { return false; }
    VarDomain* SyncedVars() override { return nullptr; }
    void NoteVariableChanged(int32_t, int32_t) override {}
    void SetWorldTarget(const AnyCoord&, uint64_t, const AnyCoord&) override {}
    SharedPtr<ServerConnection> ActiveConnection() override { return {}; }
    uint64_t NowMilliseconds() const override { return 7000; }
};

// Its one job is to hand the test's change index to the running script.
class VarOpsIndexEnvironment final : public ScriptEnvironment {
public:
    explicit VarOpsIndexEnvironment(ComponentIndex& index)
        : m_index(index)
    {
    }
    ComponentIndex* ComponentChanges() const override { return &m_index; }

private:
    ComponentIndex& m_index;
};

TEST_F(ScriptVarOpsTest, StoresGoToTheChosenMapAndHoldDomainTwoChanges)
{
    ClockHost host;
    ComponentIndex index(host);
    VarOpsIndexEnvironment environment(index);
    // Has to be set before the run, because this is how the script's writes reach the change
    // index.
    h.runner.SetEnvironment(&environment);
    ASSERT_TRUE(h.Add(1, "PushInt 5\nPopVar 2 1\nPushInt 6\nPopVar 2 1 alt\nPushLong 7\nPopVar 2 2\n"
                         "PushString \"hi\"\nPopVar 2 3\nPushInt 8\nPopVar 0 1\nReturn\n"));
    ASSERT_TRUE(h.Finished(RunWithDomains(1)));
    // The environment is local to this test while the runner belongs to the fixture and outlives
    // it, so the pointer is taken back here.
    h.runner.SetEnvironment(nullptr);
    VarRef ref;
    ASSERT_TRUE(resolver.ResolveVariable(2, 1, ref));
    // The same variable holds 5 in one store and 6 in the other, so each write reached only the
    // map it named.
    EXPECT_EQ(IntOf(inline2.GetValue(ref)), 5);
    EXPECT_EQ(IntOf(alternate2.GetValue(ref)), 6);
    ASSERT_TRUE(resolver.ResolveVariable(2, 2, ref));
    EXPECT_EQ(LongOf(inline2.GetValue(ref)), 7);
    ASSERT_TRUE(resolver.ResolveVariable(2, 3, ref));
    EXPECT_STREQ(inline2.GetValue(ref).value.AsString().CStr(), "hi");
    ASSERT_TRUE(resolver.ResolveVariable(0, 1, ref));
    EXPECT_EQ(IntOf(client.GetValue(ref)), 8);
    // Domain 2's int and string writes are held for 500 ms; the long and domain 0 are not.
    const ComponentChange* held = index.Find(1, 1);
    ASSERT_NE(held, nullptr);
    // The clock stands at 7000 and the hold lasts 500, which gives 7500.
    EXPECT_EQ(held->expiry, 7500u);
    EXPECT_NE(index.Find(2, 3), nullptr);
    // Variable 1 was written through both maps but has a single entry; the string variable makes
    // the second.
    EXPECT_EQ(index.Size(), 2u);
    EXPECT_EQ(index.TouchSetSize(), 2u);
}

// A refused store must not take its operand: each script pushes one int first, and that int must
// still be counted after the error.
TEST_F(ScriptVarOpsTest, RefusedStoresLeaveTheStacks)
{
    struct Case {
        const char* source;
        uint32_t ints;
        uint32_t objects;
    };
    // The third script shows that the stack is chosen by the variable's type: the int on the int
    // stack does not serve a string variable, and it stays there.
    const Case cases[] = {
        // Domain 0 is bound only in the first map.
        {"PushInt 1\nPopVar 0 1 alt\nReturn\n", 1, 0},
        // An unresolved variable.
        {"PushInt 1\nPopVar 2 9\nReturn\n", 1, 0},
        // A string variable with nothing on the object stack.
        {"PushInt 1\nPopVar 2 3\nReturn\n", 1, 0},
    };
    for (const Case& c : cases) {
        kiln_test::ScriptHarness fresh(nullptr, &resolver);
        fresh.runner.SetDomain(0, &client);
        fresh.runner.SetDomain(2, &inline2);
        ASSERT_TRUE(fresh.Add(1, c.source));
        ScriptRef script;
        ASSERT_EQ(fresh.cache.Get(1, script), ArchiveStatus::Ready);
        // Kept in a variable because the stack counts are read from it after the failed run.
        ScriptVMState* state = fresh.runner.AcquireState(script);
        const ScriptStatus* status = fresh.runner.Run(*state, 1000);
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->code, ScriptStatusCode::ScriptError) << c.source;
        EXPECT_EQ(state->intCount, c.ints) << c.source;
        EXPECT_EQ(state->objectCount, c.objects) << c.source;
    }
}

} // namespace
} // namespace hvn
