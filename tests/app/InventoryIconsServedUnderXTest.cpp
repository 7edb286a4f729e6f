// The inventory-icon warm-up in the whole client under a private X server, against the archive
// stand-in serving the test world: the icon list an earlier run saved (written into the object
// cache by tools/icon_preload_list.py) names the served "Box" item in three outline settings, the
// box turned round ("Box pile"), the box's template paper and its note (the box linked on top of
// the paper), and an item the tree does not have. Once the definitions are in, the warm-up draws
// the icons from the box's served model into the interface atlas, drops the missing item's key,
// and its loading text goes from the status box. Each atlas cell, read back from its page, shows
// the box where the item's icon camera puts its corners, showing the side its turns bring to the
// camera, with the rings and the shadow of its outline setting exactly as tools/glsl_reference.py
// dilates the box's own pixels; the note's cell is the paper's with the box drawn smaller on top,
// ringed as the reference rings it. Icons then asked for during play (a stack of the "Box stack"
// item, whose amount selects the pile) are drawn under the variant's key, join the icon list and
// are in the record the client saves at exit.

#include "app/AppDrawServices.h"
#include "app/AppInterfaces.h"
#include "app/InventoryIconPreload.h"
#include "app/KilnApp.h"
#include "app/StatusBox.h"
#include "app/Subsystems.h"
#include "core/BoundingBox.h"
#include "core/HslToRgbTable.h"
#include "core/Matrix44.h"
#include "definitions/ItemDefinition.h"
#include "gl/GlFunctions.h"
#include "gl/GpuTexture.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "renderer/icons/ObjectSprite.h"
#include "storage/FileSystemSqlStore.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "textures/sprites/SpriteRef.h"
#include "ui/GraphicProperties.h"
#include "ui/ItemIcon.h"
#include "ui/ObjectSprites.h"
#include "ui/PreloadList.h"

#include "AppServedTreeTest.h"
#include "renderer/icons/IconOutlineSupport.h"
#include "settings/SettingsTestSupport.h"
#include "support/TreePaths.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hvn {
namespace {

constexpr const char* kServedIconsText = "Pre-loading inventory icons...";

using ServedIconsCell = test::IconCell;
using ServedIconsHull = test::IconOutline;

// Whether a pixel shows one of the box's face colours: opaque, its strongest channel one of the
// two colours' strongest and ahead of the other two (the first ring's (0, 0, 2), the white further
// rings, a grey shadow and the marker shadow (0, 0, 1) are not). Item models are built at half
// their lightness, so the faces are dark.
bool ServedIconsIsFace(const uint8_t* p, const std::array<size_t, 2>& strongest)
{
    if (p[3] != 255)
        return false;
    const size_t channel = size_t(std::max_element(p, p + 3) - p);
    for (size_t other = 0; other < 3; ++other)
        if (other != channel && int32_t(p[channel]) - int32_t(p[other]) < 8)
            return false;
    return channel == strongest[0] || channel == strongest[1];
}

// The strongest channel of a face pixel.
size_t ServedIconsChannel(const uint8_t* p)
{
    return size_t(std::max_element(p, p + 3) - p);
}

// tools/glsl_reference.py's outline passes (rings = the outline mode, ring width 1, the shadow
// colour) over the cell's pixels that `keep` names alone, placed at (1, 1) of the icon's 38 x 34 target as the
// icon draws them, cut back to the 36 x 32 cell in bytes.
std::vector<uint8_t> ServedIconsReferenceOutline(const ServedIconsCell& cell,
                                                 const std::function<bool(int32_t, int32_t)>& keep,
                                                 const std::string& home, uint8_t mode, uint32_t shadow)
{
    constexpr int32_t kWidth = ObjectSprite::kTargetWidth;
    std::vector<float> picture(size_t(kWidth) * ObjectSprite::kTargetHeight * 4, 0.0f);
    for (int32_t y = 0; y < ObjectSprite::kIconHeight; ++y)
        for (int32_t x = 0; x < ObjectSprite::kIconWidth; ++x) {
            const uint8_t* p = cell.At(x, y);
            if (!keep(x, y))
                continue;
            for (int32_t c = 0; c < 4; ++c)
                picture[(size_t(y + 1) * kWidth + size_t(x + 1)) * 4 + size_t(c)] = float(p[c]) / 255.0f;
        }
    return test::IconReferenceOutline(picture, home, mode, shadow);
}

class InventoryIconsServedUnderX : public kiln_test::AppServedTreeTest {
protected:
    InventoryIconsServedUnderX() : AppServedTreeTest("kiln-icons-x") {}

