/*
 * Replays text scenes from a list into an off-screen target and compares the pixels with composed
 * PNG pictures. ReadTextScenes keeps the operations of a scene as raw lines, and RunTextOperation
 * parses each one only when it is drawn. A test takes a font from SceneFonts, clears a
 * SceneTarget, runs the operations through a painter that draws to it, reads the target back and
 * hands the image to MatchesComposedPicture. Text travels through the lists as hex, so spaces and
 * control bytes survive the splitting into words.
 */
#pragma once
// The scene lists of tools/text_images.py and what the image tests need to replay them: an RGBA
// target of the scene's size on the test's context, and the text operations run through a
// painter.

#include "support/ReferenceImage.h"
#include "text/FontFixtures.h"

#include "archive/ArchiveStatus.h"
#include "definitions/ConfigDefinitions.h"
#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/RenderContext.h"
#include "gl/TextureFormat.h"
#include "text/Font.h"
#include "text/FontCache.h"
#include "text/FontFace.h"
#include "text/OutlineFace.h"
#include "text/TextEditBuffer.h"
#include "text/TextPainter.h"
#include "textures/TextureGroupSource.h"
#include "textures/sprites/SpriteAtlas.h"
#include "support/TreePaths.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace hvn::test {

// One picture to draw. The background has red in its top byte and alpha in its lowest, and the
// operations are drawn in list order, later ones over earlier ones.
struct TextScene {
    std::string name;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t background = 0;
    int32_t fontId = 0;
    std::vector<std::string> operations;
};

inline std::vector<TextScene> ReadTextScenes(const std::string& path)
{
    std::vector<TextScene> scenes;
    std::ifstream file(path);
    // This does not return: a file that cannot be opened records a failure and yields an empty
    // list.
    EXPECT_TRUE(file) << path;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        // The first word decides. "scene" opens a new scene, and other lines are added to the
        // latest one; blank lines, "end" and anything before the first scene are dropped.
        if (word == "scene") {
            TextScene scene;
            std::string background;
            in >> scene.name >> scene.width >> scene.height >> background >> scene.fontId;
            // The colour is read as a word and converted with base 0, which accepts a 0x prefix; a
            // decimal stream read would stop at the x.
            scene.background = uint32_t(std::stoul(background, nullptr, 0));
            scenes.push_back(scene);
        } else if (!word.empty() && word != "end" && !scenes.empty()) {
            scenes.back().operations.push_back(line);
        }
    }
    return scenes;
}

