#include "script/ScriptEnvironment.h"
#include "script/components/ComponentOpTestSupport.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "ui/BasicComponents.h"
#include "ui/ButtonComponent.h"
#include "ui/ComponentWithScroll.h"
#include "ui/DecodedInterface.h"
#include "ui/InterfaceLink.h"
#include "ui/InterfaceManager.h"
#include "ui/ManagerTestSupport.h"
#include "ui/MiniMenuTestSupport.h"
#include "ui/TextInputComponent.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hvn {
namespace {

using namespace kiln_test;
using kiln_test::Op;

class QueryEnvironment final : public ScriptEnvironment {
public:
    SpriteAtlas* InterfaceSprites() const override { return atlas; }
    SpriteAtlas* atlas = nullptr;
};

// A fixture with an interface manager (the keyboard focus and the open sub-interfaces) and an
// environment of the test's own, on which scripts run one at a time.
struct QueryRun {
    ComponentFixture fixture;
    TestHost host;
    RecordingRunner hooks;
    InterfaceManager manager { host, *fixture.store, hooks };
    QueryEnvironment environment;
    ScriptHarness harness;
    uint32_t scriptId = 0;
    const ScriptStatus* status = nullptr;

    QueryRun()
    {
        harness.runner.SetEnvironment(&environment);
        harness.runner.SetInterfaceStore(fixture.store.get());
    }
    ~QueryRun()
    {
        harness.runner.SetInterfaceStore(nullptr);
        harness.runner.SetEnvironment(nullptr);
    }

    ComponentPtr At(int32_t index)
    {
        ArchiveStatus s = ArchiveStatus::NotFound;
        return fixture.store->GetComponent(s, Uid(index));
    }

