/*
 * Measures GPU work with four GL queries used in turn, so results are read a few rounds late.
 * Create, Begin and End pass through RunOrRecord, which runs their Now forms at once or submits
 * them to the main context; ReadResult then picks an older slot. The mutex guards the ring state
 * between the owner thread and callers that read or release elsewhere, and kKindNone makes Begin
 * and End do nothing.
 */
#include "gl/GpuQuery.h"

#include "core/HeapShared.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"

#include <GL/glew.h>

namespace hvn {

SharedPtr<GpuQuery> GpuQuery::CreateShared()
{
    return MakeHeapShared<GpuQuery>();
}

// The names are captured by value: when the deletion runs on the render thread, this query is
// gone.
GpuQuery::~GpuQuery()
{
    // The four names are generated and deleted together, so the first one tells whether there are
    // any.
    if (m_names[0] == 0)
        return;
    RenderContext* main = RenderDevice::CurrentMainContext();
    if (!main)
        return;
    std::array<uint32_t, 4> names = m_names;
    main->Submit([names](RenderContext& context) { context.Gl().DeleteQueries(4, names.data()); });
}

template <typename Operation>
void GpuQuery::RunOrRecord(Operation&& operation)
{
    RenderContext* main = RenderDevice::CurrentMainContext();
    if (!main)
        return;
    if (main->RunsImmediately()) {
        operation(*this);
        return;
    }
    // The recorded command holds only a raw pointer, so the query has to be kept alive separately.
    main->KeepAliveSelf(*this);
    GpuQuery* query = this;
    main->Submit([query, operation](RenderContext&) { operation(*query); });
}

void GpuQuery::Create(uint32_t kind, uint32_t target)
{
    RunOrRecord([kind, target](GpuQuery& query) { query.CreateNow(kind, target); });
}

void GpuQuery::CreateNow(uint32_t kind, uint32_t target)
{
    RenderContext* main = RenderDevice::CurrentMainContext();
    std::lock_guard lock(m_mutex);
    m_created = true;
    // A repeated Create keeps the names it has and only changes kind and target.
    if (m_names[0] == 0)
        main->Gl().GenQueries(4, m_names.data());
    if (m_names[0] != 0) {
        m_kind = kind;
        m_target = target;
    } else {
        m_kind = kKindNone;
        m_target = 0;
    }
    (void)StampContextGeneration(m_generation);
}

void GpuQuery::Begin()
{
    RunOrRecord([](GpuQuery& query) { query.BeginNow(); });
}

void GpuQuery::BeginNow()
{
    std::lock_guard lock(m_mutex);
    if (m_kind == kKindNone)
        return;
    uint32_t name = m_names[m_nextPosition];
    // The index moves on at Begin: on a fresh query the fourth Begin uses slot 3, wraps to 0 and
    // marks the ring as filled.
    m_nextPosition = (m_nextPosition + 1) % 4;
    if (m_nextPosition == 0)
        m_ringFilled = true;
    RenderDevice::CurrentMainContext()->Gl().BeginQuery(m_target, name);
}

void GpuQuery::End()
{
    RunOrRecord([](GpuQuery& query) { query.EndNow(); });
}

void GpuQuery::EndNow()
{
    std::lock_guard lock(m_mutex);
    if (m_kind == kKindNone)
        return;
    RenderDevice::CurrentMainContext()->Gl().EndQuery(m_target);
    m_resultPending = true;
}

uint32_t GpuQuery::ReadResult()
{
    std::lock_guard lock(m_mutex);
    if (m_resultPending && m_ringFilled && m_kind != kKindNone) {
        uint32_t value = 0;
        // With slots 0 to 3 used once, m_nextPosition is 0 and slot 1 is read, while the latest
        // query is in slot 3. GL_QUERY_RESULT blocks until the result is there, so an older slot
        // makes a long wait less likely.
        RenderDevice::CurrentMainContext()->Gl().GetQueryObjectuiv(m_names[(m_nextPosition + 1) % 4], GL_QUERY_RESULT, &value);
        m_lastResult = value;
        m_resultPending = false;
        m_resultRead = true;
    }
    return m_lastResult;
}

bool GpuQuery::ResultAvailable()
{
    std::lock_guard lock(m_mutex);
    return m_resultRead;
}

uint32_t GpuQuery::LastResult()
{
    std::lock_guard lock(m_mutex);
    return m_lastResult;
}

uint32_t GpuQuery::ReadResultCommand()
{
    RenderContext* main = RenderDevice::CurrentMainContext();
    if (!main)
        return m_lastResult;
    SharedPtr<GpuQuery> self = SharedFromThis();
    uint32_t result = 0;
    // The lambda writes to a local by reference, so this call has to wait for it; on a false
    // answer the last stored result is given instead.
    if (!main->RunAndWait([this, &result](RenderContext&) { result = ReadResult(); }, true)) {
        std::lock_guard lock(m_mutex);
        return m_lastResult;
    }
    return result;
}

void GpuQuery::ReleaseNames()
{
    RenderContext* main = RenderDevice::CurrentMainContext();
    {
        std::lock_guard lock(m_mutex);
        if (m_kind == kKindNone)
            return;
        if (!main) {
            // The names went with the context; deleting them later could hit another
            // context's queries that reuse the numbers.
            m_names = {};
            ClearLocked(nullptr);
            return;
        }
        if (main->IsOwnerThread()) {
            ClearLocked(&main->Gl());
            return;
        }
    }
    // Decided under the lock, handed over without it: a direct context runs the command at once
    // on this thread, and the command takes the lock itself. The capture holds the query until
    // the command has run or was dropped with its frame.
    SharedPtr<GpuQuery> self = SharedFromThis();
    if (!self)
        return;
    CommandPayload payload([self](RenderContext& context) { self->ReleaseNow(context); });
    main->SubmitFromAnyThread(payload);
}

void GpuQuery::ReleaseNow(RenderContext& context)
{
    std::lock_guard lock(m_mutex);
    // The kind is checked again because another release may have cleared the query since the lock
    // was let go.
    if (m_kind != kKindNone)
        ClearLocked(&context.Gl());
}

// With a null gl the names are just forgotten; m_lastResult is kept for later readers.
void GpuQuery::ClearLocked(const GlFunctions* gl)
{
    m_ringFilled = false;
    m_resultRead = false;
    m_kind = kKindNone;
    m_target = 0;
    if (m_names[0] != 0 && gl)
        gl->DeleteQueries(4, m_names.data());
    m_names = {};
}

}
