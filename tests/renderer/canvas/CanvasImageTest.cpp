// The canvas drawn on llvmpipe against the images an independent rasteriser
// (tools/ui_content.py canvas-reference) draws from the same scene list.
#include "CanvasFixture.h"

#include "renderer/canvas/NineSliceSkin.h"
#include "support/ReferenceImage.h"
#include "support/TreePaths.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace hvn {
namespace {

// One step per channel: the driver and the rasteriser round blended values differently.
constexpr int kTolerance = 1;

// Operations stay as raw text lines here and are parsed only when Run replays them, in the order
// the list gives them.
struct Scene {
    std::string name;
    int32_t size = 0;
    uint32_t background = 0;
    std::vector<std::string> operations;
};

// One texture of the list, held as four bytes per texel until a scene first asks for it.
struct CanvasImageTextureData {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> texels;
};

// SetUp turns scenes.txt into scenes and texture data; the test then replays each scene line by
// line through Run, which builds GPU textures on demand through Texture.
class CanvasImageTest : public test::CanvasFixture {
protected:
    void SetUp() override
    {
        test::CanvasFixture::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so it has to be asked
        // about here before going on without a canvas.
        if (HasFatalFailure())
            return;
        std::ifstream file(std::filesystem::path(KILN_CANVAS_REFERENCE) / "scenes.txt");
        ASSERT_TRUE(file) << "no scene list in " << KILN_CANVAS_REFERENCE;
        std::string line;
        // One record per line, and order matters: an operation belongs to the nearest scene line
        // above it.
        while (std::getline(file, line)) {
            std::istringstream in(line);
            std::string word;
            in >> word;
            if (word == "texture") {
                std::string name, hex;
                CanvasImageTextureData data;
                in >> name >> data.width >> data.height >> hex;
                // Two hex digits make one byte, so "ff8000ff" becomes 255, 128, 0, 255. The i + 1
                // bound keeps a lone last digit from being read as a byte.
                for (size_t i = 0; i + 1 < hex.size(); i += 2)
                    data.texels.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
                // The upload later receives only a pointer and the dimensions, so a short texel
                // list would be read past its end. A 2 x 2 texture needs 16 bytes.
                ASSERT_EQ(data.texels.size(), size_t(data.width) * data.height * 4) << name;
                textureData[name] = std::move(data);
            } else if (word == "scene") {
                Scene scene;
                std::string background;
                in >> scene.name >> scene.size >> background;
                scene.background = uint32_t(std::stoul(background, nullptr, 0));
                scenes.push_back(scene);
            } else if (word != "end" && !word.empty()) {
                // An operation ahead of the first scene line would call back() on an empty vector.
                ASSERT_FALSE(scenes.empty()) << line;
                scenes.back().operations.push_back(line);
            }
        }
        // With no scenes the test's loop would run zero times and pass without comparing anything.
        ASSERT_FALSE(scenes.empty());
    }

    // Makes a texture on first use and hands the same one to later operations and scenes. The
    // fixture's vector owns it until TearDown, so the cached raw pointer stays valid for the whole
    // test. A name absent from the list makes at() throw.
    GpuTexture* Texture(const std::string& name)
    {
        auto made = madeTextures.find(name);
        if (made != madeTextures.end())
            return made->second;
        const CanvasImageTextureData& data = textureData.at(name);
        GpuTexture* texture = MakeTexture(data.width, data.height, data.texels);
        madeTextures[name] = texture;
        return texture;
    }

