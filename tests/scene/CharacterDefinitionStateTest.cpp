/*
 * Checks how a character's definition state turns an id into the definition it shows.
 * RefreshDefinition looks the id up, asks the host to resolve a variant when the definition has a
 * variant table, and then has the host either apply the result or dispose of what was there. A
 * map-backed lookup and a host that logs its calls stand on either side of the state, so the tests
 * can compare both the resulting pointers and the order of the calls. The last test puts a
 * registry that has not finished loading in place of the map.
 */
#include "scene/CharacterDefinitionState.h"

#include "definitions/ConfigDefinitions.h"
#include "definitions/DefinitionFactory.h"
#include "definitions/FakeRecordSource.h"
#include "scene/CharacterVarDomain.h"
#include "vars/VarType.h"
#include "vars/VarValue.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace hvn {
namespace {

// The order of the variants is the order of the table, so the selector's value picks them by
// position. With no variants the table stays empty and a refresh is expected not to consult the
// host for one.
SharedPtr<TransformableDefinition> TransformableRecord(int32_t id, std::vector<int32_t> variants = {})
{
    SharedPtr<TransformableDefinition> definition = MakeDefinition<TransformableDefinition>(nullptr, id);
    for (int32_t variant : variants)
        definition->variantTable.PushBack(variant);
    return definition;
}

class Lookup final : public CharacterDefinitionLookup {
public:
    // An unknown id gives an empty pointer, the same answer the registry lookup gives while it is
    // not ready.
    SharedPtr<TransformableDefinition> FindCharacterDefinition(int32_t id) const override
    {
        auto it = definitions.find(id);
        return it == definitions.end() ? SharedPtr<TransformableDefinition>() : it->second;
    }
    std::map<int32_t, SharedPtr<TransformableDefinition>> definitions;
};

// A character that picks its variant by a bit range of its own variables: the range's value
// indexes the definition's variant table; -1 there (or an index past the end) selects none.
class Host final : public CharacterDefinitionHost {
public:
    explicit Host(const Lookup& lookup)
        : m_lookup(lookup)
    {
        // The registry has to be built before FindById can supply the type for the selector below.
        VarTypeRegistry::Build();
        selector.base.id = 40;
        selector.base.type = VarTypeRegistry::FindById(0);
        selector.base.defaultOverride = false;
        // Bits 2 and 3 form a two-bit range with values 0 to 3, enough to reach past the end of
        // the two- and three-entry tables used here.
        selector.lowBit = 2;
        selector.highBit = 3;
    }

    SharedPtr<TransformableDefinition> ResolveVariantDefinition(const SharedPtr<TransformableDefinition>& definition,
                                                                bool& noVariant) override
    {
        calls.push_back("resolve");
        // A negative value would turn into a huge index in this cast and so fall under the same
        // bounds check as one past the table.
        const auto index = static_cast<size_t>(variables.GetBits(selector));
        const int32_t id = index < definition->variantTable.Size() ? definition->variantTable[index] : -1;
        // The flag reports that the table selected nothing. It stays false for a real id that the
        // lookup does not know, although the returned pointer is empty then too.
        noVariant = id == -1;
        return noVariant ? SharedPtr<TransformableDefinition>() : m_lookup.FindCharacterDefinition(id);
    }
    void Dispose() override { calls.push_back("dispose"); }
    void ApplyDefinition() override { calls.push_back("apply"); }

