#pragma once

#include "core/SharedPtr.h"

namespace hvn {

// The common base of what requests and jobs hand each other: job inputs, job outputs and the
// finished resources. References to it cross threads; the object itself is owned by its counts.
class AssetObject {
public:
    AssetObject() = default;
    AssetObject(const AssetObject&) = delete;
    AssetObject& operator=(const AssetObject&) = delete;
    virtual ~AssetObject() = default;
};

// The same reference seen as a more derived type; the caller knows the object's type (a kind
// reading its own job input or output).
template <typename U, typename T>
[[nodiscard]] SharedPtr<U> StaticRefCast(const SharedPtr<T>& reference)
{
    if (reference.Block() == nullptr)
        return SharedPtr<U>();
    reference.Block()->AddRef();
    return SharedPtr<U>::Adopt(reference.Block(), static_cast<U*>(reference.Get()));
}

} // namespace hvn