    // Replays one operation. Each reader below takes the next word of the line, so the order of
    // the calls is the order of the fields.
    void Run(const std::string& line)
    {
        std::istringstream in(line);
        std::string op;
        in >> op;
        // Base 0 accepts decimal as well as 0x values. A missing field leaves the word empty, and
        // stol then throws instead of passing on a zero.
        auto integer = [&in]() {
            std::string word;
            in >> word;
            return int32_t(std::stol(word, nullptr, 0));
        };
        // Read as unsigned because a packed colour uses all 32 bits: 0xFFFFFFFF is out of range
        // for stol where long has 32 bits.
        auto colour = [&in]() {
            std::string word;
            in >> word;
            return uint32_t(std::stoul(word, nullptr, 0));
        };
        // Unlike the integer reader, this one yields 0 when the field is missing.
        auto real = [&in]() {
            float value = 0.0f;
            in >> value;
            return value;
        };
        auto name = [&in]() {
            std::string word;
            in >> word;
            return word;
        };
        if (op == "fill" || op == "fillreplace") {
            // Declarators in one declaration are initialised left to right, but function arguments
            // have no fixed order. Fields are therefore read into locals first, and a call below
            // contains at most one reader.
            int32_t x = integer(), y = integer(), w = integer(), h = integer();
            uint32_t c = colour();
            if (op == "fill")
                canvas->FillRect(x, y, w, h, c);
            else
                canvas->FillRectReplace(x, y, w, h, c);
        } else if (op == "outline") {
            int32_t x = integer(), y = integer(), w = integer(), h = integer(), k = integer();
            canvas->DrawRectOutline(x, y, w, h, k, colour(), false);
        } else if (op == "image") {
            int32_t x = integer(), y = integer(), w = integer(), h = integer();
            GpuTexture* texture = Texture(name());
            float s1 = real(), t1 = real(), s2 = real(), t2 = real();
            canvas->DrawImage(x, y, w, h, texture, s1, t1, s2, t2);
        } else if (op == "textured" || op == "tiled") {
            // Both operations share these ten fields; "textured" has one more, a flag read inside
            // its call, while "tiled" passes fixed values for the rest.
            int32_t x1 = integer(), y1 = integer(), x2 = integer(), y2 = integer();
            uint32_t c = colour();
            float s1 = real(), t1 = real(), s2 = real(), t2 = real();
            GpuTexture* texture = Texture(name());
            if (op == "textured")
                canvas->DrawTexturedRect(x1, y1, x2, y2, c, s1, t1, s2, t2, texture, integer() != 0);
            else
                canvas->DrawTiledImage(x1, y1, x2, y2, c, s1, t1, s2, t2, texture, 0, 0, 0, 0, false, false);
        } else if (op == "rotatedtiled") {
            int32_t x1 = integer(), y1 = integer(), x2 = integer(), y2 = integer();
            GpuTexture* texture = Texture(name());
            float ua = real(), va = real(), ub = real(), vb = real();
            // The last field is the one real still unread, after the four texture coordinates.
            canvas->DrawTiledRotatedSprite(x1, y1, x2, y2, texture, ua, va, ub, vb, real());
        } else if (op == "nineslice") {
            int32_t x = integer(), y = integer(), w = integer(), h = integer();
            // The tint comes before the skin's own colour in the line, so these two reads must not
            // be swapped.
            uint32_t tint = colour();
            NineSliceSkin skin;
            skin.rgb = colour();
            // The narrowing keeps only the low byte, so the list's alpha and border values have to
            // stay within 0 to 255.
            skin.alpha = uint8_t(integer());
            skin.left = uint8_t(integer());
            skin.top = uint8_t(integer());
            skin.right = uint8_t(integer());
            skin.bottom = uint8_t(integer());
            skin.tiling = integer() != 0;
            GpuTexture* texture = Texture(name());
            std::array<float, 4> rect {};
            for (float& value : rect)
                value = real();
            canvas->DrawNineSlice(skin, x, y, w, h, 0.0f, tint, rect, texture);
        } else if (op == "clip") {
            int32_t x = integer(), y = integer(), w = integer(), h = integer();
            canvas->SetClipRect(x, y, w, h);
        } else if (op == "noclip") {
            canvas->SetClipRect(-1, -1, 0, 0);
        } else {
            // Not fatal: the rest of the scene is still drawn and compared.
            ADD_FAILURE() << "unknown operation: " << line;
        }
    }

    std::vector<Scene> scenes;
    std::map<std::string, CanvasImageTextureData> textureData;
    std::map<std::string, GpuTexture*> madeTextures;
};

TEST_F(CanvasImageTest, ScenesMatchTheIndependentRasteriser)
{
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        // The target is a fixed square of kTargetSize, and scene.size also sets the canvas size
        // and the read-back. A mismatch ends the whole test, not just this scene.
        ASSERT_EQ(scene.size, kTargetSize);
        // Red sits in the top byte and alpha in the lowest: 0x336699FF gives 0.2, 0.4, 0.6, 1.0.
        const std::array<float, 4> background {float((scene.background >> 24) & 0xFF) / 255.0f,
                                               float((scene.background >> 16) & 0xFF) / 255.0f,
                                               float((scene.background >> 8) & 0xFF) / 255.0f,
                                               float(scene.background & 0xFF) / 255.0f};
        context->ClearColour(target.Get(), background[0], background[1], background[2], background[3]);
        // One canvas serves all the scenes, so the clip is put back to the "noclip" values before
        // each; a scene's last clip could otherwise cut into the next picture.
        canvas->SetClipRect(-1, -1, 0, 0);
        canvas->SetTargetSize(scene.size, scene.size);
        // targetState carries the fixture's frame buffer, which is how the operations reach the
        // target. The matching PopState comes before EndFrame.
        canvas->PushState(targetState);
        for (const std::string& operation : scene.operations)
            Run(operation);
        canvas->PopState();
        canvas->EndFrame();

        // Bound through the context, so that its record of the binding stays true.
        context->BindFrameBuffer(target.Get());
        // Only a size is passed, so the pixels come from whatever is bound; the bind above has to
        // come first.
        test::RgbaImage actual = test::ReadFramebufferImage(scene.size, scene.size);
        test::RgbaImage expected;
        ASSERT_TRUE(test::ReadPng(std::filesystem::path(KILN_CANVAS_REFERENCE) / (scene.name + ".png"), expected));
        ::testing::AssertionResult same = test::ImagesMatch(expected, actual, kTolerance);
        // The drawn picture is saved for a look by eye. A failed write is ignored, since the
        // mismatch itself is still reported below.
        if (!same) {
            std::filesystem::path failed =
                std::filesystem::path(hvn::test::BinaryDir()) / "reference-image-failures" / ("canvas-" + scene.name + ".png");
            (void)test::WritePng(failed, actual);
        }
        // An EXPECT lets the remaining scenes run, so one run collects the pictures of each scene
        // that differs.
        EXPECT_TRUE(same) << scene.name;
    }
}

} // namespace
} // namespace hvn
