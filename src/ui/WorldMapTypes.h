#pragma once

#include "archive/ArchiveStatus.h"
#include "core/HeapShared.h"
#include "core/String.h"
#include "vars/WorldMapAreaList.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace hvn {

class GpuTexture;

// A location definition as the world map reads it: wall colour kind 1 draws red walls; -1 ids
// mean none. The map element id is already resolved through the location's variable-driven
// transforms.
struct WorldMapLocationInfo {
    int32_t wallColourKind = 0;
    int32_t mapElementId = -1;
    int32_t mapSceneId = -1;
    uint8_t rotate = 0;
    uint8_t rotationOffset = 0;
    uint8_t flip = 0;
    int32_t sizeX = 1;
    int32_t sizeZ = 1;
};

// A map element definition as the world map reads it, resolved for the local player's
// variables: `visible` is its variable condition's answer, `id` the resolved definition's id.
struct WorldMapElementInfo {
    static constexpr size_t kOptionCount = 5;

    int32_t id = -1;
    bool enabled = true;
    bool listed = true;
    bool visible = true;
    int32_t category = -1;
    String name;
    String labelText;
    int32_t labelSizeClass = 0;
    // RGBA label colours: the text, the text while hovered (when hasHoverColour), and the
    // background and outline boxes (0 none).
    uint32_t labelColour = 0xffffffff;
    bool hasHoverColour = false;
    uint32_t hoverColour = 0xffffffff;
    uint32_t labelBackground = 0;
    uint32_t labelOutline = 0;
    // The icon (-1 none), its form while hovered (-1 the same), and where it sits on the
    // element's point: 0 its left (top) edge, 1 centred, 2 its right (bottom) edge.
    int32_t spriteId = -1;
    int32_t hoveredSpriteId = -1;
    // Drawn over a flashing icon, tinted yellow (-1: yellow squares around the icon instead).
    int32_t flashSpriteId = -1;
    int32_t horizontalAlign = 1;
    int32_t verticalAlign = 1;
    std::array<String, kOptionCount> options;
    // An outlined area: points in 1/4096 of a cell (512 per tile) from the element's tile, y
    // north, filled through the triangle list, each edge (point i to i + 1, closing) in its RGBA
    // colour; the box in tiles. No points: no outline.
    struct Outline {
        std::vector<std::pair<int32_t, int32_t>> points;
        std::vector<int32_t> triangles;
        std::vector<uint32_t> edgeColours;
        uint32_t fillColour = 0;
        int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
    };
    Outline outline;
};

// A map scene definition as the world map reads it: the sprite it draws (-1 none) and whether its
// size comes from the location placed (else from the sprite).
struct WorldMapSceneInfo {
    int32_t spriteId = -1;
    bool sizeByLocation = false;
};

// The world map settings record: the main area, the masking colours, the label shadow colour and
// the label fonts per size class (row) and zoom band (column).
struct WorldMapSettingsInfo {
    int32_t mainAreaId = -1;
    uint32_t maskFillColour = 0;
    uint32_t maskBorderColour = 0;
    uint32_t labelShadowColour = 0;
    std::array<std::array<int32_t, 5>, 3> labelFonts {};
};

// One element the area itself lists, in world coordinates; restricted ones show only while the
// restricted-element gate is open.
struct WorldMapStaticElement {
    WorldMapPosition world;
    int32_t elementId = -1;
    bool restricted = false;
};

// A GPU image the map made (the overview texture or a square's atlas image). Releasing drops its
// GL objects; the map then forgets it and makes a new one when it needs it. Main thread only.
class WorldMapImage {
public:
    virtual ~WorldMapImage() = default;
    virtual void ReleaseGLObjects() {}
    // The texture the canvas draws; null when the image has none (released, or not on a GPU).
    [[nodiscard]] virtual GpuTexture* Texture() { return nullptr; }
};

// Everything the world map needs of the application: archives, definitions, fonts, the local
// player, the pointer, the option menu, scripts, the console and the server connection. Every
// operation has a neutral default (nothing there, nothing done) so that an application part that
// does not exist yet simply leaves the map without it. Main thread only.
class WorldMapServices {
public:
    virtual ~WorldMapServices() = default;

    // Archives: the tile-data archive's index, a group found by name hash, and whole files.
    [[nodiscard]] virtual ArchiveStatus RequireTileIndex() { return ArchiveStatus::NotFound; }
    [[nodiscard]] virtual bool TileGroupByNameHash(int32_t /*hash*/, int32_t& /*group*/) { return false; }
    virtual void RequestTileGroup(int32_t /*group*/) {}
    virtual void RequestImage(int32_t /*group*/, int32_t /*file*/) {}
    [[nodiscard]] virtual ArchiveStatus FetchTileData(int32_t /*group*/, std::vector<uint8_t>& /*out*/)
    {
        return ArchiveStatus::NotFound;
    }
    [[nodiscard]] virtual ArchiveStatus FetchImage(int32_t /*group*/, int32_t /*file*/, std::vector<uint8_t>& /*out*/)
    {
        return ArchiveStatus::NotFound;
    }

