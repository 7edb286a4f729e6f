/*
 * Lets headers name texture, material and sprite types through pointers or references without
 * including their full definitions.
 */
#pragma once

#include <cstdint>

namespace hvn {

class DecodedImage;
class DecodedImageList;
class MaterialTable;
class SpriteFile;
class SpriteAtlas;
class SpriteAtlasPage;
class SpriteCache;
class TextureGroupSource;
class TextureManager;
struct MaterialDefinition;
struct MaterialRecord;
struct SharedSprite;
struct SpriteRef;
struct TextureData;
enum class TextureType : uint32_t;

} // namespace hvn