// Turns pairs of hex digits into bytes: "4869" gives "Hi". Empty text is written "-", because an
// empty word could not be read from a line. A single digit left at the end is ignored.
inline std::string FromHex(const std::string& hex)
{
    std::string bytes;
    if (hex == "-")
        return bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(char(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The code points of valid UTF-8 text.
inline size_t Utf8Length(const std::string& text)
{
    size_t count = 0;
    // Counts the bytes that are not continuation bytes (10xxxxxx): of C3 88 only C3 counts, which
    // gives one character.
    for (const char c : text)
        count += (uint8_t(c) & 0xC0u) != 0x80u ? 1 : 0;
    return count;
}

// Takes decimal or 0x notation; std::stoul throws when the word is no number.
inline uint32_t ColourWord(const std::string& word) { return uint32_t(std::stoul(word, nullptr, 0)); }

// Runs one "fill", "line", "box" or "edit" operation of a scene; false for a line it cannot read.
inline bool RunTextOperation(const std::string& line, TextPainter& painter, Font& font, TextCanvas& canvas)
{
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "fill") {
        int32_t x = 0, y = 0, w = 0, h = 0;
        std::string colour;
        in >> x >> y >> w >> h >> colour;
        const uint32_t c = ColourWord(colour);
        // Only an alpha byte of 0xFF is passed as opaque; 0x112233CC is blended.
        canvas.FillRectWithBlend(x, y, w, h, c, (c & 0xFFu) == 0xFFu);
        // Reaching the end of the line on the last word does not fail the stream, so this is false
        // only when a field was missing or did not parse.
        return bool(in);
    }
    if (kind == "line") {
        int32_t x = 0, y = 0, width = 0, align = 0, literal = 0;
        std::string colour, shadow, hex;
        in >> x >> y >> width >> align >> colour >> shadow >> literal >> hex;
        const std::string text = FromHex(hex);
        const uint32_t shadowColour = shadow == "-" ? 0 : ColourWord(shadow);
        // "-" passes a null pointer, which is no shadow at all; the 0 in shadowColour is then
        // never used.
        painter.DrawAligned(text.data(), text.size(), x, y, font, width, align, ColourWord(colour),
                            shadow == "-" ? nullptr : &shadowColour, literal != 0);
        return bool(in);
    }
    if (kind == "box") {
        int32_t x = 0, y = 0, w = 0, h = 0, horizontal = 0, vertical = 0, lineHeight = 0, literal = 0;
        std::string most, colour, shadow, hex;
        in >> x >> y >> w >> h >> horizontal >> vertical >> lineHeight >> most >> colour >> shadow >> literal >> hex;
        const std::string text = FromHex(hex);
        const uint32_t shadowColour = shadow == "-" ? 0 : ColourWord(shadow);
        // "-" likewise means that no line limit is passed, which differs from passing a limit of
        // 0.
        const int32_t maxLines = most == "-" ? 0 : std::stoi(most);
        painter.DrawInBox(text.data(), text.size(), x, y, font, w, h, uint8_t(horizontal), vertical, lineHeight,
                          most == "-" ? nullptr : &maxLines, ColourWord(colour),
                          shadow == "-" ? nullptr : &shadowColour, literal != 0);
        return bool(in);
    }
    if (kind == "edit") {
        int32_t x = 0, y = 0, wrap = 0, mask = 0, showLast = 0;
        std::string colour, shadow, hex;
        in >> x >> y >> wrap >> mask >> showLast >> colour >> shadow >> hex;
        const std::string text = FromHex(hex);
        const uint32_t shadowColour = shadow == "-" ? 0 : ColourWord(shadow);
        // The buffer shares the font's face, so the layout is measured with the same metrics that
        // the glyphs are drawn with.
        TextEditBuffer buffer(font.FaceRef(), wrap, mask, showLast != 0);
        buffer.Insert(text.data(), text.size(), 0, {}, false, 0, 0);
        // With no filter and no limits each code point must become one entry. Another count means
        // that the text was not taken in whole, and the scene is refused before its text is drawn.
        if (buffer.Count() != Utf8Length(text))
            return false;
        buffer.Draw(painter, buffer.GetRange(0, buffer.Count()), x, y, font, ColourWord(colour),
                    shadow == "-" ? nullptr : &shadowColour, -1);
        return bool(in);
    }
    return false;
}

// An RGBA8 frame buffer of the scene's size and the draw state that targets it.
struct SceneTarget {
    // The draw state is pointed at the buffer only once its storage exists. On failure the buffer
    // is dropped, so Valid returns false, and a test must check that before clearing or reading.
    SceneTarget(RenderContext& context, int32_t width, int32_t height) : width(width), height(height)
    {
        buffer = FrameBuffer::CreateShared();
        FrameBuffer::Options options;
        options.flags = FrameBuffer::kPersistent;
        if (buffer && buffer->Create2D(width, height, TextureFormatId::kRgba8, 0, 0, options))
            state.MutableTargetState().SetFrameBuffer(context, buffer.Get());
        else
            buffer = SharedPtr<FrameBuffer>();
    }
    // Releases the draw state while the buffer member still exists, since members are destroyed
    // after this body.
    ~SceneTarget() { state.Release(); }
    SceneTarget(const SceneTarget&) = delete;
    SceneTarget& operator=(const SceneTarget&) = delete;

    [[nodiscard]] bool Valid() const { return bool(buffer); }
    // Splits the colour word into red, green, blue and alpha from the top byte down: 0x336699FF
    // clears to 0.2, 0.4, 0.6, 1.0.
    void Clear(RenderContext& context, uint32_t colour)
    {
        context.ClearColour(buffer.Get(), float(colour >> 24) / 255.0f, float((colour >> 16) & 0xFF) / 255.0f,
                            float((colour >> 8) & 0xFF) / 255.0f, float(colour & 0xFF) / 255.0f);
    }
    RgbaImage Read(RenderContext& context)
    {
        // The read below names no buffer, so this one has to be bound first.
        context.BindFrameBuffer(buffer.Get());
        return ReadFramebufferImage(width, height);
    }

    int32_t width;
    int32_t height;
    SharedPtr<FrameBuffer> buffer;
    DrawState state;
};

// A sprite archive without sprites: the fonts of these scenes draw no icons.
class NoSpriteGroups final : public TextureGroupSource {
public:
    ArchiveStatus RequestGroup(TextureArchive, int32_t) override { return ArchiveStatus::NotFound; }
    ArchiveStatus FetchGroup(DataBlockRef&, TextureArchive, int32_t) override { return ArchiveStatus::NotFound; }
};

// The fixture fonts by id, placed in an atlas of the test's context through the font cache.
class SceneFonts {
public:
    SceneFonts() { m_atlas.Attach(nullptr); }
    // Goes from user to used: the font came from the cache, and the cache was built on the atlas,
    // which is reset last.
    ~SceneFonts()
    {
        m_font = FontRef();
        m_cache.reset();
        m_atlas.Reset();
    }
    SceneFonts(const SceneFonts&) = delete;
    SceneFonts& operator=(const SceneFonts&) = delete;

    // The font of a metric file of the fixtures (null, with a failure, when it does not load).
    FontRef Get(int32_t fontId)
    {
        // A face is decoded and opened on the first request for its id; later requests find it in
        // the registry.
        if (!m_registry.Fonts().Find(fontId)) {
            SharedPtr<FontFace> face = FontFace::MakeShared();
            const std::vector<uint8_t> metric = ReadFontFixture("archive58/" + std::to_string(fontId) + ".bin");
            EXPECT_EQ(face->Decode(metric.data(), metric.size(), fontId), FontFace::DecodeResult::Decoded);
            EXPECT_TRUE(OpenOutlineFace(*face, m_files));
            *m_registry.Fonts().Insert(fontId) = face;
        }
        // Keeps a reference to the font asked for last until the next call or the destructor.
        m_font = m_cache->GetFont(fontId);
        EXPECT_TRUE(m_font && m_font->GetGlyphTexture()) << fontId;
        return m_font;
    }

private:
    std::vector<DataBlockRef> m_files = FixtureFontFiles();
    uint32_t m_language = 0;
    ConfigDefinitions m_registry {nullptr, {}, ConfigDefinitions::DefaultVariants(), ConfigDefinitions::CreatorTable {},
                                  nullptr, &m_language};
    SpriteAtlas m_atlas {SpriteAtlasLimits {4, 1024}};
    NoSpriteGroups m_sprites;
    // Held by pointer so that the destructor can end the cache before it resets the atlas; a plain
    // member would live on until after the body.
    std::unique_ptr<FontCache> m_cache = std::make_unique<FontCache>(m_atlas, m_sprites, m_registry);
    FontRef m_font;
};

// Compares a scene's picture with the one composed for it; a mismatch leaves the drawn picture
// under reference-image-failures/ in the build tree.
inline ::testing::AssertionResult MatchesComposedPicture(const std::string& folder, const std::string& name,
                                                         const RgbaImage& actual, int tolerance)
{
    RgbaImage expected;
    // A missing or unreadable picture is a failure of its own, and in that case the drawn image is
    // not written out.
    if (!ReadPng(folder + "/" + name + ".png", expected))
        return ::testing::AssertionFailure() << "no composed picture " << name;
    ::testing::AssertionResult match = ImagesMatch(expected, actual, tolerance);
    if (!match) {
        const std::filesystem::path failed = std::filesystem::path(hvn::test::BinaryDir()) / "reference-image-failures" / (name + ".png");
        // The path goes into the message only when the file was really written, so a failed write
        // does not hide the mismatch or point to a file that is not there.
        if (WritePng(failed, actual))
            match << " (drawn picture: " << failed.string() << ")";
    }
    return match;
}

} // namespace hvn::test
