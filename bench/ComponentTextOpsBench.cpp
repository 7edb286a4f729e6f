// Text measuring by script (945 caret position, 558 character at a point) on a component showing
// a 2,500-character marked-up text with forced breaks, beside TextLayout::BreakLines alone on the
// same text and width: the operations break the text once and walk its lines, so the target is
// at most 1.5 x the reference. Then 4,096 dynamic children made by script (850 in layer 0) beside
// ComponentWithScroll::AddDynamicChild alone on components made beforehand.

#include "BenchRatio.h"
#include "definitions/FakeRecordSource.h"  // tests/definitions
#include "definitions/TestValueTypes.h"    // tests/definitions

#include "archive/ArchiveHandle.h"
#include "core/HeapShared.h"
#include "definitions/ConfigDefinitions.h"
#include "script/ScriptCache.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptErrorReporter.h"
#include "script/ScriptOpTable.h"
#include "script/ScriptRunner.h"
#include "script/ScriptSources.h"
#include "script/ScriptStatus.h"
#include "script/ScriptVMState.h"
#include "text/FontFace.h"
#include "text/TextLayout.h"
#include "ui/BasicComponents.h"
#include "ui/ComponentWithScroll.h"
#include "ui/DecodedInterface.h"
#include "ui/InterfaceRecordTable.h"
#include "ui/InterfaceStore.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace hvn;

constexpr int32_t kFontId = 7;
constexpr int32_t kWidth = 300;
constexpr int32_t kChildren = 4096;
constexpr int32_t kInterfaceId = 9;

// Overrides only the lookup of definitions. The registry is borrowed: Setup owns it and sets the
// pointer once it has been built.
class Environment final : public ScriptEnvironment {
public:
    const ConfigDefinitions* Definitions() const override { return registry; }
    const ConfigDefinitions* registry = nullptr;
};

// Satisfies the cache's need for a source with an empty file for each id. The handlers are called
// directly, so no script has to be loaded.
class NoFiles final : public ScriptFileSource {
public:
    std::span<const uint8_t> ScriptFile(uint32_t) override { return {}; }
};

// Words of 3 to 9 letters, a colour tag now and then and a forced break every 40 words.
std::string MarkedUpText()
{
    std::string text;
    // A fixed seed gives the same text on each run and to both sides of the comparison.
    uint32_t x = 12345;
    int words = 0;
    while (text.size() < 2500) {
        x = x * 1103515245u + 12345u;
        // Uses the higher bits of the generator for a length of 3 to 9. The first step gives x =
        // 3554416254, whose upper half 54236 is divisible by 7, so the first word has 3 letters.
        const size_t length = 3 + (x >> 16) % 7;
        // The counter is advanced here and only read below, so the opening and closing tags
        // enclose the same word: the 11th, the 22nd and so on.
        if (++words % 11 == 0)
            text += "<col=ff0000>";
        for (size_t i = 0; i < length; ++i)
            text += char('a' + (x >> (i + 3)) % 26);
        if (words % 11 == 0)
            text += "</col>";
        text += words % 40 == 0 ? "<br>" : " ";
    }
    // The last word may run past the limit. The exact length matters because the caret benchmark
    // wraps its positions at 2,500.
    text.resize(2500);
    return text;
}

SharedPtr<FontFace> Face()
{
    SharedPtr<FontFace> face = FontFace::MakeShared();
    for (size_t c = 0; c < face->metrics.size(); ++c) {
        face->metrics[c].width = 5;
        face->metrics[c].height = 9;
        // Advances vary from 5 to 8 with the character code, so line widths depend on the letters:
        // 'a' is 97, which gives 6.
        face->metrics[c].advance = uint8_t(5 + c % 4);
    }
    // Set after the loop, which would otherwise leave the space at 5.
    face->metrics[' '].advance = 4;
    face->lineHeight = 14;
    face->topExtent = 10;
    face->bottomExtent = 3;
    return face;
}