    CharacterVarDomain variables;
    VarBitRef selector;
    std::vector<std::string> calls;

private:
    // Held by reference, so the lookup must outlive the host; the tests declare it first.
    const Lookup& m_lookup;
};

TEST(CharacterDefinitionState, RefreshFollowsTheDefinitionAndItsVariant)
{
    Lookup lookup;
    lookup.definitions[1] = TransformableRecord(1);
    lookup.definitions[2] = TransformableRecord(2, { 5, -1 });
    lookup.definitions[5] = TransformableRecord(5);
    // Id 99 is in no lookup, so finding it after a refresh means the pointer was left as it was.
    const SharedPtr<TransformableDefinition> earlier = TransformableRecord(99);

    struct Case {
        const char* what;
        int32_t id;
        int32_t selectorBits;
        int32_t definitionAfter; // -1: empty
        int32_t activeAfter;     // -1: empty, 99: the earlier one kept
        std::vector<std::string> calls;
    };
    // With id 2 and selector value 1, entry 1 of { 5, -1 } is -1: the definition becomes 2, the
    // active one is emptied and the host disposes. An unknown id 7 differs: the definition is
    // emptied, yet the active one stays and the host is not called.
    const Case cases[] = {
        { "no id",                -1, 0, 99, 99, {} },
        { "no definition",        7,  0, -1, 99, {} },
        { "no variants",          1,  0,  1,  1, { "apply" } },
        { "variant selected",     2,  0,  2,  5, { "resolve", "apply" } },
        { "variant entry -1",     2,  1,  2, -1, { "resolve", "dispose" } },
        { "index past the table", 2,  3,  2, -1, { "resolve", "dispose" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new host for each case starts with an empty call log and its own variables.
        Host host(lookup);
        bool ok = false;
        host.variables.SetBits(host.selector, c.selectorBits, ok);
        CharacterDefinitionState state;
        state.id = c.id;
        state.definition = earlier;
        state.active = earlier;
        state.RefreshDefinition(lookup, host);
        EXPECT_EQ(state.definition ? state.definition->Id() : -1, c.definitionAfter);
        EXPECT_EQ(state.active ? state.active->Id() : -1, c.activeAfter);
        EXPECT_EQ(host.calls, c.calls);
    }
}

TEST(CharacterDefinitionState, AVariantBitChangedByAVariableShowsAtTheNextRefresh)
{
    Lookup lookup;
    lookup.definitions[2] = TransformableRecord(2, { 5, 6, -1 });
    lookup.definitions[5] = TransformableRecord(5);
    lookup.definitions[6] = TransformableRecord(6);
    Host host(lookup);
    CharacterDefinitionState state;
    state.id = 2;

    // Each tick refreshes; between ticks a variable changes.
    std::vector<int32_t> shown;
    // Against the table { 5, 6, -1 }, value 0 shows 5, 1 shows 6 and 2 shows none. The final 0
    // checks that a character can come back after having had no variant.
    const int32_t bits[] = { 0, 0, 1, 1, 2, 0 };
    for (int32_t value : bits) {
        bool ok = false;
        host.variables.SetBits(host.selector, value, ok);
        ASSERT_TRUE(ok);
        host.calls.clear();
        state.RefreshDefinition(lookup, host);
        shown.push_back(state.active ? state.active->Id() : -1);
    }
    EXPECT_EQ(shown, (std::vector<int32_t> { 5, 5, 6, 6, -1, 5 }));
    // Other bits of the same variable do not change the variant.
    bool ok = false;
    VarBitRef other = host.selector;
    // Bit 0 lies outside the selector's range, which still holds 0 from the last tick, so entry 0
    // and definition 5 stay selected.
    other.lowBit = other.highBit = 0;
    host.variables.SetBits(other, 1, ok);
    state.RefreshDefinition(lookup, host);
    EXPECT_EQ(state.active->Id(), 5);
}

TEST(CharacterDefinitionState, TheRegistryAnswersNothingUntilReady)
{
    test::FakeRecordSource source;
    std::array<ArchiveHandle, kRegistryArchiveSlots> handles;
    std::array<ArchiveHandle*, kRegistryArchiveSlots> pointers {};
    // The registry receives pointers into the handles array, so both arrays are declared before it
    // and outlive it.
    for (uint32_t a = 0; a < kRegistryArchiveSlots; ++a) {
        handles[a].archiveId = a;
        pointers[a] = &handles[a];
    }
    const uint32_t language = 0;
    // The load callback adds no tasks, which leaves the registry unready for the assertion that
    // follows.
    ConfigDefinitions registry(&source, pointers, ConfigDefinitions::DefaultVariants(), ConfigDefinitions::CreatorTable {},
                               [](ConfigDefinitions&, bool, std::vector<std::unique_ptr<LoadTask>>&) {}, &language);
    ASSERT_FALSE(registry.IsReady());
    RegistryCharacterDefinitions definitions(&registry);
    Lookup unused;
    Host host(unused);
    CharacterDefinitionState state;
    state.id = 3;
    state.definition = TransformableRecord(3);
    state.active = TransformableRecord(3);
    // The definition is dropped because the lookup finds nothing, but the active one is kept, so a
    // character already shown does not vanish while definitions are unavailable.
    state.RefreshDefinition(definitions, host);
    EXPECT_FALSE(state.definition);
    ASSERT_TRUE(state.active);
    EXPECT_EQ(state.active->Id(), 3);
    EXPECT_TRUE(host.calls.empty());
    // A null registry is accepted as well and finds nothing.
    EXPECT_FALSE(RegistryCharacterDefinitions(nullptr).FindCharacterDefinition(3));
}

} // namespace
} // namespace hvn
