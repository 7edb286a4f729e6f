/*
 * Forward-declares text types for code that needs only pointers or references.
 */
#pragma once

namespace hvn {

struct GlyphMetrics;
struct GlyphPlacement;
class KerningTable;
class FontFace;
class OutlineFace;
class FreeTypeLibrary;
class FontArchiveLoader;
class Font;
class FontCache;

} // namespace hvn