    // Reads the cell of a placed atlas entry where the main context issues GL, running frames
    // until the read has been done; the texture binding of the active unit is put back.
    bool ReadCell(KilnApp& app, const SpriteRef& entry, ServedIconsCell& cell)
    {
        RenderContext* context = RenderDevice::Get() ? RenderDevice::Get()->MainContext() : nullptr;
        if (context == nullptr || !entry.IsPlaced())
            return false;
        const SpriteAtlasPage& page = *entry.page;
        const AtlasRect rect = page.slots[size_t(entry.slot)].rect;
        auto whole = std::make_shared<std::vector<uint8_t>>(size_t(page.width) * size_t(page.height) * 4);
        auto read = std::make_shared<std::atomic<bool>>(false);
        SharedPtr<GpuTexture> texture = page.texture;
        if (!texture)
            return false;
        context->Submit([texture, whole, read](RenderContext& owner) {
            const GlFunctions& gl = owner.Gl();
            int32_t bound = 0;
            gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
            gl.BindTexture(GL_TEXTURE_2D, texture->Name());
            gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
            gl.GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, whole->data());
            gl.BindTexture(GL_TEXTURE_2D, uint32_t(bound));
            read->store(true, std::memory_order_release);
        });
        if (!RunFramesUntil(app, [&] { return read->load(std::memory_order_acquire); }, std::chrono::seconds(60)))
            return false;
        cell.pixels.clear();
        for (int32_t y = 0; y < ObjectSprite::kIconHeight; ++y) {
            const uint8_t* row = &(*whole)[(size_t(rect.y + y) * page.width + size_t(rect.x)) * 4];
            cell.pixels.insert(cell.pixels.end(), row, row + size_t(ObjectSprite::kIconWidth) * 4);
        }
        return true;
    }

    // The box's icon in its cell: the box's face colours fill its projected outline (one pixel in
    // from the edges), every one of them the middle pixel's colour, whose strongest channel is
    // `facing` (the side the item's turns bring to the camera); nothing lies farther out than the
    // rings and the shadow reach (`spread`), and around the box the cell is the reference's outline
    // and shadow passes over its face pixels, within 2/255.
    void CheckBoxIcon(const ServedIconsCell& cell, const ServedIconsHull& hull, const std::array<size_t, 2>& strongest,
                      size_t facing, uint8_t mode, int32_t colour, float spread)
    {
        // Face on, one side shows, flat lit: every pixel inside is the colour of the middle one.
        const uint8_t* middle = cell.At(ObjectSprite::kIconWidth / 2, ObjectSprite::kIconHeight / 2);
        ASSERT_GT(hull.Inside(float(ObjectSprite::kIconWidth / 2) + 0.5f, float(ObjectSprite::kIconHeight / 2) + 0.5f), 1.0f);
        ASSERT_TRUE(ServedIconsIsFace(middle, strongest));
        EXPECT_EQ(ServedIconsChannel(middle), facing) << "the other side faces the camera";
        int32_t faces = 0;
        for (int32_t y = 0; y < ObjectSprite::kIconHeight; ++y)
            for (int32_t x = 0; x < ObjectSprite::kIconWidth; ++x) {
                const float inside = hull.Inside(float(x) + 0.5f, float(y) + 0.5f);
                const uint8_t* p = cell.At(x, y);
                const bool face = ServedIconsIsFace(p, strongest);
                faces += face ? 1 : 0;
                if (inside >= 1.0f) {
                    EXPECT_TRUE(face) << "at (" << x << ", " << y << "): " << int(p[0]) << " " << int(p[1]) << " "
                                      << int(p[2]) << " " << int(p[3]);
                    for (int32_t k = 0; k < 4; ++k)
                        EXPECT_LE(std::abs(int32_t(p[k]) - int32_t(middle[k])), 2) << "at (" << x << ", " << y << ")";
                } else if (inside < -spread) {
                    EXPECT_EQ(p[3], 0) << "at (" << x << ", " << y << ")";
                }
            }
        EXPECT_GT(faces, ObjectSprite::kIconWidth * ObjectSprite::kIconHeight / 4) << "the box hardly shows";

        const std::vector<uint8_t> expected = ServedIconsReferenceOutline(
            cell, [&](int32_t x, int32_t y) { return ServedIconsIsFace(cell.At(x, y), strongest); }, home.string(),
            mode, uint32_t(colour) | 0xFF000001u);
        ASSERT_EQ(expected.size(), cell.pixels.size());
        int32_t around = 0;
        for (int32_t y = 0; y < ObjectSprite::kIconHeight; ++y)
            for (int32_t x = 0; x < ObjectSprite::kIconWidth; ++x) {
                const uint8_t* got = cell.At(x, y);
                const uint8_t* want = &expected[(size_t(y) * ObjectSprite::kIconWidth + size_t(x)) * 4];
                around += want[3] != 0 && !ServedIconsIsFace(want, strongest) ? 1 : 0;
                for (int32_t k = 0; k < 4; ++k)
                    ASSERT_LE(std::abs(int32_t(got[k]) - int32_t(want[k])), 2)
                        << "at (" << x << ", " << y << ") channel " << k << ": " << int(got[k]) << " expected "
                        << int(want[k]);
            }
        // Every setting puts at least the shadow round the box.
        EXPECT_GT(around, 10);
    }
};

} // namespace

