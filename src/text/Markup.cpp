/*
 * Measures the tokens of a marked-up line and holds the process-wide icon table and sprite
 * resolver that measuring needs. ParseTag classifies a token as a character, entity, image or
 * other tag and passes it to the matching helper. The caller carries previous from token to token:
 * glyphs update it, line breaks and images reset it, and other tags leave it alone.
 */
#include "text/Markup.h"

#include "core/FixedString.h"
#include "core/TextEncoding.h"
#include "text/FontFace.h"
#include "textures/sprites/SpriteAtlasPage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hvn {

namespace {

std::vector<MarkupIconRecord> g_icons;
SpriteTagResolver::Resolve g_resolve;

struct Entity {
    const char* name;
    int32_t code;
};
// Codes are glyph table bytes, not Unicode code points, hence 128 for the euro sign. ParseTag uses
// them without conversion.
constexpr Entity kEntities[] = {
    { "lt", 60 },     { "gt", 62 },   { "nbsp", 160 }, { "shy", 173 },
    { "times", 215 }, { "euro", 128 }, { "copy", 169 }, { "reg", 174 },
};

// Lengths are compared first because text is a slice of a longer line and need not be terminated.
bool Equals(const char* text, size_t length, const char* name)
{
    return std::strlen(name) == length && std::memcmp(text, name, length) == 0;
}

bool StartsWith(const char* text, size_t length, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return length >= n && std::memcmp(text, prefix, n) == 0;
}

// An advance of 7 with a kerning of -2 for the pair gives 5. A previous of -1 skips the kerning,
// and the glyph then becomes the previous one for the next call.
int32_t GlyphWidth(uint8_t code, int32_t& previous, const FontFace& face)
{
    int32_t width = face.metrics[code].advance;
    if (face.kerning && previous >= 0)
        width += face.kerning->At(uint8_t(previous), code);
    previous = code;
    return width;
}

} // namespace

uint8_t UnicodeToCp1252(uint32_t codePoint)
{
    if (codePoint == 0)
        return '?';
    return CodePointToCp1252(codePoint);
}

int32_t UnicodeEntity::Lookup(const char* name, size_t length)
{
    for (const Entity& entity : kEntities)
        if (Equals(name, length, entity.name))
            return entity.code;
    return -1;
}

const std::vector<MarkupIconRecord>& MarkupIcons::Table()
{
    return g_icons;
}

// Table returns a reference to this same vector, so references to its elements must not be kept
// across a replacement.
void MarkupIcons::Replace(std::vector<MarkupIconRecord> icons)
{
    g_icons = std::move(icons);
}

// Installing an empty function uninstalls the resolver; Find then answers false.
void SpriteTagResolver::Install(Resolve resolve)
{
    g_resolve = std::move(resolve);
}

bool SpriteTagResolver::IsInstalled()
{
    return static_cast<bool>(g_resolve);
}

bool SpriteTagResolver::Find(int32_t spriteId, int32_t frame, MarkupIconRecord& record)
{
    // The resolver may have written to the record even when the answer is false, so callers must
    // check the result first.
    if (!g_resolve || !g_resolve(spriteId, frame, record))
        return false;
    return record.sprite && record.sprite->page && record.sprite->slot >= 0;
}

int32_t Markup::IconWidth(const char* number, size_t length)
{
    // strtol needs a terminated text; tag texts are short and copied inline.
    FixedString<64> text;
    text.AssignRange(number, number + std::min<size_t>(length, 63));
    const long n = std::strtol(text.Data(), nullptr, 10);
    const std::vector<MarkupIconRecord>& icons = MarkupIcons::Table();
    if (n < 0 || size_t(n) >= icons.size() || !icons[size_t(n)].sprite)
        return -1;
    return icons[size_t(n)].width;
}

int32_t Markup::SpriteTagWidth(const char* rest, size_t length, const FontFace& face)
{
    FixedString<64> text;
    text.AssignRange(rest, rest + std::min<size_t>(length, 63));
    int id = 0;
    int frame = 0;
    // The frame is optional: "12" reads as sprite 12, frame 0.
    if (std::sscanf(text.Data(), "%d,%d", &id, &frame) < 1)
        return -1;
    MarkupIconRecord record;
    if (!SpriteTagResolver::Find(id, frame, record))
        return -1;
    const SpriteAtlasSlot& slot = record.sprite->page->slots[size_t(record.sprite->slot)];
    const int32_t w = slot.fullWidth;
    const int32_t h = slot.fullHeight;
    // An image without height has no aspect ratio to scale by.
    if (h <= 0)
        return -1;
    // Sprites are shrunk to the line's extent but never enlarged. With extents 10 and 4, a 30x20
    // sprite gets height 14 and width 14 * 1.5 = 21.
    const int32_t th = std::min<int32_t>(face.topExtent + face.bottomExtent, h);
    if (w == h)
        return th;
    return int32_t(std::floor(float(th) * (float(w) / float(h)) + 0.5f));
}

int32_t Markup::ParseTag(const char* token, size_t length, int32_t& previous, const FontFace& face)
{
    if (Equals(token, length, "<>")) {
        previous = -1;
        return 0;
    }
    if (length == 0)
        return 0;
    // A lone '<' is measured as a character, which also guarantees a length of at least 2 for the
    // subtraction below.
    if (token[0] != '<' || length == 1) {
        size_t position = 0;
        const uint8_t code = UnicodeToCp1252(Utf8DecodeNext(token, position, length));
        return GlyphWidth(code, previous, face);
    }
    const char* name = token + 1;
    const size_t nameLength = length - 2;
    if (Equals(name, nameLength, "br")) {
        previous = -1;
        return 0;
    }
    const int32_t entity = UnicodeEntity::Lookup(name, nameLength);
    // An entity is an ordinary glyph, so it is kerned against its neighbours.
    if (entity >= 0)
        return GlyphWidth(uint8_t(entity), previous, face);
    if (StartsWith(name, nameLength, "img=")) {
        previous = -1;
        // The helpers' -1 for an unknown image becomes width 0; kerning is reset even then.
        return std::max(0, IconWidth(name + 4, nameLength - 4));
    }
    // The prefix has 7 characters, so 8 demands at least one character of id.
    if (nameLength >= 8 && StartsWith(name, nameLength, "sprite=")) {
        previous = -1;
        return std::max(0, SpriteTagWidth(name + 7, nameLength - 7, face));
    }
    // previous stays as it was, so two letters separated by such a tag are still kerned as a pair.
    return 0;
}

} // namespace hvn
