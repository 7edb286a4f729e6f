#pragma once

#include <functional>
#include <utility>

namespace hvn {

// Holds at most one callable that is to run once: calling the holder runs what it holds with
// the given arguments and leaves it empty; an empty holder does nothing. The callable is taken
// out before it runs, so one that arms the holder again while running keeps its replacement, and
// one that calls the holder again while running finds it empty. Owned by one thread.
template <typename... Args>
class OnceCallable {
public:
    using Callable = std::function<void(Args...)>;

    OnceCallable() = default;
    explicit OnceCallable(Callable callable)
        : m_callable(std::move(callable))
    {
    }

    // Replaces whatever the holder held.
    void Set(Callable callable) { m_callable = std::move(callable); }
    void Reset() { m_callable = nullptr; }
    [[nodiscard]] bool IsSet() const { return static_cast<bool>(m_callable); }

    // Answers whether a callable ran.
    bool operator()(Args... args)
    {
        if (!m_callable)
            return false;
        Callable callable = std::move(m_callable);
        m_callable = nullptr;
        callable(std::forward<Args>(args)...);
        return true;
    }

private:
    Callable m_callable;
};

} // namespace hvn