    // Runs source; false when it did not assemble.
    bool Run(const std::string& source)
    {
        ++scriptId;
        if (!harness.Add(scriptId, source + "Return\n"))
            return false;
        status = harness.Run(scriptId);
        return true;
    }
    bool Finished() const { return harness.Finished(status); }
    std::vector<int32_t> Ints() const
    {
        return { harness.state->intStack.begin(), harness.state->intStack.begin() + harness.state->intCount };
    }
};

// 1740 picks the component of an option-menu entry: the entry's component itself for child index
// -1, else its dynamic child; a missing entry or one of another kind changes nothing.
TEST(ComponentQueryOps, MenuEntryComponentBecomesActive)
{
    constexpr int32_t kChildFont = 321;
    struct Entry {
        int32_t code;
        int32_t childIndex;
        int32_t componentId;
    };
    const struct {
        const char* name;
        Entry entry;
        bool findEntry;
        std::vector<int32_t> ints;
    } cases[] = {
        { "the component itself", { 57, -1, Uid(kButton) }, true, { 1, 12 } },
        { "a dynamic child", { 57, 3, Uid(kContainer) }, true, { 1, kChildFont } },
        { "an unknown child empties the record", { 57, 4, Uid(kContainer) }, true, { 0, -1 } },
        { "an unknown interface empties the record", { 1007, -1, 99 << 16 }, true, { 0, -1 } },
        { "an entry of another kind", { 18, -1, Uid(kButton) }, true, { 0, 495 } },
        { "no such entry", { 57, -1, Uid(kButton) }, false, { 0, 495 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueryRun run;
        ComponentPtr child = MakeRecordComponent(run.fixture.store.get(), 4, 0);
        ASSERT_TRUE(child);
        static_cast<TextComponent*>(child.Get())->text.fontId = kChildFont;
        Component::SetDynamicParent(*child, run.At(kContainer), 3);
        ASSERT_TRUE(run.At(kContainer)->AsContainer()->AddDynamicChild(child));

        MenuFixture menu;
        menu.menu.SetScriptDriven(1);
        menu.menu.AddValueOption("Use", "Thing", -1, c.entry.code, {}, -1, 1, c.entry.childIndex,
                                 c.entry.componentId, 1, 0, false, nullptr, false, 3);
        menu.Add(23, "Walk");
        menu.Click(1, 50, 60);
        ASSERT_TRUE(menu.menu.SnapshotTaken());
        int32_t index = -1;
        for (int32_t i = 0; menu.menu.FindEntry(-1, i); ++i) {
            if (menu.menu.FindEntry(-1, i)->opText == "Use")
                index = i;
        }
        ASSERT_NE(index, -1);
        run.environment.Client().menu = &menu.menu;

        const int32_t asked = c.findEntry ? index : 40;
        ASSERT_TRUE(run.Run(MakeActive(kText) + PushInts({ -1, asked }) + Op(1740) + Op(1718)));
        EXPECT_TRUE(run.Finished());
        EXPECT_EQ(run.Ints(), c.ints);
    }
}

// 1784 picks the component that holds the keyboard focus; with no holder (or one that is gone)
// it pushes 0 and leaves the record.
TEST(ComponentQueryOps, FocusedComponentBecomesActive)
{
    const struct {
        const char* name;
        bool focus;
        bool unloadAfterwards;
        std::string source;
        std::vector<int32_t> ints;
    } cases[] = {
        { "no focus", false, false, MakeActive(kText) + Op(1784) + Op(1718), { 0, 495 } },
        { "the text input", true, false, MakeActive(kText) + Op(1784) + Op(1718), { 1, 14 } },
        { "operand 1 writes B", true, false, MakeActive(kText) + Op(1784, 1) + Op(1718) + Op(1718, 1), { 1, 495, 14 } },
        { "the holder is gone", true, true, Op(1784), { 0 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueryRun run;
        if (c.focus) {
            ComponentPtr input = run.At(kTextInput);
            ASSERT_TRUE(input);
            run.manager.SetKeyboardFocus(input->AsFocusTarget());
            ASSERT_TRUE(run.manager.FocusedComponent());
        }
        if (c.unloadAfterwards) {
            run.fixture.store->UnloadInterface(kFixtureInterface);
            ASSERT_FALSE(run.manager.FocusedComponent());
        }
        ASSERT_TRUE(run.Run(c.source));
        EXPECT_TRUE(run.Finished());
        EXPECT_EQ(run.Ints(), c.ints);
    }
}

// 1490/1305: the uid of the parent component, of the component an interface is open in for a
// root, -1 for a root of an interface open nowhere or a missing component.
TEST(ComponentQueryOps, LinkTargetOfAComponent)
{
    constexpr int32_t kSubInterface = 4;
    const struct {
        const char* name;
        std::string source;
        std::vector<int32_t> ints;
    } cases[] = {
        { "a child gives its parent", MakeActive(kText) + Op(1490), { Uid(kContainer) } },
        { "by id", PushInts({ Uid(kLine) }) + Op(1305), { Uid(kContainer) } },
        { "a root open nowhere", MakeActive(kContainer) + Op(1490), { -1 } },
        { "the root of an open sub-interface", PushInts({ kSubInterface << 16 }) + Op(1305), { Uid(kGrid) } },
        { "no component", PushInts({ 99 << 16 }) + Op(1305), { -1 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueryRun run;
        ASSERT_TRUE(run.At(kGrid));
        auto link = MakeHeapShared<InterfaceLink>(kSubInterface, uint32_t(Uid(kGrid)), 1, false);
        ASSERT_TRUE(run.manager.OpenSubInterface(link, false));
        ASSERT_TRUE(run.Run(c.source));
        EXPECT_TRUE(run.Finished());
        EXPECT_EQ(run.Ints(), c.ints);
    }
}

// Places the entry's image as the atlas would: a rectangle with a one-pixel padding border.
void PlaceImage(const SpriteRefPtr& entry, int32_t width, int32_t height)
{
    SharedPtr<SpriteAtlasPage> page = SpriteAtlasPage::MakeShared(7, 256, false, 15000);
    int32_t slot = -1;
    uint64_t placementId = 0;
    AtlasRect rect;
    ASSERT_TRUE(page->TryPlace(entry->key, width + 2, height + 2, slot, placementId, rect));
    const std::array<int32_t, 4> margins {};
    page->SetSlot(placementId, rect, slot, margins, 1, width, height);
    entry->page = page;
    entry->slot = slot;
    entry->pageId = page->pageId;
}

// 1500/944: the image's pixel size once it is placed; a run whose image is still loading
// suspends on the instruction and pushes the size when resumed after it arrived.
TEST(ComponentQueryOps, SpriteSizeWaitsForTheImage)
{
    SpriteAtlas atlas { SpriteAtlasLimits { 4, 128 } };
    QueryRun run;
    run.environment.atlas = &atlas;
    ASSERT_TRUE(run.Run(PushInts({ 5, Uid(kButton) }) + Op(944) + "Subtract\n"));
    ASSERT_NE(run.status, nullptr);
    EXPECT_EQ(run.status->code, ScriptStatusCode::Suspend);
    // The by-id form left its id for the instruction's second run.
    EXPECT_EQ(run.Ints(), (std::vector<int32_t> { 5, Uid(kButton) }));
    auto* button = static_cast<ButtonComponent*>(run.At(kButton).Get());
    ASSERT_TRUE(button->skin.atlasEntry);
    EXPECT_FALSE(button->skin.atlasEntry->IsPlaced());
    EXPECT_EQ(button->skin.cachedAtlasKey, button->skin.ComputeAtlasKey(button));

    // Another tick without the image: still waiting.
    run.harness.runner.Tick();
    EXPECT_EQ(run.harness.runner.Suspended().size(), 1u);

    // Width is pushed before height: the subtraction after the instruction gives 24 - 10.
    PlaceImage(button->skin.atlasEntry, 24, 10);
    ScriptVMState* state = run.harness.state;
    run.harness.runner.Tick();
    EXPECT_TRUE(run.harness.runner.Suspended().empty());
    EXPECT_EQ(std::vector<int32_t>(state->intStack.begin(), state->intStack.begin() + state->intCount),
              (std::vector<int32_t> { 5, 24 - 10 }));
}

// Without a sprite (id -1), an image block or an atlas that could load the image the answer is
// 0, 0 at once.
TEST(ComponentQueryOps, SpriteSizeOfNoSpriteIsZero)
{
    SpriteAtlas atlas { SpriteAtlasLimits { 4, 128 } };
    // The text input's image is already resolved and placed.
    const struct {
        const char* name;
        std::string source;
        bool withAtlas;
        std::vector<int32_t> ints;
    } cases[] = {
        { "a rectangle", MakeActive(kRectangle) + Op(1500), true, { 0, 0 } },
        { "no component", PushInts({ 99 << 16 }) + Op(944), true, { 0, 0 } },
        { "sprite -1", PushInts({ Uid(kGraphic) }) + Op(944), true, { 0, 0 } },
        { "the text input's placed image", MakeActive(kTextInput) + Op(1500), true, { 6, 9 } },
        { "no atlas to load the button's image", MakeActive(kButton) + Op(1500), false, { 0, 0 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueryRun run;
        run.environment.atlas = c.withAtlas ? &atlas : nullptr;
        static_cast<GraphicComponent*>(run.At(kGraphic).Get())->graphic.spriteId = -1;
        auto* input = static_cast<TextInputComponent*>(run.At(kTextInput).Get());
        SpriteRefPtr entry = SpriteRef::MakeShared(input->graphic.ComputeAtlasKey(input), {}, -1);
        ASSERT_TRUE(entry);
        PlaceImage(entry, 6, 9);
        input->graphic.atlasEntry = entry;
        ASSERT_TRUE(run.Run(c.source));
        EXPECT_TRUE(run.Finished());
        EXPECT_EQ(run.Ints(), c.ints);
    }
}

} // namespace
} // namespace hvn