TEST_F(InventoryIconsServedUnderX, TheWarmUpDrawsTheSavedIconsOfTheServedItemIntoTheAtlasAndItsTextGoes)
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (!std::getenv("DISPLAY") || driver == nullptr || std::strcmp(driver, "x11") != 0)
        GTEST_SKIP() << "needs an X display and the x11 video driver";
    const Json::Value world = ServedWorld(KILN_APP_WORLD_TREE);
    const Json::Value& served = world["items"]["icon"];
    ASSERT_TRUE(served.isObject()) << "the builder describes no icon item";
    for (const char* name : {"pile", "stack", "note", "paper"})
        ASSERT_TRUE(world["items"][name].isObject()) << "the builder describes no " << name << " item";
    const int32_t itemId = served["id"].asInt();
    const int32_t pileId = world["items"]["pile"]["id"].asInt();
    const int32_t stackId = world["items"]["stack"]["id"].asInt();
    const int32_t noteId = world["items"]["note"]["id"].asInt();
    const int32_t paperId = world["items"]["paper"]["id"].asInt();
    ASSERT_EQ(world["items"]["stack"]["variant"].asInt(), pileId);
    ASSERT_EQ(world["items"]["note"]["linked"].asInt(), itemId);
    ASSERT_EQ(world["items"]["note"]["template"].asInt(), paperId);
    const int32_t stackAmount = world["items"]["stack"]["amount"].asInt();
    // The saved list: the box without an outline, with the first outline, further away with the
    // second outline and a grey shadow, and an item the tree does not have, between them; then
    // the pile without an outline, and the paper and the note in the second outline with the grey
    // shadow.
    struct Icon {
        int32_t item;
        uint8_t mode;
        int32_t colour;
        // Rings, the shadow (one pixel down and right) and one pixel for the edges' rounding.
        float spread;
    };
    const Icon icons[] = {{itemId, 0, 0, 2.0f},          {itemId, 1, 0, 3.0f},          {itemId, 2, 0x707070, 4.0f},
                          {pileId, 0, 0, 2.0f},          {paperId, 2, 0x707070, 4.0f}, {noteId, 2, 0x707070, 4.0f}};
    constexpr size_t kPaper = 4;
    constexpr size_t kNote = 5;
    const int64_t missing = int64_t(ObjectSpriteKey::Encode(4000, 0, false, 0));
    std::vector<int64_t> saved;
    for (const Icon& icon : icons)
        saved.push_back(int64_t(ObjectSpriteKey::Encode(icon.item, icon.mode, false, icon.colour)));
    saved.insert(saved.begin() + 1, missing);

    GiveTreeKey(KILN_APP_WORLD_TREE);
    if (HasFatalFailure())
        return;
    std::string cachePath;
    {
        std::shared_ptr<FileSystemSqlStore> store = FileSystemSqlStore::Acquire(
            "ObjCache", FileSystemSqlStore::kCacheFolder, GameById(0).displayName, false);
        bool settled = false;
        store->QueueRead(
            "settle", [&](const std::string&, const std::string&) { settled = true; },
            [&](const std::string&, int, const std::string&) { settled = true; });
        ASSERT_TRUE(test::PumpUntil([] { FileSystemSqlStore::PumpAll(); }, [&] { return settled; }));
        cachePath = store->FilePath();
        std::string command = "python3 " + hvn::test::SourceDir() + "/tools/icon_preload_list.py write '"
                              + cachePath + "'";
        for (int64_t key : saved) {
            char hex[24];
            std::snprintf(hex, sizeof hex, " %016llx", static_cast<unsigned long long>(key));
            command += hex;
        }
        ASSERT_EQ(test::RunCommand(command + " 2>&1"), "");
    }
    ASSERT_TRUE(server.Start("archive_server.py", {"--root", std::string(KILN_APP_WORLD_TREE) + "/defs"}));
    KilnApp app;
    StartApp(app, server.Port());
    if (HasFatalFailure())
        return;
    const Subsystems& s = app.SubsystemObjects();
    ASSERT_TRUE(s.iconPreload && s.iconList && s.spriteAtlas);
    // The box's two colours (through the table the client's renderer built) and the strongest
    // channel of each.
    ASSERT_NE(HslToRgbTable(), nullptr);
    std::array<size_t, 2> strongest {};
    for (Json::ArrayIndex c = 0; c < 2; ++c) {
        const uint32_t rgb = HslToRgbTable()[served["colours"][c].asUInt()];
        const uint8_t channels[3] {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
        strongest[c] = size_t(std::max_element(channels, channels + 3) - channels);
    }
    ASSERT_NE(strongest[0], strongest[1]);

    // Frames until the warm-up is done, watching its text in the status box. While it runs, the
    // list takes no icons drawn in play.
    int32_t textFrames = 0;
    int32_t highestShown = -1;
    bool shownAtOrAbove100 = false;
    bool enabledWhileRunning = false;
    const bool done = RunFramesUntil(
        app,
        [&] {
            const char* text = app.GetStatusBox().MessageText().CStr();
            if (const char* at = std::strstr(text, kServedIconsText)) {
                ++textFrames;
                const int32_t percent = std::atoi(at + std::strlen(kServedIconsText));
                highestShown = std::max(highestShown, percent);
                shownAtOrAbove100 = shownAtOrAbove100 || percent >= 100;
            }
            enabledWhileRunning = enabledWhileRunning || (!s.iconPreload->IsDone() && s.iconList->IsEnabled());
            return s.iconPreload->IsDone();
        },
        std::chrono::seconds(400));
    ASSERT_TRUE(done) << "the warm-up did not finish; it stands at " << s.iconPreload->Percentage() << "%";
    EXPECT_TRUE(app.DefinitionsReady());
    EXPECT_EQ(s.iconPreload->Percentage(), 100u);
    EXPECT_FALSE(enabledWhileRunning);
    EXPECT_TRUE(s.iconList->IsEnabled());
    // The text was up while the warm-up ran, and never claimed it was done.
    EXPECT_GT(textFrames, 0) << "the warm-up's text was never shown";
    EXPECT_FALSE(shownAtOrAbove100) << "highest shown " << highestShown;
    // The next frame's loading texts leave it out.
    (void)RunFramesUntil(app, [] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(std::strstr(app.GetStatusBox().MessageText().CStr(), kServedIconsText), nullptr)
        << app.GetStatusBox().MessageText().CStr();

    // The missing item's key is gone; the others stay, in their order, each placed and pinned.
    std::vector<int64_t> kept = saved;
    kept.erase(kept.begin() + 1);
    EXPECT_EQ(s.iconList->Keys(), kept);
    BoundingBox bounds;
    bounds.min = {-64.0f, -64.0f, -64.0f};
    bounds.max = {64.0f, 64.0f, 64.0f};
    // Every icon item is drawn from the box with the box's zoom and offsets. The outlines are
    // worked out unturned: turning the box by half or whole turns leaves its outline as it was.
    ItemDefinition item(nullptr, itemId);
    item.spriteZoom = uint16_t(served["zoom"].asUInt());
    item.spriteOffsetX = served["offsets"][0].asInt();
    item.spriteOffsetY = served["offsets"][1].asInt();
    auto hullOf = [&](uint8_t mode) {
        return test::IconOutlineOf(item, bounds, ObjectSprite::IconZoom(item.spriteZoom, mode, false));
    };
    std::vector<ServedIconsCell> cells(std::size(icons));
    for (size_t i = 0; i < std::size(icons); ++i) {
        SCOPED_TRACE(i);
        const SpriteRefPtr entry = s.spriteAtlas->Find(kept[i]);
        ASSERT_TRUE(entry && entry->IsPlaced()) << "the icon is not in the atlas";
        EXPECT_GT(entry->pinCount, 0);
        ASSERT_TRUE(ReadCell(app, *entry, cells[i]));
    }
    // The side the unturned box shows the camera; half a turn about y shows the other one, and a
    // whole turn back about x changes nothing.
    const size_t front =
        ServedIconsChannel(cells[0].At(ObjectSprite::kIconWidth / 2, ObjectSprite::kIconHeight / 2));
    const size_t back = front == strongest[0] ? strongest[1] : strongest[0];
    for (size_t i = 0; i < kNote; ++i) {
        SCOPED_TRACE(i);
        const Icon& icon = icons[i];
        CheckBoxIcon(cells[i], hullOf(icon.mode), strongest, icon.item == itemId ? front : back, icon.mode,
                     icon.colour, icon.spread);
        if (HasFatalFailure())
            return;
    }

    // The note: the paper's icon, with the box over it at one and a half times the distance
    // (truncated), in its own face colour, ringed by the first outline pass in (0, 0, 2) without a
    // shadow (its outline colour is 0, not marked), as the reference outlines the box's pixels
    // alone.
    {
        SCOPED_TRACE("note");
        const ServedIconsCell& note = cells[kNote];
        const ServedIconsCell& paper = cells[kPaper];
        const ServedIconsHull outer = hullOf(icons[kNote].mode);
        const ServedIconsHull inner = test::IconOutlineOf(item, bounds, int32_t(float(item.spriteZoom) * 1.5f));
        int32_t linkedFaces = 0;
        for (int32_t y = 0; y < ObjectSprite::kIconHeight; ++y)
            for (int32_t x = 0; x < ObjectSprite::kIconWidth; ++x) {
                const float px = float(x) + 0.5f;
                const float py = float(y) + 0.5f;
                const uint8_t* p = note.At(x, y);
                const bool face = ServedIconsIsFace(p, strongest);
                if (inner.Inside(px, py) >= 1.0f) {
                    EXPECT_TRUE(face && ServedIconsChannel(p) == front) << "the box at (" << x << ", " << y << ")";
                } else if (inner.Inside(px, py) < -3.0f && outer.Inside(px, py) >= 1.0f) {
                    EXPECT_TRUE(face && ServedIconsChannel(p) == back) << "the paper at (" << x << ", " << y << ")";
                }
                if (face && ServedIconsChannel(p) == front) {
                    EXPECT_GE(inner.Inside(px, py), -1.0f) << "the box beyond its outline at (" << x << ", " << y << ")";
                    ++linkedFaces;
                }
            }
        EXPECT_GT(linkedFaces, 40) << "the linked box hardly shows";
        const std::vector<uint8_t> linked = ServedIconsReferenceOutline(
            note,
            [&](int32_t x, int32_t y) {
                const uint8_t* p = note.At(x, y);
                return ServedIconsIsFace(p, strongest) && ServedIconsChannel(p) == front
                       && inner.Inside(float(x) + 0.5f, float(y) + 0.5f) >= -1.0f;
            },
            home.string(), 1, 0);
        ASSERT_EQ(linked.size(), note.pixels.size());
        int32_t ring = 0;
        for (int32_t y = 0; y < ObjectSprite::kIconHeight; ++y)
            for (int32_t x = 0; x < ObjectSprite::kIconWidth; ++x) {
                const uint8_t* over = &linked[(size_t(y) * ObjectSprite::kIconWidth + size_t(x)) * 4];
                const uint8_t* want = over[3] != 0 ? over : paper.At(x, y);
                const uint8_t* got = note.At(x, y);
                ring += over[3] != 0 && !ServedIconsIsFace(over, strongest) ? 1 : 0;
                for (int32_t k = 0; k < 4; ++k)
                    ASSERT_LE(std::abs(int32_t(got[k]) - int32_t(want[k])), 2)
                        << "at (" << x << ", " << y << ") channel " << k << ": " << int(got[k]) << " expected "
                        << int(want[k]);
            }
        EXPECT_GT(ring, 20) << "the linked box has no ring";
    }

    // In play: an inventory slot showing the stack. Its icon in the pile's warm-up setting is the
    // pile's icon, answered from the atlas; in the first outline, which no icon has yet, a stack
    // of the variant's amount is drawn as the pile and a single one as the box, each under its
    // drawn item's key, and both join the list at its newest end.
    ObjectSprites* sprites = app.GetInterfaces() ? app.GetInterfaces()->Services().Icons() : nullptr;
    ASSERT_NE(sprites, nullptr);
    {
        GraphicProperties block;
        ArchiveStatus status = ArchiveStatus::Pending;
        // The stack's definition may still have to come.
        ASSERT_TRUE(RunFramesUntil(
            app,
            [&] {
                status = RequestItemIcon(sprites, block, stackId, stackAmount);
                return status != ArchiveStatus::Pending;
            },
            std::chrono::seconds(120)));
        ASSERT_EQ(status, ArchiveStatus::Ready);
        EXPECT_EQ(block.replacementSprite.Get(), s.spriteAtlas->Find(kept[3]).Get());
        EXPECT_EQ(s.iconList->Keys(), kept);
    }
    struct Played {
        int32_t amount;
        int32_t drawn;
        size_t facing;
    };
    const Played played[] = {{stackAmount, pileId, back}, {1, stackId, front}};
    std::vector<int64_t> listed = kept;
    for (const Played& play : played) {
        SCOPED_TRACE(play.amount);
        GraphicProperties block;
        block.outlineMode = 1;
        ArchiveStatus status = ArchiveStatus::Pending;
        ASSERT_TRUE(RunFramesUntil(
            app,
            [&] {
                status = RequestItemIcon(sprites, block, stackId, play.amount);
                return status != ArchiveStatus::Pending;
            },
            std::chrono::seconds(120)));
        ASSERT_EQ(status, ArchiveStatus::Ready);
        const int64_t key = int64_t(ObjectSpriteKey::Encode(play.drawn, 1, false, 0));
        const SpriteRefPtr entry = s.spriteAtlas->Find(key);
        ASSERT_TRUE(entry && entry->IsPlaced());
        EXPECT_EQ(block.replacementSprite.Get(), entry.Get());
        listed.push_back(key);
        EXPECT_EQ(s.iconList->Keys(), listed);
        EXPECT_GT(entry->pinCount, 0);
        ServedIconsCell cell;
        ASSERT_TRUE(ReadCell(app, *entry, cell));
        CheckBoxIcon(cell, hullOf(1), strongest, play.facing, 1, 0, 3.0f);
        if (HasFatalFailure())
            return;
    }

    // At exit the list is saved with the icons drawn in play after the warm-up's.
    app.Shutdown();
    {
        std::shared_ptr<FileSystemSqlStore> store = FileSystemSqlStore::Acquire(
            "ObjCache", FileSystemSqlStore::kCacheFolder, GameById(0).displayName, false);
        bool settled = false;
        store->QueueRead(
            "settle", [&](const std::string&, const std::string&) { settled = true; },
            [&](const std::string&, int, const std::string&) { settled = true; });
        ASSERT_TRUE(test::PumpUntil([] { FileSystemSqlStore::PumpAll(); }, [&] { return settled; }));
    }
    std::string decoded = "header 3 4 " + std::to_string(listed.size()) + "\n";
    for (int64_t key : listed) {
        char line[32];
        std::snprintf(line, sizeof line, "key %016llx\n", static_cast<unsigned long long>(key));
        decoded += line;
    }
    EXPECT_EQ(test::RunCommand("python3 " + hvn::test::SourceDir() + "/tools/icon_preload_list.py decode '"
                               + cachePath + "' 2>&1"),
              decoded);
}

} // namespace hvn
