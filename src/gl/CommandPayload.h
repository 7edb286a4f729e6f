#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace hvn {

class RenderContext;

// One GL operation with its arguments, captured inline: what a recording thread builds (as a
// rule on its own stack) and hands to `RenderContext::Submit`. The capture is any callable object
// taking the executing `RenderContext&`, at most 128 bytes and 16-aligned, so recording never
// allocates; bulk arguments go to a frame block and only their pointer is captured. The payload
// owns its capture: copying it copies the capture through the capture's own copy constructor
// (a captured shared reference gains one reference), destroying it destroys the capture.
// Built and destroyed on the recording thread; the render thread only invokes.
class CommandPayload {
public:
    static constexpr size_t kCaptureSize = 128;
    static constexpr size_t kCaptureAlignment = 16;

    using Invoker = void (*)(void* capture, RenderContext& context);
    using Copier = void (*)(const void* source, void* destination);
    using Destroyer = void (*)(void* capture);

    CommandPayload() = default;

    template <typename Callable, typename = std::enable_if_t<!std::is_same_v<std::decay_t<Callable>, CommandPayload>>>
    explicit CommandPayload(Callable&& callable)
    {
        using Capture = std::decay_t<Callable>;
        static_assert(sizeof(Capture) <= kCaptureSize, "a command's capture must fit its inline storage");
        static_assert(alignof(Capture) <= kCaptureAlignment, "a command's capture must fit its alignment");
        static_assert(std::is_invocable_v<Capture&, RenderContext&>, "a command is called with its context");
        new (m_capture) Capture(std::forward<Callable>(callable));
        m_invoker = [](void* capture, RenderContext& context) { (*static_cast<Capture*>(capture))(context); };
        m_copy = [](const void* source, void* destination) {
            new (destination) Capture(*static_cast<const Capture*>(source));
        };
        m_destroy = [](void* capture) { static_cast<Capture*>(capture)->~Capture(); };
    }

    CommandPayload(const CommandPayload& other) { CopyFrom(other); }
    CommandPayload& operator=(const CommandPayload& other)
    {
        if (this != &other) {
            Clear();
            CopyFrom(other);
        }
        return *this;
    }
    ~CommandPayload() { Clear(); }

    [[nodiscard]] bool IsEmpty() const { return m_invoker == nullptr; }
    // Runs the operation; the payload must not be empty.
    void Invoke(RenderContext& context) { m_invoker(m_capture, context); }
    // Destroys the capture and leaves the payload empty.
    void Clear()
    {
        if (m_invoker)
            m_destroy(m_capture);
        m_invoker = nullptr;
        m_copy = nullptr;
        m_destroy = nullptr;
    }

private:
    void CopyFrom(const CommandPayload& other)
    {
        m_invoker = other.m_invoker;
        m_copy = other.m_copy;
        m_destroy = other.m_destroy;
        if (m_invoker)
            m_copy(other.m_capture, m_capture);
    }

    Invoker m_invoker = nullptr;
    Copier m_copy = nullptr;
    Destroyer m_destroy = nullptr;
    alignas(kCaptureAlignment) unsigned char m_capture[kCaptureSize];
};

// One recorded operation: the payload and the context generation stamped when it was recorded.
// It runs only on a context of that generation, so work recorded for a context that has since
// been re-created (or while none existed, generation 2) is skipped.
struct RenderCommand {
    uint64_t generation = 0;
    CommandPayload payload;
};

}
