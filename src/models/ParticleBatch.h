#pragma once

#include "core/BoundingBox.h"
#include "core/Vector.h"
#include "models/RenderObject.h"
#include "models/particles/ParticleDefinitionSet.h"

#include <cstdint>

namespace hvn {

// A render object of its own that draws the particles of model emitters sharing one definition
// set. It stays listed with its definition set for as long as it lives. Main thread only.
class ParticleBatch final : public RenderObject {
public:
    // The passes a batch draws in: 0, 2 and 4.
    static constexpr uint32_t kPassMask = 0x15;

    explicit ParticleBatch(ParticleDefinitionSet& definitions);
    ParticleBatch(const ParticleBatch&) = delete;
    ParticleBatch& operator=(const ParticleBatch&) = delete;
    ~ParticleBatch() override;

    // Lists the batch with its definition set unless it is listed already.
    void Register();

    BoundingBox bounds = BoundingBox::Empty();
    PassRenderData renderData;
    ParticleDefinitionSet* definitions;
    // Depths of the particles at the last sort.
    float nearestDepth = 3.4028235e38f;
    float farthestDepth = -3.4028235e38f;
};

} // namespace hvn
