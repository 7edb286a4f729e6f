// Item icons: the atlas key, the icon camera's angles, zoom, matrix and projection, and the icon
// slot over a recording host (what it draws, what it answers, and that the world's light and
// effect switches are back after every answer).

#include "renderer/icons/ObjectSprite.h"
#include "renderer/icons/ObjectSpriteSlot.h"

#include "RecordingSpriteHost.h"
#include "core/BoundingBox.h"
#include "core/HeapShared.h"
#include "definitions/FakeRecordSource.h"
#include "definitions/ItemDefinition.h"
#include "definitions/ItemDefinitionManager.h"
#include "models/Model.h"
#include "models/build/ModelBuildInput.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "textures/sprites/SpriteRef.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace hvn {
namespace {

// Float precision is enough, because the angle checks built on it allow an error of 1e-4.
constexpr float kPi = 3.14159265f;

// The key packs the id into bits 0 to 16, a marker into bit 17, the outline mode into bits 18 and
// 19, the resource flag into bit 20 and the colour from bit 21 up. Item 1234 in mode 2 gives
// 0x20000 + 0x4D2 + 0x80000 = 0xA04D2. The atlas finds icons by this number alone, so two fields
// that overlapped would make different icons share one sprite.
TEST(ObjectSpriteKey, EncodesEveryFieldInItsBitsAndDecodesThemBack)
{
    struct Case {
        int32_t id;
        uint8_t mode;
        bool resourceSet;
        int32_t colour;
        // Written out by hand from the bit positions, so that a mistake made alike in Encode and
        // Decode still fails.
        uint64_t key;
    };
    const Case cases[] = {
        {0,       0, false, 0,        0x20000},                        // bit 17 marks every id but -1
        {0x1FFFF, 0, false, 0,        0x3FFFF},
        {1234,    2, false, 0,        0x20000 | 1234 | 2u << 18},
        {7,       1, true,  0,        0x20000 | 7 | 1u << 18 | 1u << 20},
        {42,      0, false, 0xABCDEF, 0x20000 | 42 | uint64_t(0xABCDEF) << 21},
        {-1,      2, true,  0x123456, ~uint64_t(0)},                   // sign-extended: every bit set
    };
    for (const Case& c : cases) {
        const uint64_t key = ObjectSpriteKey::Encode(c.id, c.mode, c.resourceSet, c.colour);
        EXPECT_EQ(key, c.key) << c.id;
        // For id -1 the sign extension has overwritten mode 2 and colour 0x123456 with ones, so
        // decoding cannot give the fields back.
        if (c.id == -1)
            continue;
        const ObjectSpriteKey decoded = ObjectSpriteKey::Decode(key);
        EXPECT_EQ(decoded.itemId, c.id);
        EXPECT_EQ(decoded.outlineMode, c.mode);
        EXPECT_EQ(decoded.resourceSet, c.resourceSet);
        EXPECT_EQ(decoded.outlineColour, uint32_t(c.colour));
    }
}

// A full turn is 2048 units. The value is reduced to within half a turn of zero before it becomes
// radians: 1536 is 512 short of a full turn and gives -pi/2, and -1536 gives +pi/2. A half turn
// keeps its positive sign, so 1024 and 3072 both give +pi.
TEST(ObjectSpriteCamera, AnglesAreTakenModuloAFullTurnEitherWay)
{
    struct Case {
        int32_t value;
        float radians;
    };
    const Case cases[] = {
        {0,     0.0f},
        {-2048, 0.0f},          // a whole turn backwards
        {2048,  0.0f},
        {1024,  kPi},           // a half turn
        {512,   kPi / 2},
        {-512,  -kPi / 2},
        {1536,  -kPi / 2},      // past a half turn the angle goes negative
        {-1536, kPi / 2},
        {3072,  kPi},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ObjectSprite::IconAngle(c.value), c.radians, 1e-4f) << c.value;
}

TEST(ObjectSpriteCamera, ZoomGrowsForLinkedItemsAndOutlinedModes)
{
    struct Case {
        uint16_t zoom;
        uint8_t mode;
        bool linked;
        int32_t distance;
    };
    const Case cases[] = {
        {2000, 0, false, 2000},
        {2000, 1, false, 2000},
        {2000, 2, false, 2160},   // outline mode 2: 1.08 times further away than mode 1
        {2000, 3, false, 2160},
        {2000, 2, true,  3000},   // the linked item's 1.5 wins over the outline's 1.08
        {1001, 2, false, 1081},   // truncated
        {1001, 0, true,  1501},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ObjectSprite::IconZoom(c.zoom, c.mode, c.linked), c.distance) << c.zoom << " " << int(c.mode);
}

// The second number of a pair decides whether the pair is chosen; the first is the linked item's
// id. The first and fourth pairs place the linked item on top, the second and third behind.
TEST(ObjectSpriteCamera, TheFirstPairWithATemplateNamesTheLinkedItem)
{
    using Pairs = std::array<std::array<uint16_t, 2>, 4>;
    // In these 16-bit fields 0xFFFF means that no id is set, and it must come out as -1 in the
    // 32-bit result rather than as item 65535.
    constexpr uint16_t kNone = 0xFFFF;
    struct Case {
        Pairs pairs;
        int32_t itemId;
        LinkedLayout layout;
    };
    // The search stops at the first pair that has a template, even if that pair names no item:
    // with {kNone, 1} first, the usable {12, 2} after it is not tried and the answer is -1.
    const Case cases[] = {
        {{{{kNone, kNone}, {kNone, kNone}, {kNone, kNone}, {kNone, kNone}}}, -1, LinkedLayout::Behind},
        {{{{11, 1}, {12, 2}, {kNone, kNone}, {kNone, kNone}}},               11, LinkedLayout::OnTop},
        {{{{kNone, kNone}, {12, 2}, {kNone, kNone}, {14, 4}}},               14, LinkedLayout::OnTop},   // P4 before P2
        {{{{kNone, kNone}, {12, 2}, {13, 3}, {kNone, kNone}}},               12, LinkedLayout::Behind},
        {{{{kNone, kNone}, {kNone, kNone}, {13, 3}, {kNone, kNone}}},        13, LinkedLayout::Behind},
        {{{{kNone, 1}, {12, 2}, {kNone, kNone}, {kNone, kNone}}},            -1, LinkedLayout::Behind},  // chosen pair links nothing
        {{{{11, kNone}, {kNone, kNone}, {kNone, kNone}, {kNone, kNone}}},    -1, LinkedLayout::Behind},  // no template id
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        ItemDefinition item(nullptr, 1);
        item.templatePairs = cases[i].pairs;
        const LinkedItem linked = ObjectSprite::ChooseLinkedItem(item);
        EXPECT_EQ(linked.itemId, cases[i].itemId) << i;
        EXPECT_EQ(linked.layout, cases[i].layout) << i;
    }
}

// Only the height varies. The depth is fixed at -10 to 10, and the depth range test below counts
// on that when it works out its near and far planes.
BoundingBox Box(float minY, float maxY)
{
    BoundingBox box = BoundingBox::Empty();
    BoundingBox::AddPoint(box, Vector3f {-10.0f, minY, -10.0f});
    BoundingBox::AddPoint(box, Vector3f {10.0f, maxY, 10.0f});
    return box;
}

// The order of the steps matters, because each turn also turns whatever was moved before it. Each
// case switches on one step and leaves the others at zero, so a failing case points to the step
// that moved.
TEST(ObjectSpriteCamera, TheModelMatrixTurnsZThenYThenOffsetsThenTurnsXThenMovesAway)
{
    struct Case {
        const char* what;
        uint16_t rotX, rotY, rotZ;
        int32_t offsetX, offsetY;
        Vector3f point;
        // At zero offsets the origin lands at x -6, y minus half the height, and depth four times
        // the zoom. Offsets also count fourfold: offsetX 3 moves x from -6 to 6, while offsetY 2
        // moves y from -20 to -28 and the depth from 400 to 408.
        Vector3f expected;
    };
    // Bounds 0..40 high (half height 20), zoom 100: 400 along the view axis.
    const Case cases[] = {
        {"origin",           0, 0, 0,      0, 0,  {0, 0, 0},  {-6, -20, 400}},
        {"offsets",          0, 0, 0,      3, 2,  {0, 0, 0},  {6, -28, 408}},
        {"x turns after the offsets", 1024, 0, 0, 0, 0, {0, 0, 0}, {-6, 20, 400}},
        {"z quarter turn first", 0, 0, 512, 0, 0, {1, 0, 0}, {-6, -19, 400}},
        {"y quarter turn",   0, 512, 0,    0, 0,  {1, 0, 0},  {-6, -20, 399}},
        {"negative values are signed", 0, 0, uint16_t(-512), 0, 0, {1, 0, 0}, {-6, -21, 400}},
    };
    for (const Case& c : cases) {
        ItemDefinition item(nullptr, 1);
        // The half turn about x flips y from -20 to 20 but leaves the depth at 400, which shows
        // that the height shift comes before this turn and the move away after it.
        item.spriteRotationX = c.rotX;
        item.spriteRotationY = c.rotY;
        // A quarter turn about z carries the point (1, 0, 0) onto the y axis, so y goes from -20
        // to -19. The field holding uint16_t(-512) turns it the other way, to -21.
        item.spriteRotationZ = c.rotZ;
        item.spriteOffsetX = c.offsetX;
        item.spriteOffsetY = c.offsetY;
        const Matrix44 m = ObjectSprite::ModelMatrix(item, Box(0.0f, 40.0f), 100);
        const Vector3f p = Matrix44::TransformPoint(c.point, m);
        EXPECT_NEAR(p.x, c.expected.x, 1e-3f) << c.what;
        EXPECT_NEAR(p.y, c.expected.y, 1e-3f) << c.what;
        EXPECT_NEAR(p.z, c.expected.z, 1e-3f) << c.what;
    }
}

TEST(ObjectSpriteCamera, DepthRangeAndProjectionPutThePrincipalPointAtSixteen)
{
    // A box from depth 0.5 to 3 keeps the near plane at 0.1; one from 50 to 60 gets 49.
    const ObjectSprite::DepthRange close = ObjectSprite::IconDepthRange(Box(0, 1), [] {
        Matrix44 m;
        Matrix44::MakeTranslationMatrix(m, Vector3f {0, 0, 10.5f});
        return m;
    }());
    // The box reaches 10 either side of its centre, so moved by 10.5 it covers depths 0.5 to 20.5.
    // One unit of margin would put the near plane at -0.5, where a perspective projection cannot
    // work, so the floor of 0.1 applies; the far plane is 20.5 + 1.
    EXPECT_FLOAT_EQ(close.nearPlane, 0.1f);
    EXPECT_FLOAT_EQ(close.farPlane, 21.5f);
    Matrix44 away;
    Matrix44::MakeTranslationMatrix(away, Vector3f {0, 0, 60.0f});
    const ObjectSprite::DepthRange far = ObjectSprite::IconDepthRange(Box(0, 1), away);
    // Here the box covers depths 50 to 70, so the floor plays no part and both planes simply sit
    // one unit outside it.
    EXPECT_FLOAT_EQ(far.nearPlane, 49.0f);
    EXPECT_FLOAT_EQ(far.farPlane, 71.0f);

    // These planes differ from the ranges above; they only set the depth mapping and have no
    // effect on the pixel columns checked next.
    const Matrix44 p = ObjectSprite::IconProjection({10.0f, 100.0f});
    // Pixel column of the 36-wide view: 18 + 18 x ndc.
    auto column = [&](float x, float z) {
        const Vector4f clip = Matrix44::Transform(Vector4f {x, 0, z, 1}, p);
        return 18.0f + 18.0f * clip.x / clip.w;
    };
    // The principal point lies left of the middle of the 36 columns, so a point on the axis has an
    // x of -2/18 after the divide: 18 - 2 = 16.
    EXPECT_NEAR(column(0, 50), 16.0f, 1e-4f) << "on the view axis";
    EXPECT_NEAR(column(1, 512), 17.0f, 1e-3f) << "512 pixels of focal length";
    // Column 66 lies outside the 36-wide view. Nothing is clipped in this arithmetic, and the
    // large x makes an error in the focal length show up fifty times as strongly.
    EXPECT_NEAR(column(50, 512), 16.0f + 50.0f, 1e-3f);
    const Vector4f atNear = Matrix44::Transform(Vector4f {0, 0, 10, 1}, p);
    const Vector4f atFar = Matrix44::Transform(Vector4f {0, 0, 100, 1}, p);
    // Depth follows OpenGL's convention, from -1 at the near plane to 1 at the far plane.
    EXPECT_NEAR(atNear.z / atNear.w, -1.0f, 1e-5f);
    EXPECT_NEAR(atFar.z / atFar.w, 1.0f, 1e-5f);
    const Vector4f row = Matrix44::Transform(Vector4f {0, 8, 512, 1}, p);
    EXPECT_NEAR(16.0f + 16.0f * row.y / row.w, 24.0f, 1e-4f) << "y: 512 / 16 rows, centred";
}

// ---- The icon slot over a recording host.


using test::RecordingSpriteHost;
using Target = ObjectSpriteHost::Target;

TEST(ObjectSpriteSlot, AnswersPendingUntilTheModelIsBuiltThenReadyAndThenFromTheAtlas)
{
    RecordingSpriteHost host;
    host.AddItem(5);
    ObjectSpriteSlot slot;
    slot.SetOutline(1, 0x102030);
    bool changed = false;
    // The host answers the model request at once, yet the model counts as usable only when
    // modelsBuilt is set. The slot therefore has to hold on to its model and ask again on the next
    // call.
    EXPECT_EQ(slot.GetSprite(host, 5, 1, changed), ArchiveStatus::Pending);
    EXPECT_EQ(slot.GetSprite(host, 5, 1, changed), ArchiveStatus::Pending);
    EXPECT_FALSE(changed);
    EXPECT_TRUE(host.draws.empty());
    EXPECT_TRUE(slot.HoldsModels());

    host.modelsBuilt = true;
    EXPECT_EQ(slot.GetSprite(host, 5, 1, changed), ArchiveStatus::Ready);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(slot.RenderedNew());
    EXPECT_FALSE(slot.HoldsModels()) << "the models are released once the icon is in the atlas";
    // The key takes the plain colour 0x102030, while the draw receives it with 0xFF000001 added by
    // OR, as 0xFF102031. Black thus reaches the outline as a nonzero colour.
    const uint64_t key = ObjectSpriteKey::Encode(5, 1, false, 0x102030);
    EXPECT_EQ(slot.Key(), key);
    ASSERT_TRUE(slot.Sprite());
    EXPECT_EQ(slot.Sprite()->key, int64_t(key));
    ASSERT_EQ(host.draws.size(), 1u);
    EXPECT_EQ(host.draws[0].colour, 0xFF102031u) << "the outline colour with its marker bits";
    EXPECT_TRUE(host.draws[0].outlinePass);
    EXPECT_EQ(host.clears, (std::vector<Target> {Target::Main}));
    // The depth counts saves minus restores, so zero means that every saved canvas was restored.
    EXPECT_EQ(host.canvasDepth, 0);
    EXPECT_FALSE(host.iconCanvas);

    // A second component with the same item and outline shares the sprite without drawing.
    ObjectSpriteSlot other;
    other.SetOutline(1, 0x102030);
    // The flag is cleared before each call whose answer is checked, so that a true left from the
    // previous call cannot pass for a new one.
    changed = false;
    const int requests = host.modelRequests;
    EXPECT_EQ(other.GetSprite(host, 5, 1, changed), ArchiveStatus::Ready);
    EXPECT_TRUE(changed);
    EXPECT_FALSE(other.RenderedNew());
    EXPECT_EQ(other.Sprite().Get(), slot.Sprite().Get());
    // The atlas is asked before any model, so an icon that another slot has drawn costs neither a
    // model request nor a draw.
    EXPECT_EQ(host.modelRequests, requests);
    EXPECT_EQ(host.draws.size(), 1u);
    changed = false;
    EXPECT_EQ(other.GetSprite(host, 5, 1, changed), ArchiveStatus::Ready);
    EXPECT_FALSE(changed) << "the same key again";
}

TEST(ObjectSpriteSlot, NotFoundItemsAndModelsAreAnsweredAsTheyCome)
{
    RecordingSpriteHost host;
    host.AddItem(6);
    host.missingModels.insert(6);
    host.modelsBuilt = true;
    ObjectSpriteSlot slot;
    bool changed = false;
    // Item 99 has no definition, whereas item 6 has one but its model is missing. Both are final
    // answers, unlike Pending, and both come before anything is drawn.
    EXPECT_EQ(slot.GetSprite(host, 99, 1, changed), ArchiveStatus::NotFound);
    EXPECT_EQ(slot.GetSprite(host, 6, 1, changed), ArchiveStatus::NotFound);
    EXPECT_TRUE(host.draws.empty());
    EXPECT_EQ(host.canvasDepth, 0);
}

TEST(ObjectSpriteSlot, ALinkedItemOnTopIsDrawnAtLinkedZoomInBlackOverTheItem)
{
    RecordingSpriteHost host;
    // The link sits in the first pair, which is what selects the on-top layout.
    host.AddItem(20, {{{21, 3}, {0xFFFF, 0xFFFF}, {0xFFFF, 0xFFFF}, {0xFFFF, 0xFFFF}}});
    host.AddItem(21);
    host.modelsBuilt = true;
    ObjectSpriteSlot slot;
    slot.SetOutline(2, 0x00FF00);
    bool changed = false;
    ASSERT_EQ(slot.GetSprite(host, 20, 1, changed), ArchiveStatus::Ready);
    ASSERT_EQ(host.draws.size(), 2u);
    EXPECT_EQ(host.draws[0].itemId, 20);
    EXPECT_EQ(host.draws[0].mode, 2);
    EXPECT_FALSE(host.draws[0].linkedZoom);
    EXPECT_EQ(host.draws[0].target, Target::Main);
    EXPECT_EQ(host.draws[1].itemId, 21);
    // The linked item has its own fixed outline, mode 1 in colour 0, whatever the slot was given;
    // mode 2 and green apply to the item below it.
    EXPECT_EQ(host.draws[1].mode, 1);
    EXPECT_EQ(host.draws[1].colour, 0u);
    EXPECT_TRUE(host.draws[1].linkedZoom);
    EXPECT_EQ(host.draws[1].target, Target::Overlay);
    EXPECT_TRUE(host.draws[1].outlinePass);
    // The overlay is a separate target and needs its own clear, or pixels from an earlier icon
    // would be blended into this one.
    EXPECT_EQ(host.clears, (std::vector<Target> {Target::Main, Target::Overlay}));
    EXPECT_EQ(host.overlays, 1);
}

TEST(ObjectSpriteSlot, ALinkedItemBehindIsDrawnFirstWithoutTheOutlinePass)
{
    RecordingSpriteHost host;
    // The link is now in the second pair, which selects the layout behind.
    host.AddItem(30, {{{0xFFFF, 0xFFFF}, {31, 3}, {0xFFFF, 0xFFFF}, {0xFFFF, 0xFFFF}}});
    host.AddItem(31);
    host.modelsBuilt = true;
    ObjectSpriteSlot slot;
    bool changed = false;
    ASSERT_EQ(slot.GetSprite(host, 30, 1, changed), ArchiveStatus::Ready);
    ASSERT_EQ(host.draws.size(), 2u);
    EXPECT_EQ(host.draws[0].itemId, 31);
    // Only the last draw asks for the outline pass. This layout needs no overlay either, since the
    // order of the draws already puts the item in front.
    EXPECT_FALSE(host.draws[0].outlinePass);
    EXPECT_EQ(host.draws[1].itemId, 30);
    EXPECT_TRUE(host.draws[1].outlinePass);
    EXPECT_EQ(host.overlays, 0);
}

TEST(ObjectSpriteSlot, PendingExitsAfterTheLightIsSetPutTheWorldsLightAndSwitchesBack)
{
    struct Case {
        const char* what;
        int32_t itemId;
        // The host records a draw before reporting its buffers as held back, so the failed draw is
        // counted. For item 30 that is the draw of 31, and the slot stops there without trying 30
        // itself.
        size_t drawsBeforeExit;
    };
    const Case cases[] = {
        {"the item's buffers held back", 40, 1},
        {"the linked item behind held back", 30, 1},
    };
    for (const Case& c : cases) {
        RecordingSpriteHost host;
        host.AddItem(40);
        host.AddItem(30, {{{0xFFFF, 0xFFFF}, {31, 3}, {0xFFFF, 0xFFFF}, {0xFFFF, 0xFFFF}}});
        host.AddItem(31);
        host.modelsBuilt = true;
        host.buffersReady = false;
        // This has to be a copy: BlockData returns a reference to the live block, which would
        // change along with the icon's light and make the later comparison pass regardless.
        const SunlightBlockData lightBefore = host.Sun().BlockData();
        const ShaderEffectSet effectsBefore = host.effects.Requested();
        // Fog must be on beforehand, or finding it off during the draw would prove nothing.
        ASSERT_TRUE(effectsBefore.Has(kEffectFogDistance));

        ObjectSpriteSlot slot;
        bool changed = false;
        EXPECT_EQ(slot.GetSprite(host, c.itemId, 1, changed), ArchiveStatus::Pending) << c.what;
        ASSERT_EQ(host.draws.size(), c.drawsBeforeExit) << c.what;
        // During the draw the icon's light and switches held...
        EXPECT_TRUE(host.draws[0].directLight) << c.what;
        EXPECT_FALSE(host.draws[0].fog) << c.what;
        EXPECT_EQ(host.draws[0].ambient, IconLightScope::kAmbient) << c.what;
        // ...and after the Pending answer the world's are back.
        EXPECT_EQ(host.effects.Requested(), effectsBefore) << c.what;
        EXPECT_EQ(0, std::memcmp(&host.Sun().BlockData(), &lightBefore, sizeof lightBefore)) << c.what;
        EXPECT_EQ(host.canvasDepth, 0) << c.what;
        EXPECT_TRUE(slot.HoldsModels()) << "the models stay for the next try: " << c.what;
        // A sprite placed now would be found under its key by later calls, and the unfinished icon
        // would stay.
        EXPECT_TRUE(host.atlas.empty()) << c.what;
    }
}

// The smooth clip fade and the canopy cut-out, switched on by their options for the world, would
// stipple the icon away near its far plane (one unit behind the model) and around the player.
TEST(ObjectSpriteSlot, TheIconIsDrawnWithoutTheWorldsStippleFadesWhichComeBackAfterwards)
{
    RecordingSpriteHost host;
    host.effects.Enable(kEffectStippleClipPlaneFade);
    host.effects.Enable(kEffectStippleTransparencyCutout);
    host.AddItem(40);
    host.modelsBuilt = true;
    // Taken after both fades are enabled, so the final comparison fails if either one stays off.
    const ShaderEffectSet effectsBefore = host.effects.Requested();
    ObjectSpriteSlot slot;
    bool changed = false;
    ASSERT_EQ(slot.GetSprite(host, 40, 1, changed), ArchiveStatus::Ready);
    ASSERT_EQ(host.draws.size(), 1u);
    EXPECT_FALSE(host.draws[0].requested.Has(kEffectStippleClipPlaneFade));
    EXPECT_FALSE(host.draws[0].requested.Has(kEffectStippleTransparencyCutout));
    // Shading remains on, so the icon's set of switches is more than everything turned off.
    EXPECT_TRUE(host.draws[0].requested.Has(kEffectGouraudShading));
    EXPECT_EQ(host.effects.Requested(), effectsBefore);
}

TEST(ObjectSpriteSlot, AnItemHeldBackUnderALinkedItemOnTopIsNotKeptHalfDrawn)
{
    // Either draw of the on-top layout may find its buffers held back; the icon is placed only
    // once both drew.
    for (int32_t heldBack : {20, 21}) {
        SCOPED_TRACE(heldBack);
        RecordingSpriteHost host;
        host.AddItem(20, {{{21, 3}, {0xFFFF, 0xFFFF}, {0xFFFF, 0xFFFF}, {0xFFFF, 0xFFFF}}});
        host.AddItem(21);
        host.modelsBuilt = true;
        // Holding back one item at a time covers both orders of failure. With 21 held back, item
        // 20 has already been drawn successfully and still must not reach the atlas alone.
        host.unreadyBuffers.insert(heldBack);
        ObjectSpriteSlot slot;
        bool changed = false;
        EXPECT_EQ(slot.GetSprite(host, 20, 1, changed), ArchiveStatus::Pending);
        EXPECT_TRUE(host.atlas.empty());
        EXPECT_FALSE(changed);
        EXPECT_TRUE(slot.HoldsModels());

        host.unreadyBuffers.clear();
        // The same slot tries again with the models it kept, and the icon is placed once, however
        // many attempts came before.
        EXPECT_EQ(slot.GetSprite(host, 20, 1, changed), ArchiveStatus::Ready);
        EXPECT_EQ(host.atlas.size(), 1u);
        EXPECT_TRUE(changed);
    }
}

TEST(ObjectSpriteSlot, EveryOutlineSettingGivesItsOwnKey)
{
    RecordingSpriteHost host;
    auto coins = MakeHeapShared<ItemDefinition>(nullptr, 50);
    host.items[50] = coins;
    host.modelsBuilt = true;
    std::set<uint64_t> keys;
    struct Case {
        uint8_t mode;
        int32_t colour;
    };
    // Mode 1 appears with two colours and colour 0 with three modes, so leaving either field out
    // of the key would make two of the four keys equal.
    const Case cases[] = {{0, 0}, {1, 0}, {2, 0}, {1, 0x3366FF}};
    for (const Case& c : cases) {
        // A fresh slot for each setting leaves no key behind from the setting before, while the
        // atlas in the host is shared by all of them.
        ObjectSpriteSlot slot;
        slot.SetOutline(c.mode, c.colour);
        bool changed = false;
        ASSERT_EQ(slot.GetSprite(host, 50, 1, changed), ArchiveStatus::Ready);
        keys.insert(slot.Key());
    }
    EXPECT_EQ(keys.size(), std::size(cases));
}

TEST(ObjectSpriteSlot, AnAmountThatSelectsAStackVariantDrawsTheVariantUnderItsOwnKey)
{
    // Item 60 turns into 61 from five and into 62 (still loading) from ten: opcodes 100 and 101
    // name a variant and its threshold, big-endian, and 0 ends the record.
    test::FakeRecordSource source;
    source.Put(0, 60, {100, 0, 61, 0, 5, 101, 0, 62, 0, 10, 0});
    source.Put(0, 61, {0});
    source.Put(0, 62, {0}, 1);
    ArchiveHandle archive;
    const DefinitionTypeDescriptor itemType {10, 8};
    const uint32_t language = 0;
    // A real manager is used because the host knows only item 60; the variants 61 and 62 have to
    // be reached through the definition that this manager made.
    ItemDefinitionManager items(DefinitionCacheKind::Lru, &source, &archive, &itemType, 368, &language);
    ArchiveStatus status = ArchiveStatus::NotFound;
    const SharedRef<ItemDefinition> coins = *items.Get(60, &status);
    ASSERT_EQ(status, ArchiveStatus::Ready);

    RecordingSpriteHost host;
    host.items[60] = coins;
    host.modelsBuilt = true;
    struct Case {
        int32_t amount;
        ArchiveStatus answer;
        int32_t drawn;
    };
    // The highest threshold reached wins: 4 is below 5 and stays with 60, 5 gives 61, and 10
    // passes both and gives 62. The two cases for 10 must keep their order, since the first meets
    // the record while it is still loading.
    const Case cases[] = {
        {1, ArchiveStatus::Ready, 60},
        {4, ArchiveStatus::Ready, 60},
        {5, ArchiveStatus::Ready, 61},
        {10, ArchiveStatus::Pending, -1},
        {10, ArchiveStatus::Ready, 62},
    };
    std::set<uint64_t> keys;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        ObjectSpriteSlot slot;
        bool changed = false;
        const size_t drawsBefore = host.draws.size();
        ASSERT_EQ(slot.GetSprite(host, 60, c.amount, changed), c.answer);
        if (c.answer != ArchiveStatus::Ready) {
            // While the variant loads, the base item is not drawn in its place.
            EXPECT_EQ(host.draws.size(), drawsBefore);
            continue;
        }
        // The key is built from the id of the variant, not from the 60 that was asked for;
        // otherwise a stack of five would find the icon of a single one in the atlas.
        EXPECT_EQ(slot.Key(), ObjectSpriteKey::Encode(c.drawn, 0, false, 0));
        keys.insert(slot.Key());
        // Amount 4 finds the icon that amount 1 placed and draws nothing, so the draw is checked
        // only when the slot reports a new one.
        if (slot.RenderedNew()) {
            ASSERT_EQ(host.draws.size(), drawsBefore + 1);
            EXPECT_EQ(host.draws.back().itemId, c.drawn);
        }
    }
    // Amounts 1 and 4 share the item's icon; 5 and 10 each have their own.
    EXPECT_EQ(keys.size(), 3u);
    // Five cases, three draws: one each for 60, 61 and 62, with amount 4 served by the atlas and
    // the first try at 10 stopped before drawing.
    EXPECT_EQ(host.draws.size(), 3u);
}

} // namespace
} // namespace hvn
