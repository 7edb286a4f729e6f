// Fonts loaded through the archive store from the stand-in archive server serving the builder's
// two font archives: the registry's font list is complete, sorted and equal to the builder's
// tables.
#include "FontFixtures.h"
#include "archive/StoreHarness.h"

#include "definitions/ConfigDefinitions.h"
#include "definitions/LoadTasks.h"
#include "definitions/StoreRecordSource.h"
#include "text/FontArchiveLoader.h"
#include "text/FontFace.h"

#include <gtest/gtest.h>

#include <array>

namespace hvn::test {
namespace {

TEST(FontArchiveEndToEnd, FontsArriveThroughTheArchiveStore)
{
    StoreHarness h("fonts");
    h.handles.Register(58);
    h.handles.Register(59);
    ASSERT_TRUE(h.StartServer("fonts", 0));
    h.MakeStoreOnServer();
    ASSERT_TRUE(h.store);
    StoreRecordSource source(*h.store);
    std::array<ArchiveHandle*, kRegistryArchiveSlots> handles {};
    // The array is indexed by archive id, and the empty braces leave every slot but 58 and 59
    // null.
    handles[58] = h.handles.Find(58);
    handles[59] = h.handles.Find(59);
    uint32_t language = 0;
    // The registry receives the addresses of source and language, so both are declared before it
    // and destroyed after it.
    ConfigDefinitions registry(&source, handles, ConfigDefinitions::DefaultVariants(),
                               ConfigDefinitions::CreatorTable {}, nullptr, &language);
    FontArchiveLoader loader;
    registry.SetFontLoader(&loader);
    FontLoadTask task(registry, source, *handles[58]);
    ASSERT_TRUE(h.TickUntil([&] { return task.Run(); }, 60));

    // The ids have a gap, so position and id differ: At(4) is font 10, while Find takes the id
    // itself. The fatal size check keeps every At(i) below in range.
    const std::vector<int32_t> expected = { 0, 1, 2, 3, 10, 11, 12 };
    ASSERT_EQ(registry.Fonts().Size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(registry.Fonts().At(i).id, expected[i]);
    EXPECT_EQ(registry.ItemsLoaded(), registry.ItemsTotal());
    // Seven metric groups from archive 58 plus two font files from archive 59.
    EXPECT_EQ(registry.ItemsTotal(), 9);
    // One bitmap font (1) and two outline fonts (11 and 12), so both kinds of face are compared.
    for (int32_t id : { 1, 11, 12 }) {
        SCOPED_TRACE("font " + std::to_string(id));
        ExpectFaceMatches(**registry.Fonts().Find(id), ExpectedFont(id));
    }
}

} // namespace
} // namespace hvn::test
