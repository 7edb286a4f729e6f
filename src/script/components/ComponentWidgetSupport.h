#pragma once

#include "script/ScriptStatus.h"
#include "script/components/ComponentOp.h"
#include "ui/Component.h"

#include <cstdint>

// Shared pieces of the widget operations' sources.
namespace hvn::widget_op {

// The component as T when it is of the given type, else null (missing or of another type).
template <typename T>
T* As(const ComponentPtr& component, int32_t type)
{
    if (!component || component->type != type)
        return nullptr;
    return dynamic_cast<T*>(component.Get());
}

} // namespace hvn::widget_op
