#pragma once

#include "models/terrain/TerrainAttributes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

class TerrainMesh;
struct TerrainCell;
struct TerrainCellLayer;

// Tile-local corners C0..C3 (x then z, in tile fractions) and the inner-vertex offsets E0..E3 of
// the edge midpoints; edge k lies between corner k and corner k + 1.
struct TileCorner {
    int32_t x;
    int32_t z;
};
struct TileOffset {
    float x;
    float z;
};
extern const std::array<TileCorner, 4> kTileCorners;
extern const std::array<TileOffset, 4> kTileEdges;

// Corner type of corner C0 in SelectCorner; C1..C3 follow.
constexpr int32_t kCornerTypeFirst = 4;

// Where the record SelectCorner gives for a corner comes from, the same for every cell of one
// shape and rotation: the cell's own header, a layer's header (null when the layer is absent),
// or the pick of SelectAttributes(false, ...) between the layers' headers in the order named.
enum class CornerSource : uint8_t { Cell, First, Second, FirstOrSecond, SecondOrFirst };

// Knows how one tile shape cuts its tile into triangles and which layer covers each corner. A
// processor belongs to one thread (its table's) and reuses its output buffer on every Emit.
class TileShapeProcessor {
public:
    TileShapeProcessor(uint8_t shape, uint8_t mostTriangles) : m_shape(shape), m_mostTriangles(mostTriangles) {}
    virtual ~TileShapeProcessor() = default;
    TileShapeProcessor(const TileShapeProcessor&) = delete;
    TileShapeProcessor& operator=(const TileShapeProcessor&) = delete;

    // The triangles of tile (x, z), three vertices each, in the processor's buffer, which stays
    // valid until the next Emit. An absent layer is null; an absent or invisible layer leaves
    // its part of the tile empty. Some shapes write the cell's tile value and weight into the
    // layer records.
    virtual const std::vector<TerrainVertex>& Emit(TerrainCell& cell, TerrainCellLayer* first, TerrainCellLayer* second,
                                                   int32_t x, int32_t z, const TerrainMesh& mesh) = 0;
    // The record covering corner `cornerType` (4..7 for C0..C3) of the tile: a layer, the cell
    // itself or a selection between the layers; may be null.
    [[nodiscard]] virtual const TerrainAttributes* SelectCorner(const TerrainCell& cell, const TerrainCellLayer* first,
                                                                const TerrainCellLayer* second, int32_t cornerType,
                                                                const TerrainMesh& mesh) const = 0;

    // The records of corners C0..C3 (corner types 4..7) at once, each as SelectCorner gives it.
    virtual void SelectCorners(const TerrainCell& cell, const TerrainCellLayer* first, const TerrainCellLayer* second,
                               const TerrainMesh& mesh, std::array<const TerrainAttributes*, 4>& out) const = 0;
    // Where SelectCorner takes the records of corners C0..C3 from, for a cell of this rotation:
    // for a caller that finds them for many cells and knows each cell's records.
    [[nodiscard]] virtual std::array<CornerSource, 4> CornerSources(int32_t rotation) const = 0;

    [[nodiscard]] uint8_t Shape() const { return m_shape; }
    // The most triangles a tile of this shape is cut into.
    [[nodiscard]] uint8_t MostTriangles() const { return m_mostTriangles; }

protected:
    // Empties the buffer and makes room for `room` vertices.
    void BeginOutput(size_t room);
    // Grows the buffer by one triangle's three vertices, for the shape to make in place (a
    // vertex made elsewhere and copied in cost a copy of each on every emit).
    TerrainVertex* AppendTriangle();

    std::vector<TerrainVertex> m_output;

private:
    uint8_t m_shape;
    uint8_t m_mostTriangles;
};

// Shape 0 (the whole tile in the cell's own attributes) and shape 1 (cut along a diagonal
// between the two layers).
class QuadShape final : public TileShapeProcessor {
public:
    explicit QuadShape(uint8_t shape) : TileShapeProcessor(shape, 2) {}
    const std::vector<TerrainVertex>& Emit(TerrainCell& cell, TerrainCellLayer* first, TerrainCellLayer* second,
                                           int32_t x, int32_t z, const TerrainMesh& mesh) override;
    [[nodiscard]] const TerrainAttributes* SelectCorner(const TerrainCell& cell, const TerrainCellLayer* first,
                                                        const TerrainCellLayer* second, int32_t cornerType,
                                                        const TerrainMesh& mesh) const override;
    void SelectCorners(const TerrainCell& cell, const TerrainCellLayer* first, const TerrainCellLayer* second,
                       const TerrainMesh& mesh, std::array<const TerrainAttributes*, 4>& out) const override;
    [[nodiscard]] std::array<CornerSource, 4> CornerSources(int32_t rotation) const override;
};

