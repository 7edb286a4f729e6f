#pragma once

#include "models/particles/ParticleSystem.h"
#include "renderer/passes/RenderItem.h"
#include "shaders/PassStateTable.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace hvn {

template <typename T>
class IndexPool;
class ParticleDrawContext;
class TextureAtlas;

// The vertex a particle quad corner is expanded into on the CPU, 32 bytes, laid out for the
// particle vertex format.
struct ParticleVertex {
    float position[3];
    // The half diagonal of the quad, twice: size x sqrt 2.
    float quadSize[2];
    // The particle's colour bytes in reverse order.
    uint8_t colour[4];
    uint16_t atlasSlot;
    // The corner's direction from the centre in 256ths of a turn, rotation included.
    uint8_t cornerAngle;
    // Read by the shader as the fourth byte of the slot vector; never written after the array is
    // zeroed.
    uint8_t unusedByte;
    int16_t cornerUv[2];
};
static_assert(sizeof(ParticleVertex) == 32);

// One emitter as the draw sees it.
struct ParticleDrawEmitter {
    bool disabled = false;
    uint16_t atlasSlot = 0;
    std::span<const Particle> particles;
};

// What a particle item draws: the system's program slots, its viewport map, atlas and soft
// particle scale, and its emitters. The particle system's submission fills it. Main thread only.
class ParticleDrawSource {
public:
    virtual ~ParticleDrawSource() = default;

    [[nodiscard]] virtual size_t EmitterCount() const = 0;
    [[nodiscard]] virtual ParticleDrawEmitter Emitter(size_t index) const = 0;
    // The program slots the items draw with: the source's own, unless it draws with its owner's.
    [[nodiscard]] virtual PassStateTable& Slots() { return passes; }
    [[nodiscard]] virtual const PassStateTable& Slots() const { return passes; }

    PassStateTable passes;
    int32_t viewportMapId = -1;
    TextureAtlas* atlas = nullptr;
    float softParticleScale = 1.0f;
};

// Particles a batch holds: the CPU array keeps 2048 quads, and a batch is closed before an emitter
// that would take it past 2047.
inline constexpr size_t kParticleBatchCapacity = 2048;
inline constexpr size_t kParticleBatchLimit = 2047;
// The corner offsets 225, 315, 45 and 135 degrees in 256ths of a turn, and radians to 256ths.
inline constexpr float kParticleCornerAngles[4] = {160.0f, 224.0f, 32.0f, 96.0f};
inline constexpr float kParticleAngleScale = 40.743664f;

// Writes the four corner vertices of one particle.
void WriteParticleQuad(ParticleVertex* out, const Particle& particle, uint16_t atlasSlot);

// Expands the source's emitters into `vertices` (room for kParticleBatchCapacity quads) and calls
// flush(particleCount) for every batch that holds particles, in order: before an enabled emitter
// whose particle count would take the batch past the limit, whenever the array is full within an
// emitter too large for one batch, and at the end. Only particles of size above 1 are drawn.
template <typename Flush>
void ExpandParticleBatches(const ParticleDrawSource& source, std::span<ParticleVertex> vertices, Flush&& flush)
{
    const size_t capacity = vertices.size() / 4;
    size_t count = 0;
    for (size_t e = 0; e < source.EmitterCount(); ++e) {
        const ParticleDrawEmitter emitter = source.Emitter(e);
        if (emitter.disabled)
            continue;
        if (count + emitter.particles.size() > kParticleBatchLimit && count > 0) {
            flush(count);
            count = 0;
        }
        for (const Particle& particle : emitter.particles) {
            if (!(particle.size > 1.0f))
                continue;
            if (count == capacity) {
                flush(count);
                count = 0;
            }
            WriteParticleQuad(&vertices[count * 4], particle, emitter.atlasSlot);
            ++count;
        }
    }
    if (count > 0)
        flush(count);
}

// The render item of one particle system in one pass. Pooled like the terrain items.
class ParticleRenderItem final : public RenderItem {
public:
    static constexpr int32_t kPoolCapacity = 256;

    [[nodiscard]] static RenderItemPtr Create(ParticleDrawSource* source, float depth);
    [[nodiscard]] static int32_t PooledCount();

    void Release() override;
    // Expands the system's particles into camera-facing quads and draws them batch by batch with
    // the program of the system's slot for the pass; nothing without a renderer or while that
    // program is not ready.
    void Draw(Renderer* renderer, const DrawState& drawState, const RenderView& view, uint32_t passId,
              const ShaderEffectSet& effects) override;

    ParticleDrawSource* source = nullptr;

private:
    friend class IndexPool<ParticleRenderItem>;

    ParticleRenderItem() = default;
    ~ParticleRenderItem() override = default;
};

} // namespace hvn
