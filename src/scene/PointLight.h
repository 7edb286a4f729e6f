#pragma once

#include "core/SharedPtr.h"
#include "scene/SceneEntity.h"

#include <array>
#include <cstdint>
#include <vector>

namespace hvn {

// One coloured light of a map square as its map data gives it: level, position relative to its
// square's corner (y the height), the levels it also reaches, the tiles it covers around its own
// tile, and the colour, radius and intensity waveform it shines with. Records come from a pool
// of 1,024 (the heap beyond); the entities that show a light share its record.
struct PointLightRecord {
    static constexpr int32_t kMaxFootprint = 21;
    static constexpr int32_t kMaxRadiusTiles = 10;
    static constexpr int32_t kCustomType = 31;

    // Waveform kind, period and phases from the light type.
    void ApplyPreset();
    // Fills this record from `source` at a new position and level (-1 keeps the source's).
    void CopyFrom(const PointLightRecord& source, float newX, float newY, float newZ, int32_t newLevel);
    // Whether two lights are the same in every field the map data gives.
    [[nodiscard]] bool SameLight(const PointLightRecord& other) const;

    int32_t level { 0 };
    float x { 0.0f };
    float y { 0.0f };
    float z { 0.0f };
    // Bit 3 of the map data's flag byte: the light also reaches the levels below its own.
    uint8_t extendsBelow { 0 };
    // Bit 4: the light also reaches the levels above.
    uint8_t extendsAbove { 0 };
    // The mask is footprintSize x footprintSize tiles centred on the light's tile.
    int32_t footprintSize { 0 };
    // One span per mask row: (first column << 8) | column count.
    std::array<uint32_t, kMaxFootprint> footprintRows {};
    float falloff { 1.0f };
    float wrap { 0.0f };

    int32_t type { -1 };
    int32_t waveformKind { -1 };
    // 0x00RRGGBB.
    uint32_t colour { 0 };
    // World units: tiles * 512 + 256.
    int32_t radius { 0 };
    int32_t range { 0 };
    int32_t customValue { -1 };
    int32_t signedValue { -1 };
    float value1 { 15.0f };
    float value2 { 3.5f };
    float value3 { 0.0f };
    uint8_t lightSwitch { 0 };
    float value4 { 1.0f };
    int32_t period { 0 };
    // Bits 5-7 of the type byte moved to bits 8-10: the waveform's start within its period.
    int32_t typeBits { 0 };
    int32_t phaseA { 0 };
    int32_t phaseB { 0 };
    uint8_t valid { 1 };
    // Whether the light's definition lets it cast a point-light shadow; no light file field
    // gives it, so map lights cast none.
    uint8_t castsShadow { 0 };
};

// The waveform a light type gives the lights that name it through their custom value.
struct LightType {
    int32_t waveformKind { 0 };
    int32_t phaseA { 0 };
    int32_t phaseB { 0 };
    int32_t period { 0 };
};

// The light-type definitions: false while they are not loaded or for a type without one.
class LightTypeLookup {
public:
    virtual ~LightTypeLookup() = default;
    [[nodiscard]] virtual bool Find(int32_t id, LightType& out) const = 0;
};

// A light's footprint as cells; rows and columns beyond the footprint read clear.
class FootprintMask {
public:
    static constexpr int32_t kSide = PointLightRecord::kMaxFootprint;

    // False, with every cell clear, when the record's size is outside 0..21 or a span reaches
    // past the end of its row: such a record would mark tiles it does not own.
    [[nodiscard]] bool Fill(const PointLightRecord& record);
    [[nodiscard]] bool Cell(int32_t row, int32_t column) const
    {
        return row >= 0 && row < kSide && column >= 0 && column < kSide && m_cells[size_t(row)][size_t(column)] != 0;
    }
    [[nodiscard]] int32_t Size() const { return m_size; }

private:
    int32_t m_size { 0 };
    std::array<std::array<uint8_t, kSide>, kSide> m_cells {};
};

// The cube shadow a light shows while it is seen: six faces of two words, the light's key block
// and the strength. Lent by the renderer; `release` gives it back to the lender's pool.
struct PointLightShadowRecord {
    std::array<std::array<int32_t, 2>, 6> faces {};
    std::array<uint32_t, 4> key {};
    float strength { 0.0f };
    void (*release)(PointLightShadowRecord* record) { nullptr };
};

// A point light standing in a map square (kind 11): its node carries the light's world
// position; the squares keep it in their lists and the grids of the squares it reaches number it.
// Main thread only.
class PointLightEntity : public SceneEntity {
public:
    PointLightEntity(SceneNode* node, SceneRef scene);
    // An entity showing a square's map light: radius, range, colours and signed value from the
    // record, which it shares. `ownsNode` makes the entity give its node back when it ends.
    PointLightEntity(SceneNode* node, SceneRef scene, SharedPtr<PointLightRecord> source, uint64_t lightKey,
                     bool ownsNode);
    ~PointLightEntity() override;

