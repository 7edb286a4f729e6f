#pragma once

#include "core/SharedPtr.h"

namespace hvn {

// A callback whose target is held weakly: invoking it after the target is gone does nothing.
// The target type provides OnWeakCallback(const WeakPtr<T>&), which is told the reference it
// was reached through. Main thread only.
template <typename T>
struct WeakCallback {
    WeakPtr<T> target;

    void Invoke() const
    {
        if (SharedPtr<T> strong = target.Lock())
            strong->OnWeakCallback(target);
    }
};

} // namespace hvn