// Shape 6: a straight cut through the centre; the first layer holds corners C0' and C1'.
class HalfShape final : public TileShapeProcessor {
public:
    explicit HalfShape(uint8_t shape) : TileShapeProcessor(shape, 4) {}
    const std::vector<TerrainVertex>& Emit(TerrainCell& cell, TerrainCellLayer* first, TerrainCellLayer* second,
                                           int32_t x, int32_t z, const TerrainMesh& mesh) override;
    [[nodiscard]] const TerrainAttributes* SelectCorner(const TerrainCell& cell, const TerrainCellLayer* first,
                                                        const TerrainCellLayer* second, int32_t cornerType,
                                                        const TerrainMesh& mesh) const override;
    void SelectCorners(const TerrainCell& cell, const TerrainCellLayer* first, const TerrainCellLayer* second,
                       const TerrainMesh& mesh, std::array<const TerrainAttributes*, 4>& out) const override;
    [[nodiscard]] std::array<CornerSource, 4> CornerSources(int32_t rotation) const override;
};

// Shapes 7 and 8: one triangle cut off corner C0', in the first layer (7) or the second (8).
class CornerShape final : public TileShapeProcessor {
public:
    CornerShape(uint8_t shape, bool cornerIsFirstLayer)
        : TileShapeProcessor(shape, 4), m_cornerIsFirstLayer(cornerIsFirstLayer)
    {
    }
    const std::vector<TerrainVertex>& Emit(TerrainCell& cell, TerrainCellLayer* first, TerrainCellLayer* second,
                                           int32_t x, int32_t z, const TerrainMesh& mesh) override;
    [[nodiscard]] const TerrainAttributes* SelectCorner(const TerrainCell& cell, const TerrainCellLayer* first,
                                                        const TerrainCellLayer* second, int32_t cornerType,
                                                        const TerrainMesh& mesh) const override;
    void SelectCorners(const TerrainCell& cell, const TerrainCellLayer* first, const TerrainCellLayer* second,
                       const TerrainMesh& mesh, std::array<const TerrainAttributes*, 4>& out) const override;
    [[nodiscard]] std::array<CornerSource, 4> CornerSources(int32_t rotation) const override;

    // The corner triangle is the first layer's (shape 7), else the second's.
    [[nodiscard]] bool CornerIsFirstLayer() const { return m_cornerIsFirstLayer; }

private:
    bool m_cornerIsFirstLayer;
};

// Shapes 2-5 and 9-11: up to four triangles fanned around a centre point, one per side of the
// tile, each coloured by its config entry.
class FanShape final : public TileShapeProcessor {
public:
    // Config entry values.
    static constexpr int32_t kNone = 0;
    static constexpr int32_t kSecondLayer = 1;
    static constexpr int32_t kFirstLayer = 2;

    FanShape(uint8_t shape, std::array<int32_t, 4> config, TileOffset centreOffset)
        : TileShapeProcessor(shape, uint8_t(FilledSlotsOf(config))), m_config(config), m_centreOffset(centreOffset),
          m_filledSlots(FilledSlotsOf(config))
    {
    }
    const std::vector<TerrainVertex>& Emit(TerrainCell& cell, TerrainCellLayer* first, TerrainCellLayer* second,
                                           int32_t x, int32_t z, const TerrainMesh& mesh) override;
    [[nodiscard]] const TerrainAttributes* SelectCorner(const TerrainCell& cell, const TerrainCellLayer* first,
                                                        const TerrainCellLayer* second, int32_t cornerType,
                                                        const TerrainMesh& mesh) const override;
    void SelectCorners(const TerrainCell& cell, const TerrainCellLayer* first, const TerrainCellLayer* second,
                       const TerrainMesh& mesh, std::array<const TerrainAttributes*, 4>& out) const override;
    [[nodiscard]] std::array<CornerSource, 4> CornerSources(int32_t rotation) const override;

    // The layer of each fan slot before rotation, and the centre point's offset.
    [[nodiscard]] const std::array<int32_t, 4>& Config() const { return m_config; }
    [[nodiscard]] TileOffset CentreOffset() const { return m_centreOffset; }
    // The config entries that name a layer, the most triangles a tile of the shape has.
    [[nodiscard]] size_t FilledSlots() const { return m_filledSlots; }

private:
    static size_t FilledSlotsOf(const std::array<int32_t, 4>& config)
    {
        size_t filled = 0;
        for (int32_t entry : config)
            filled += entry != kNone ? 1 : 0;
        return filled;
    }

    struct Quadrant {
        TerrainAttributes header;
        bool present = false;
    };

    std::array<int32_t, 4> m_config;
    TileOffset m_centreOffset;
    size_t m_filledSlots = 0;
    std::array<Quadrant, 4> m_quadrants {};
};

constexpr int32_t kTileShapeCount = 12;

// The twelve processors of one thread, by shape number.
class TileShapeTable {
public:
    TileShapeTable();
    [[nodiscard]] TileShapeProcessor* Get(int32_t shape) const
    {
        return shape >= 0 && shape < kTileShapeCount ? m_processors[size_t(shape)].get() : nullptr;
    }

private:
    std::array<std::unique_ptr<TileShapeProcessor>, kTileShapeCount> m_processors;
};

// The calling thread's table, built on its first use in that thread and destroyed at the
// thread's exit. Any thread (each gets its own).
[[nodiscard]] TileShapeTable& GetTileShapeTable();

}
