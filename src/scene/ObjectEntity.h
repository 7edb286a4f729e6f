#pragma once

#include "core/Quaternion.h"
#include "core/SharedPtr.h"
#include "core/Vector3f.h"
#include "scene/SceneEntity.h"

#include <cstdint>

namespace hvn {

// A placed object's transform as the placement records and the placed-object builders share it.
struct ObjectPlacement {
    uint8_t shape { 0 };
    uint8_t rotation { 0 };
    Quaternion orientation;
    Vector3f translation;
    Vector3f scale { 1.0f, 1.0f, 1.0f };
};

// The object definitions the object entities refer to are the scenery records (type 6).
class SceneryDefinition;
using ObjectDefinition = SceneryDefinition;

// The abstract entity of objects placed from a PlacementRecord: the placed object (kind 0), the
// scenery batch (kind 8) and the item object (kind 12). It adds a weak reference to itself, set
// once a shared reference owns it, and the operations about the object's definition, footprint
// and placement. Main thread only.
class ObjectEntity : public SceneEntity, public WeakSelf<ObjectEntity> {
public:
    // Object classes.
    static constexpr int32_t kPlacedObject = 1;
    static constexpr int32_t kSceneryBatch = 2;
    static constexpr int32_t kItemObject = 3;

    ObjectEntity(SceneNode* node, SceneRef scene, int32_t kind, int32_t level, int32_t objectClass);
    ~ObjectEntity() override = default;

    [[nodiscard]] virtual int32_t GetDefinitionId() const = 0;
    [[nodiscard]] virtual bool IsPlacedObject() const = 0;
    // A placement change record's state values, tick and cycle; the placed object rebuilds.
    virtual void ApplyStateChange(int32_t stateA, int32_t stateB, int32_t tick, int32_t cycle);
    [[nodiscard]] virtual const SharedPtr<ObjectDefinition>& GetDefinitionRef() const;
    [[nodiscard]] virtual const SharedPtr<ObjectDefinition>& GetAlternateDefinitionRef() const
    {
        return GetDefinitionRef();
    }
    [[nodiscard]] virtual uint8_t GetShape() const { return 0; }
    [[nodiscard]] virtual uint8_t GetRotation() const { return 0; }
    virtual void GetPlacement(ObjectPlacement& out) const = 0;
    [[nodiscard]] virtual int32_t GetSizeX() const { return 0; }
    [[nodiscard]] virtual int32_t GetSizeZ() const { return 0; }
    [[nodiscard]] virtual int32_t GetModelId() const { return -1; }

    [[nodiscard]] int32_t ObjectClass() const { return m_objectClass; }

    // The batch keeps its last update tick here.
    int32_t updateTime { 0 };

private:
    int32_t m_objectClass;
};

} // namespace hvn
