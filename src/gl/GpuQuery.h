#pragma once

#include "core/SharedPtr.h"
#include "gl/Forward.h"

#include <array>
#include <cstdint>
#include <mutex>

namespace hvn {

// A ring of four GL query objects of one target, so a query can be begun and ended every frame
// while the result of an older one is read without waiting for the GPU. The GL work runs on the
// main context's owner thread; from other threads Create, Begin, End and ReleaseNames are recorded
// for it (the query kept alive until the frame has run). Held through CreateShared; disposing
// the last reference deletes names still live, on the owner thread or recorded for it.
class GpuQuery final : public WeakSelf<GpuQuery> {
public:
    // The kind of a query without GL names: generation failed, or it was destroyed.
    static constexpr uint32_t kKindNone = 4;

    [[nodiscard]] static SharedPtr<GpuQuery> CreateShared();
    GpuQuery() = default;
    // Deletes names that ReleaseNames did not; the deletion captures the names, not the query.
    ~GpuQuery();
    GpuQuery(const GpuQuery&) = delete;
    GpuQuery& operator=(const GpuQuery&) = delete;

    // Generates the four names for queries of `target` (GL_SAMPLES_PASSED and the like).
    void Create(uint32_t kind, uint32_t target);
    // Around the measured draws; each step takes the lock only for itself, since a read may
    // run between the two on the same thread.
    void Begin();
    void End();
    // Owner thread: once all four slots were used and a query ended since the last read, reads
    // the query ended two begin/end pairs before the latest one. Answers the last result read.
    uint32_t ReadResult();
    // ReadResult on the owner thread from any thread, waiting for it.
    uint32_t ReadResultCommand();
    // Any thread. Deletes the names (once); the query's kind becomes kKindNone. A query without
    // names does nothing. On the owner thread the names go at once; elsewhere the deletion is
    // handed to the main context after the lock is let go (a direct context runs it at once on
    // the calling thread, and the deletion takes the lock itself), with the query kept alive
    // until a recorded deletion has run. Without a main context the names went with the
    // context: the query only becomes kKindNone.
    void ReleaseNames();

    // Any thread, under the lock: whether a result was read since the names were made, and the
    // last result read (0 before any).
    [[nodiscard]] bool ResultAvailable();
    [[nodiscard]] uint32_t LastResult();
    [[nodiscard]] uint32_t Kind() const { return m_kind; }
    [[nodiscard]] uint32_t Target() const { return m_target; }
    [[nodiscard]] const std::array<uint32_t, 4>& Names() const { return m_names; }
    [[nodiscard]] bool RingFilled() const { return m_ringFilled; }

private:
    void CreateNow(uint32_t kind, uint32_t target);
    void BeginNow();
    void EndNow();
    void ReleaseNow(RenderContext& context);
    // Under the lock: no names, kind kKindNone; deletes live names through `gl` when given.
    void ClearLocked(const GlFunctions* gl);
    // Runs the operation at once on the main context's owner thread, else records it with the
    // query kept alive until it has run. Nothing without a main context.
    template <typename Operation>
    void RunOrRecord(Operation&& operation);

    uint64_t m_generation = 0;
    bool m_created = false;
    uint32_t m_kind = kKindNone;
    uint32_t m_target = 0;
    std::array<uint32_t, 4> m_names {};
    uint32_t m_nextPosition = 0;
    uint32_t m_lastResult = 0;
    bool m_resultPending = false;
    bool m_resultRead = false;
    bool m_ringFilled = false;
    std::mutex m_mutex;
};

}