    // Definitions: whether the registry is built, the number of map element definitions (-1
    // while their manager does not exist), and lookups answering Ready with the record, Pending
    // while it loads or NotFound.
    [[nodiscard]] virtual bool DefinitionsReady() { return false; }
    [[nodiscard]] virtual int32_t ElementDefinitionCount() { return -1; }
    [[nodiscard]] virtual ArchiveStatus Location(int32_t /*id*/, WorldMapLocationInfo& /*out*/)
    {
        return ArchiveStatus::NotFound;
    }
    [[nodiscard]] virtual ArchiveStatus Element(int32_t /*id*/, WorldMapElementInfo& /*out*/)
    {
        return ArchiveStatus::NotFound;
    }
    virtual void RequestMapScene(int32_t /*id*/) {}
    [[nodiscard]] virtual ArchiveStatus MapScene(int32_t /*id*/, WorldMapSceneInfo& /*out*/)
    {
        return ArchiveStatus::NotFound;
    }
    [[nodiscard]] virtual WorldMapSettingsInfo Settings() { return {}; }
    // Asks the font cache for a font; true once it is available.
    [[nodiscard]] virtual bool RequestFont(int32_t /*fontId*/) { return false; }
    // The area's own element list: Pending while it is being fetched.
    [[nodiscard]] virtual ArchiveStatus StaticElements(const WorldMapArea& /*area*/,
                                                       std::vector<WorldMapStaticElement>& /*out*/)
    {
        return ArchiveStatus::Ready;
    }
    // The local player's login flag: while it is set the main area is shown unmasked.
    [[nodiscard]] virtual bool LoginFlagSet() { return false; }
    // The login flag and the account's second flag byte both set.
    [[nodiscard]] virtual bool RestrictedGateOpen() { return false; }

    // The area list: an area by id, the default area, and the list in order for position lookups.
    [[nodiscard]] virtual SharedPtr<WorldMapArea> FindArea(int32_t /*id*/) { return {}; }
    [[nodiscard]] virtual SharedPtr<WorldMapArea> DefaultArea() { return {}; }
    [[nodiscard]] virtual size_t AreaCount() { return 0; }
    [[nodiscard]] virtual SharedPtr<WorldMapArea> AreaAt(size_t /*index*/) { return {}; }

    // GPU images: the overview texture from RGBA rows, and a square's atlas image. Null when
    // there is no renderer.
    [[nodiscard]] virtual std::unique_ptr<WorldMapImage> MakeTexture(const uint8_t* /*rgba*/, int32_t /*w*/, int32_t /*h*/)
    {
        return nullptr;
    }
    [[nodiscard]] virtual uint64_t NowMilliseconds();

    // The local player: false when there is no local player record or character.
    [[nodiscard]] virtual bool LocalPlayerTile(WorldMapPosition& /*out*/) { return false; }
    // The rights level, -1 when there is no local player record.
    [[nodiscard]] virtual int32_t RightsLevel() { return -1; }

    // Input: the pointer in canvas units and the key-modifier flags.
    virtual void PointerPosition(int32_t& x, int32_t& y) { x = y = 0; }
    [[nodiscard]] virtual uint32_t ModifierFlags() { return 0; }

    // Scripts: a trigger found by element id, then by category, with the ints element id, x, y.
    virtual void RunTrigger(int32_t /*slot*/, int32_t /*elementId*/, int32_t /*category*/, int32_t /*x*/,
                            int32_t /*y*/)
    {
    }
    // The option menu: one element option (option k of 1..5), whether the menu holds options,
    // and its pending action at a point.
    virtual void OfferOption(const String& /*text*/, const String& /*target*/, int32_t /*option*/,
                             int32_t /*elementId*/, int32_t /*category*/)
    {
    }
    [[nodiscard]] virtual bool MenuHasOptions() { return false; }
    virtual void RunPendingMenuAction(float /*x*/, float /*y*/) {}
    // The console's teleport command.
    virtual void Teleport(int32_t /*level*/, int32_t /*x*/, int32_t /*z*/) {}
    // Sends a client message on the active connection; false when there is none.
    [[nodiscard]] virtual bool SendMessage(uint16_t /*opcode*/, std::span<const uint8_t> /*body*/) { return false; }
};

} // namespace hvn
