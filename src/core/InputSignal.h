#pragma once

#include "core/ListenerSet.h"

#include <functional>

namespace hvn {

// One input signal: a set of listener callables that take the signal's arguments and answer
// whether they consumed the event. The set holds the callables' addresses only; each callable
// belongs to whoever connected it and must stay alive until it is disconnected or the signal is
// cleared. Listeners of one signal have no order among themselves.
//
// Connecting, disconnecting and emitting may happen on any thread; they share the signal's
// mutex, which is held while listeners run, so a listener must not connect to or emit on the
// signal that called it.
template <typename... Args>
class InputSignal {
public:
    using Listener = std::function<bool(const Args&...)>;

    // Connecting the same callable twice keeps one entry.
    void Connect(const Listener* listener) { m_listeners.Add(listener); }
    void Disconnect(const Listener* listener) { m_listeners.Remove(listener); }
    [[nodiscard]] bool IsConnected(const Listener* listener) { return m_listeners.Contains(listener); }
    [[nodiscard]] size_t ListenerCount() { return m_listeners.Size(); }
    void Clear() { m_listeners.Clear(); }

    // Calls the listeners until one consumes the event; answers whether one did.
    bool Emit(const Args&... args)
    {
        return m_listeners.DispatchUntilTrue([&](const void* listener) {
            const auto& callable = *static_cast<const Listener*>(listener);
            return callable && callable(args...);
        });
    }

private:
    ListenerSet m_listeners;
};

} // namespace hvn
