#pragma once

#include "textures/sprites/SpriteRef.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace hvn {

class FontFace;

// The glyph table entry of a code point: 1 to 127 and 160 to 255 as they are, the code points the
// Windows-1252 code page puts at 0x80 to 0x9F to their byte, everything else (0 and 128 to 159
// among them) to '?'. Any thread.
[[nodiscard]] uint8_t UnicodeToCp1252(uint32_t codePoint);

// The named character entities of the markup ("lt", "gt", "nbsp", "shy", "times", "euro",
// "copy", "reg"): the glyph code of a name matched exactly, or -1. Any thread.
struct UnicodeEntity {
    [[nodiscard]] static int32_t Lookup(const char* name, size_t length);
};

// One inline image of the markup: its size on the line and its atlas entry.
struct MarkupIconRecord {
    int32_t width = 0;
    int32_t height = 0;
    SpriteRefPtr sprite;
};

// The process-wide table of img=N icons, replaced whole by the code that loads the icon sprite;
// text code only reads it. Main thread only.
class MarkupIcons {
public:
    [[nodiscard]] static const std::vector<MarkupIconRecord>& Table();
    static void Replace(std::vector<MarkupIconRecord> icons);
};

// The process-wide resolver of sprite=id,frame tags, installed by the renderer: yes with the
// frame's record, or no. Empty until installed; sprite tags then draw and measure nothing.
// Main thread only.
class SpriteTagResolver {
public:
    using Resolve = std::function<bool(int32_t spriteId, int32_t frame, MarkupIconRecord& record)>;
    static void Install(Resolve resolve);
    [[nodiscard]] static bool IsInstalled();
    // False when not installed, when it answers no, or when the sprite has no atlas page.
    [[nodiscard]] static bool Find(int32_t spriteId, int32_t frame, MarkupIconRecord& record);
};

// Width of one token of a line: one character (its advance and the kerning from the previous
// glyph), or one whole tag (entities, icons and sprites measure; other tags are 0). previous is
// the kerning state, -1 for none. Main thread (icons and sprites are main-thread tables).
class Markup {
public:
    [[nodiscard]] static int32_t ParseTag(const char* token, size_t length, int32_t& previous, const FontFace& face);

    // The icon width of an img= tag's number, or -1 when the table has no such entry with a
    // sprite reference.
    [[nodiscard]] static int32_t IconWidth(const char* number, size_t length);
    // The target width of a sprite= tag's sprite on a line of the face, or -1 when the tag does
    // not read or the resolver has no placed sprite for it.
    [[nodiscard]] static int32_t SpriteTagWidth(const char* rest, size_t length, const FontFace& face);
};

} // namespace hvn