    // Moves colour and intensity along their ramps, fades the shadow and evaluates the
    // waveform into the output intensity; nothing when `tick` is not after the last update.
    void Update(Renderer* renderer, int32_t tick, const Matrix44& worldMatrix) override;
    void UpdateAt(uint32_t tick, float frameSeconds);
    // Lets go of the scene when the registry retires the light.
    void LeaveScene() { DropScene(); }
    void SetFrameMark(bool mark) override { frameMark = mark ? 1 : 0; }
    [[nodiscard]] bool HasFrameMark() const override { return frameMark != 0; }
    // The waveform value 0..2048 of a record at a tick; 2048 with `frozen`.
    [[nodiscard]] static int32_t WaveformValue(const PointLightRecord& light, uint32_t tick, bool frozen);

    // While set every light shows waveform value 2048 (the renderer's light-animation switch).
    static bool g_waveformsFrozen;
    // Seconds of the frame the next Update calls belong to (the shadow fades by them).
    static float g_frameSeconds;
    // Where lights that name a light type take its waveform from; without one such lights show
    // full strength.
    static const LightTypeLookup* g_lightTypes;

    // Whether the record's footprint can be used; a refused footprint is reported once per light.
    [[nodiscard]] bool FootprintUsable(FootprintMask& mask);
    // Adds a square id unless present; removes the first occurrence of one.
    void RegisterSquare(int32_t squareId);
    void UnregisterSquare(int32_t squareId);

    uint32_t radius { 0 };
    // 0xAARRGGBB.
    uint32_t colour { 0 };
    PointLightRecord record;
    // The light's shadow slot when it casts shadows, else -1.
    int32_t shadowSlot { -1 };
    // The ids (x << 16) | z of the squares whose grids use this light as a neighbour light.
    std::vector<int32_t> registeredSquares;

    // The map light this entity shows and the state its update moves.
    int32_t range { 0 };
    uint32_t targetColour { 0 };
    uint32_t startColour { 0 };
    uint32_t colourEndTick { 0 };
    uint32_t colourTick { 0 };
    uint32_t colourStartTick { 0 };
    float intensity { 1.0f };
    float targetIntensity { 1.0f };
    float startIntensity { 1.0f };
    uint32_t intensityEndTick { 0 };
    uint32_t intensityTick { 0 };
    uint32_t intensityStartTick { 0 };
    uint8_t changeMarker { 0 };
    uint32_t changeTick { 0 };
    int32_t signedValue { -1 };
    // The registry key: square x, square z and index in the square's list; -1 once it ends.
    int64_t key { -1 };
    SharedPtr<PointLightRecord> lightRecord;
    uint32_t lastUpdateTick { 0 };
    // The light's current strength, which the grids of the squares it reaches hand the shaders.
    float outputIntensity { 0.0f };
    std::array<uint32_t, 4> shadowKey {};
    float shadowFadeOutDelay { 0.0f };
    float shadowFadeInTime { 0.0f };
    float shadowStrength { 0.0f };
    PointLightShadowRecord* shadow { nullptr };
    float shadowFadeOutTime { 0.0f };
    float maxShadowStrength { 1.0f };
    std::vector<SharedPtr<SceneEntity>> attachments;
    // Set while a view sees the light this frame (the shadow fades in while it is).
    uint8_t frameMark { 0 };
    // The entity's own permission to cast a point-light shadow, beside its definition's.
    uint8_t castsShadow { 0 };

private:
    bool m_footprintReported { false };
    bool m_ownsNode { false };
};

} // namespace hvn
