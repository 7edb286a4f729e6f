/*
 * Follows a menu skin from having no font id, through a font that is not loaded yet, to a cached
 * font. A scripted font source controls each stage and logs the requests, while a derived skin
 * counts the change notifications.
 */
#include "vars/MiniMenuSkin.h"

#include "core/HeapShared.h"

#include <gtest/gtest.h>

#include <vector>

namespace hvn {
namespace {

class Fonts : public MenuFontSource {
public:
    SharedPtr<MenuFont> GetFont(int32_t id) override
    {
        asked.push_back(id);
        return loaded ? MakeHeapShared<MenuFont>(MenuFont {11, 3}) : SharedPtr<MenuFont>();
    }
    int32_t MenuFontId() const override { return slot; }

    int32_t slot = -1;
    bool loaded = false;
    std::vector<int32_t> asked;
};

class CountingSkin : public MiniMenuSkin {
public:
    using MiniMenuSkin::MiniMenuSkin;
    void OnFontChanged() override
    {
        ++changes;
        // Forwards to the base so that the skin's own reaction still runs.
        MiniMenuSkin::OnFontChanged();
    }
    int changes = 0;
};

TEST(MiniMenuSkinTest, FontIdComesFromTheSettingsOnceAndTheFontIsCachedWhenItArrives)
{
    Fonts fonts;
    CountingSkin skin(fonts);
    EXPECT_FALSE(skin.GetFont());
    EXPECT_EQ(skin.FontId(), -1); // consults the settings again next time
    fonts.slot = 495;
    EXPECT_FALSE(skin.GetFont()); // not loaded yet: nothing cached
    EXPECT_EQ(skin.FontId(), 495);
    // The id was fixed at 495 by the call before, so this later setting must have no effect.
    fonts.slot = 7;
    fonts.loaded = true;
    const SharedPtr<MenuFont>& font = skin.GetFont();
    ASSERT_TRUE(font);
    EXPECT_EQ(skin.FontId(), 495);
    EXPECT_EQ(skin.changes, 1);
    EXPECT_EQ(skin.LineHeight(), 14);
    EXPECT_EQ(skin.MetricA(), 12);
    EXPECT_EQ(skin.MetricB(), 4);
    EXPECT_EQ(skin.GetFont().Get(), font.Get());
    EXPECT_EQ(skin.changes, 1);
    // One request failed and one succeeded; the id -1 was never asked for, and later calls used
    // the cache.
    EXPECT_EQ(fonts.asked, (std::vector<int32_t> {495, 495}));
}

} // namespace
} // namespace hvn
