#pragma once

#include "core/SharedPtr.h"

#include <cstdint>

namespace hvn {

class SceneEntity;

// What an option's weak target must answer: the scene entity it acts on. Main thread only.
class MenuTargetEntity {
public:
    virtual ~MenuTargetEntity() = default;
    // The option holding this entity became the default option this tick.
    virtual void OnHoveredAsDefault(int32_t tick) = 0;
    // An option on this entity was performed (or the list opened with it as default).
    virtual void OnOptionPerformed(int32_t tick) = 0;
    // The entity's level, kept with ground-item options of a script-driven menu.
    [[nodiscard]] virtual int32_t Level() const = 0;
    // The three placement values of a location, kept with location options of a script-driven
    // menu; zeros for entities that have none.
    virtual void Placement(int32_t& a, int32_t& b, int32_t& c) const
    {
        a = b = c = 0;
    }
    // The entity in the world this target stands for (where a destination marker goes and what
    // it follows); empty for targets not placed in a scene.
    [[nodiscard]] virtual SharedPtr<SceneEntity> WorldEntity() const { return {}; }
};

} // namespace hvn
