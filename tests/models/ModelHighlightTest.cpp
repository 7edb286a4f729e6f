// A character's highlight written into its model each frame.
#include "models/ModelHighlight.h"

#include "core/HeapShared.h"
#include "models/Model.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

// Starts with the three switches on, so a test that needs one off clears just that one.
HighlightSettings AllOn()
{
    HighlightSettings settings;
    settings.enabled[0] = settings.enabled[1] = settings.enabled[2] = 1;
    return settings;
}

TEST(ModelHighlightTest, CharacterHighlightByTypeAndPlayer)
{
    HighlightStyleTable styles;
    // Width and red follow the index, so a result tells which style it came from: width 4 with red
    // 0.3 can only be style 3.
    for (size_t i = 0; i < HighlightStyleTable::kStyleCount; ++i) {
        styles.styles[i].mode = 0;
        styles.styles[i].width = float(i + 1);
        styles.styles[i].colour[0] = float(i) / 10.0f;
    }
    styles.styles[4].mode = 3;
    struct Row {
        const char* what;
        int32_t type;
        bool local;
        // For type 8 this decides whether anything is drawn: at -2 the highlight is gone, at -0.5
        // style 2 still shows.
        float phase;
        // Scales the base alpha of 0.83, so 0.5 gives 0.415. The local player's row has intensity
        // 0 and still expects the full 0.83, which shows that the fade is bypassed there.
        float intensity;
        bool shown;
        float width;
        float red;
        float alpha;
    } const rows[] = {
        {"the local player: style 0 without fade", 3, true, -2.0f, 0.0f, true, 1.0f, 0.0f, 0.83f},
        {"type 3: style 3 with the fade", 3, false, -2.0f, 0.5f, true, 4.0f, 0.3f, 0.83f * 0.5f},
        {"type 9: style 0", 9, false, -2.0f, 0.5f, true, 1.0f, 0.0f, 0.83f * 0.5f},
        {"type 8 settled: nothing", 8, false, -2.0f, 0.5f, false, 0.0f, 0.0f, 0.0f},
        {"type 8 fading in: style 2", 8, false, -0.5f, 0.5f, true, 3.0f, 0.2f, 0.83f * 0.5f},
        {"an off style: nothing", 4, false, -2.0f, 1.0f, false, 0.0f, 0.0f, 0.0f},
    };
    for (const Row& row : rows) {
        auto model = MakeHeapShared<Model>();
        // Starts from a visible highlight with odd values, so a row that shows nothing must really
        // clear alpha and scale, and a row that shows something must overwrite them.
        model->drawParams.highlightColour[3] = 0.9f;
        model->drawParams.highlightScale = 5.0f;
        HighlightFade fade;
        fade.phase = row.phase;
        fade.intensity = row.intensity;
        fade.markTick = 100;
        // No time passes: the fade keeps its values.
        UpdateCharacterHighlight(*model, fade, row.type, row.local, 100, 0.0f, styles, AllOn());
        const ModelDrawParams& params = model->drawParams;
        if (!row.shown) {
            EXPECT_EQ(params.highlightColour[3], 0.0f) << row.what;
            EXPECT_EQ(params.highlightScale, 0.0f) << row.what;
            continue;
        }
        EXPECT_FLOAT_EQ(params.highlightScale, row.width) << row.what;
        EXPECT_FLOAT_EQ(params.highlightColour[0], row.red) << row.what;
        EXPECT_FLOAT_EQ(params.highlightColour[3], row.alpha) << row.what;
    }
}

TEST(ModelHighlightTest, SwitchesOffClearOnlyAShownHighlight)
{
    auto model = MakeHeapShared<Model>();
    model->drawParams.highlightColour[0] = 0.4f;
    model->drawParams.highlightScale = 2.0f;
    HighlightFade fade;
    HighlightSettings off = AllOn();
    off.enabled[1] = 0;
    UpdateCharacterHighlight(*model, fade, 1, false, 5, 0.1f, HighlightStyleTable {}, off);
    EXPECT_EQ(model->drawParams.highlightScale, 2.0f) << "alpha 0: not showing, left alone";
    // With a non-zero alpha the same call now finds a highlight showing, and clears its scale and
    // colour.
    model->drawParams.highlightColour[3] = 0.5f;
    UpdateCharacterHighlight(*model, fade, 1, false, 5, 0.1f, HighlightStyleTable {}, off);
    EXPECT_EQ(model->drawParams.highlightScale, 0.0f);
    EXPECT_EQ(model->drawParams.highlightColour[0], 0.0f);
}

} // namespace
} // namespace hvn
