/*
 * Supplies the defaults that object entities fall back on when they override nothing.
 */
#include "scene/ObjectEntity.h"

namespace hvn {

ObjectEntity::ObjectEntity(SceneNode* node, SceneRef scene, int32_t kind, int32_t level, int32_t objectClass)
    : SceneEntity(node, std::move(scene), kind, level)
    , m_objectClass(objectClass)
{
}

void ObjectEntity::ApplyStateChange(int32_t, int32_t, int32_t, int32_t) {}

const SharedPtr<ObjectDefinition>& ObjectEntity::GetDefinitionRef() const
{
    // Static, so the reference handed out stays valid after the call.
    static const SharedPtr<ObjectDefinition> empty;
    return empty;
}

} // namespace hvn
