/*
 * Turns a short list of corner points into a tile-by-tile path and shows it as a model path in one
 * of the path slots. The handler first reads and checks the whole message, then walks the points
 * with WalkTilePath, and only then touches the slot, so an Error leaves the old path standing. The
 * slot's entity is reused while it is still attached to a scene; otherwise a new node and entity
 * are made. Its points are replaced, set on the ground, and a model is requested if none is held.
 */
#include "handlers/TilePathMessage.h"

#include "core/PacketBuffer.h"
#include "handlers/CharacterUpdateMessage.h"
#include "handlers/EntityTables.h"
#include "login/PlayerRecords.h"
#include "scene/Character.h"
#include "scene/ModelEntity.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/TileFlagGrid.h"
#include "scene/TilePathSlots.h"

#include <memory>

namespace hvn {

namespace {

constexpr int32_t kRemovePath = 0x7FFF;
constexpr int32_t kTileSpan = 512;
constexpr uint32_t kPathNodeChildren = 8;

int32_t StepTowards(int32_t from, int32_t to)
{
    return from < to ? from + 1 : from > to ? from - 1 : from;
}

} // namespace

bool WalkTilePath(const std::vector<TilePathTile>& listed, size_t limit, std::vector<TilePathTile>& out)
{
    out.clear();
    if (listed.empty())
        return true;
    TilePathTile at = listed.front();
    for (const TilePathTile& point : listed) {
        // From (0,0) to (3,1) this gives (1,1), (2,1), (3,1): diagonal until one axis matches,
        // then straight. A point equal to the one before it adds nothing, so a list with a single
        // point gives an empty path.
        while (at != point) {
            // Tested before the step, so a path of exactly limit tiles still succeeds.
            if (out.size() >= limit)
                return false;
            at.x = StepTowards(at.x, point.x);
            at.z = StepTowards(at.z, point.z);
            out.push_back(at);
        }
    }
    return true;
}

HandlerStatus HandleSetTilePath(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t slot = body.ReadU8();
    const int32_t modelId = body.ReadSmartLargeNoNull();
    if (body.HasError() || slot >= TilePathSlots::kSlots)
        return HandlerStatus::Error;
    // Handled before the player and scene are looked up, so a path can be removed while neither
    // exists.
    if (modelId == kRemovePath) {
        if (context.tilePaths != nullptr)
            (void)context.tilePaths->Set(slot, nullptr);
        return HandlerStatus::Handled;
    }

    const EntityTable* players = context.characters != nullptr ? context.characters->players : nullptr;
    const LocalPlayerInfo* local = context.players != nullptr ? context.players->player.get() : nullptr;
    const SharedPtr<Character>& player = LocalPlayerEntity(local, players);
    const SceneRef scene = context.scenes != nullptr ? context.scenes->GetCurrentScene() : SceneRef();
    if (!player || !scene)
        return HandlerStatus::NotReady;

    const int32_t count = body.ReadSmartSigned();
    const int32_t baseX = body.ReadU16();
    const int32_t baseZ = body.ReadU16();
    std::vector<TilePathTile> listed;
    // Each offset is from the base tile, not from the previous point, and is signed, reaching 128
    // tiles back or 127 on. Stopping at the first read error keeps a large count from growing the
    // list past the body; a negative count reads no points.
    for (int32_t i = 0; i < count && !body.HasError(); ++i) {
        const int32_t dx = body.ReadS8();
        const int32_t dz = body.ReadS8();
        listed.push_back({baseX + dx, baseZ + dz});
    }
    if (body.HasError())
        return HandlerStatus::Error;
    // Every listed point lies in the scene's grid, so every tile stepped onto between two of
    // them does too; the path's length is bounded.
    const TileFlagGrid grid(*scene);
    for (const TilePathTile& point : listed)
        if (grid.GetFlags(0, point.x, point.z) == -1)
            return HandlerStatus::Error;
    std::vector<TilePathTile> tiles;
    if (!WalkTilePath(listed, kTilePathLimit, tiles))
        return HandlerStatus::Error;
    if (context.tilePaths == nullptr)
        return HandlerStatus::Handled;

    ModelEntity* path = context.tilePaths->Slot(slot);
    // An entity whose node is gone or has no parent is no longer shown, so it cannot be reused and
    // a new one takes the slot.
    if (path == nullptr || path->Node() == nullptr || path->Node()->parent == nullptr) {
        SceneNode* node = AllocateSceneNode(kPathNodeChildren);
        scene->Root()->AddChild(*node);
        auto made = std::make_unique<ModelEntity>(node, scene, player->Level(), context.tilePaths);
        // Taken before the move below, which leaves made empty.
        path = made.get();
        (void)context.tilePaths->Set(slot, std::move(made));
    }
    // The old points go first, or the new path would be appended to the previous one.
    path->ReleasePoints();
    path->SetModelId(modelId);
    path->built = 0;
    bool ready = true;
    for (const TilePathTile& tile : tiles) {
        ModelPathPoint point;
        // Each point is the tile's centre: tile 3 gives 3 * 512 + 256 = 1792. The y of -1 is a
        // placeholder for GroundPoint.
        point.position = Vector3f {float(tile.x * kTileSpan + kTileSpan / 2), -1.0f, float(tile.z * kTileSpan + kTileSpan / 2)};
        // One failed height does not stop the loop; every point is still stored, and placed stays
        // 0 to record that the path is not fully grounded.
        if (!ModelEntity::GroundPoint(*scene, path->Level(), point.position))
            ready = false;
        path->Points().PushBack(std::move(point));
    }
    path->placed = ready ? 1 : 0;
    if (!path->GetModel() && context.tilePaths->ModelRenderingEnabled())
        (void)path->RequestModel();
    return HandlerStatus::Handled;
}

} // namespace hvn