struct Setup {
    Setup()
    {
        for (uint32_t a = 0; a < kRegistryArchiveSlots; ++a) {
            handles[a].archiveId = a;
            pointers[a] = &handles[a];
        }
        // The registry is given pointers to the source, the archive handles and the language, all
        // members declared before it and so destroyed after it. The callback adds no load tasks;
        // the font is inserted by hand under kFontId instead.
        registry = std::make_unique<ConfigDefinitions>(
            &source, pointers, ConfigDefinitions::DefaultVariants(), ConfigDefinitions::CreatorTable {},
            [](ConfigDefinitions&, bool, std::vector<std::unique_ptr<LoadTask>>&) {}, &language);
        *registry->Fonts().Insert(kFontId) = face;
        environment.registry = registry.get();
        runner.SetEnvironment(&environment);

        SharedPtr<DecodedInterface> decoded = MakeHeapShared<DecodedInterface>();
        decoded->interfaceId = kInterfaceId;
        // Component 0 is the container that receives the dynamic children, component 1 the text
        // that is measured. Their types, 0 and 4, must fit the container calls and the
        // TextComponent cast made on them.
        for (uint16_t index = 0; index < 2; ++index) {
            ComponentPtr component = MakeRecordComponent(&store, index == 0 ? 0 : 4, 0);
            component->interfaceId = kInterfaceId;
            component->componentIndex = index;
            component->computedWidth = kWidth;
            decoded->components.PushBack({ 0, component });
        }
        store.Adopt(decoded);
        // Keeps a reference of its own, through which the benchmarks reach the components.
        interface = decoded;
        runner.SetInterfaceStore(&store);
        auto* shown = static_cast<TextComponent*>(decoded->components[1].child.Get());
        shown->text.fontId = kFontId;
        shown->text.text = String(text.data(), text.data() + text.size());
        state.runner = &runner;
        // The text component is made active for the measuring operations, which are given no
        // component id among their operands.
        state.activeA.component = decoded->components[1].child;
        state.activeA.interface = decoded;
    }
    // The runner is declared before the store and so outlives it. Detaching it here, and dropping
    // the references held by the state, leaves no pointer to the store behind while the members
    // are destroyed.
    ~Setup()
    {
        state.activeA.Release();
        runner.SetInterfaceStore(nullptr);
        runner.SetEnvironment(nullptr);
    }

    // Runs one handler with the operands pushed; aborts unless it answers Ok with `pushes` ints.
    void Call(uint16_t opcode, std::initializer_list<int32_t> operands, uint32_t pushes)
    {
        // Drops the results of the previous call, so that the count checked below belongs to this
        // call alone.
        state.intCount = 0;
        for (int32_t v : operands)
            (void)state.PushInt(v);
        // Calling the handler from the table leaves the interpreter loop out of the timing. The
        // final count also proves that the operands were consumed: the caret call pushes one int
        // and must end with exactly two.
        if (ScriptOpTable::Entries()[opcode].handler(nullptr, state) != ScriptStatuses::Ok() || state.intCount != pushes)
            std::abort();
    }

    // Members are built in this order, before the constructor body runs. The text and the face are
    // therefore ready there, and the store can take the address of records.
    std::string text = MarkedUpText();
    SharedPtr<FontFace> face = Face();
    test::TestValueTypes types;
    test::FakeRecordSource source;
    std::array<ArchiveHandle, kRegistryArchiveSlots> handles;
    std::array<ArchiveHandle*, kRegistryArchiveSlots> pointers {};
    uint32_t language = 0;
    std::unique_ptr<ConfigDefinitions> registry;
    Environment environment;
    NoFiles files;
    LoggingScriptErrorReporter reporter;
    ScriptCache cache { &files, nullptr, nullptr };
    ScriptRunner runner { nullptr, &cache, &reporter };
    InterfaceRecordTable records;
    InterfaceStore store { &records, MakeRecordComponent };
    SharedPtr<DecodedInterface> interface;
    ScriptVMState state;
};

