#pragma once

#include "core/SharedPtr.h"
#include "gl/RenderTargetSet.h"
#include "core/Vector.h"
#include "shaders/PassStateTable.h"
#include "shaders/ShaderEffectSet.h"

#include <array>
#include <cstdint>
#include <vector>

namespace hvn {

class GpuTexture;
class Model;

// A sky box the renderer draws and the viewport-map effect samples: the features its programs use
// (sunlight, distance fog, light scattering, sky-box scattering and transition), held for both of
// its passes, its model flags and the texture it renders to. Made only by SkyBoxTable; its
// reference counts may change on any thread.
struct SkyBoxModel {
    static constexpr uint32_t kModelFlags = 0x14;

    SkyBoxModel();

    ShaderEffectSet effects;
    ShaderEffectSet passEffects;
    // The view kinds the sky is drawn in, compared with the view's flags.
    uint32_t flags = kModelFlags;
    SharedPtr<GpuTexture> skyTexture;

    // What the renderer draws the sky with: per pass the effects it allows and its program (the
    // reflection and forward passes start with the five effects above, the rest empty); the
    // cross-fade from cube map A (and its model A) to cube map B (and model B) over
    // fadeStart .. fadeEnd of the frame clock (equal: no fade, A shown); the mesh part indices of
    // each model the sky draws; and the exposure the sky is drawn with. Either map or model may
    // be absent.
    PassStateTable passStates;
    uint64_t fadeStart = 0;
    uint64_t fadeEnd = 0;
    SharedPtr<GpuTexture> cubeMapA;
    SharedPtr<GpuTexture> cubeMapB;
    SharedPtr<Model> modelA;
    SharedPtr<Model> modelB;
    Vector<uint8_t> partListA;
    Vector<uint8_t> partListB;
    float exposure = 0.0f;

    // What the scene view draws the sky into and clears with: the "SkyBoxMap" target (kept
    // from frame to frame, remade when the view's size changes), the brightness added to red,
    // green and blue of the clear colour, and the base colour cleared to when there is no cube
    // map A.
    RenderTargetPtr skyBoxMap;
    float brightnessOffset = 0.0f;
    std::array<float, 4> baseColour {0.0f, 0.0f, 0.0f, 1.0f};
};

// The renderer's sky boxes by integer key, in the order they were first asked for, each with
// the monotonic time in milliseconds of its last use. Models come from a fixed pool shared by
// every table (guarded by its own lock) and from the heap once the pool is full. While the
// secondary flag is set, viewport-map key -2 shows no sky. Main thread.
class SkyBoxTable {
public:
    struct Entry {
        int32_t key = 0;
        SharedPtr<SkyBoxModel> model;
        uint64_t lastUse = 0;
    };

    // The key's model, made when missing; refreshes the entry's last-use time. Empty only when
    // no memory was left.
    [[nodiscard]] SharedPtr<SkyBoxModel> Acquire(int32_t key);
    // The key's model without touching its entry; empty when the key has none.
    [[nodiscard]] SkyBoxModel* Find(int32_t key) const;

    [[nodiscard]] const std::vector<Entry>& Entries() const { return m_entries; }
    [[nodiscard]] bool HidesSecondary() const { return m_hideSecondary; }
    void SetHidesSecondary(bool hide) { m_hideSecondary = hide; }

private:
    std::vector<Entry> m_entries;
    bool m_hideSecondary = false;
};

}