// Made on first use and dropped by main before exit: its components go back to the component
// pools, which are static and made later than it, so they would be gone before it at exit.
std::unique_ptr<Setup>& SharedHolder()
{
    static std::unique_ptr<Setup> setup;
    return setup;
}

Setup& Shared()
{
    std::unique_ptr<Setup>& setup = SharedHolder();
    if (!setup)
        setup = std::make_unique<Setup>();
    return *setup;
}

void CaretPosition(benchmark::State& state)
{
    // Fetched before the loop, so building the setup on first use is not timed.
    Setup& s = Shared();
    int32_t n = 0;
    for (auto _ : state) {
        s.Call(945, { n }, 2);
        // 997 shares no factor with 2,500, so the positions jump about (0, 997, 1994, 491) and
        // cover the whole text before one repeats.
        n = (n + 997) % 2500;
    }
}

void CharacterAtPoint(benchmark::State& state)
{
    Setup& s = Shared();
    int32_t y = 0;
    for (auto _ : state) {
        // The x of 150 is half the component's width; only y moves from call to call.
        s.Call(558, { 150, y }, 1);
        // 37 shares no factor with 1,500, so each y from 0 to 1,499 comes up once per cycle. After
        // 1480 it wraps to 17.
        y = (y + 37) % 1500;
    }
}

void BreakLinesOnly(benchmark::State& state)
{
    Setup& s = Shared();
    for (auto _ : state) {
        // A new list for each pass, so the cost of filling it from empty is included each time.
        TextLineList lines;
        benchmark::DoNotOptimize(TextLayout::BreakLines(lines, s.text.data(), s.text.size(), *s.face, kWidth, false, false));
    }
}

// Script children: the container is the active component; 850 by id with raw layer-0 indexes.
void CreateByScript(benchmark::State& state)
{
    Setup& s = Shared();
    // The interface id sits in the upper 16 bits and the component index, here 0, in the lower: 9
    // << 16 = 589,824.
    const int32_t uid = kInterfaceId << 16;
    ComponentWithScroll* container = s.interface->components[0].child->AsContainer();
    for (auto _ : state) {
        for (int32_t i = 0; i < kChildren; ++i)
            s.Call(850, { 3, 0, i, uid }, 0);
        // Emptying the container is not timed, and it lets the next pass use the same indexes 0 to
        // 4,095 again.
        state.PauseTiming();
        container->ClearDynamicChildren();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kChildren);
}

void AddDynamicChildOnly(benchmark::State& state)
{
    Setup& s = Shared();
    const ComponentPtr& parent = s.interface->components[0].child;
    ComponentWithScroll* container = parent->AsContainer();
    std::vector<ComponentPtr> made(kChildren);
    for (auto _ : state) {
        state.PauseTiming();
        // Creating the children and setting their parent happen with the timer paused, so only the
        // insertion is measured.
        for (int32_t i = 0; i < kChildren; ++i) {
            made[size_t(i)] = MakeRecordComponent(&s.store, 3, 0);
            // AddDynamicChild receives nothing but the child, so the parent and index are set on
            // it beforehand.
            Component::SetDynamicParent(*made[size_t(i)], parent, i);
        }
        state.ResumeTiming();
        for (const ComponentPtr& child : made) {
            // A refused child ends the program, so failed insertions are not timed as if they had
            // worked.
            if (!container->AddDynamicChild(child))
                std::abort();
        }
        state.PauseTiming();
        container->ClearDynamicChildren();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kChildren);
}

} // namespace

int main(int argc, char** argv)
{
    // Both text operations are compared with the same reference, a single line breaking of the
    // same text.
    hvn::bench::RegisterPair("CaretPosition2500", CaretPosition, BreakLinesOnly);
    hvn::bench::RegisterPair("CharacterAtPoint2500", CharacterAtPoint, BreakLinesOnly);
    hvn::bench::RegisterPair("CreateChildren4096", CreateByScript, AddDynamicChildOnly);
    const int status = hvn::bench::RunPairs(argc, argv);
    SharedHolder().reset();
    return status;
}
