#include "gl/ShaderProgram.h"

#include "gl/GlFunctions.h"
#include "gl/GlStateShadow.h"
#include "gl/GlSubmit.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/StageCache.h"
#include "core/ReportHook.h"
#include "core/ThreadPool.h"

#include <GL/glew.h>

#include <mutex>
#include <string>

namespace hvn {

namespace {

// GL_KHR_parallel_shader_compile's query; GLEW may predate it.
constexpr uint32_t kCompletionStatus = 0x91B1;

// Shared by every program so that creations spread over the pool's workers in turn.
std::atomic<uint32_t> g_nextWorker {0};

// Deletes the program on `context`, which must be current on the calling thread; a context
// that still has it in use gives it up first, so that its shadow never names a dead program.
void DeleteProgramOn(RenderContext& context, uint32_t name)
{
    const GlFunctions& gl = context.Gl();
    if (!gl.IsProgram(name))
        return;
    GlStateShadow& shadow = context.Shadow();
    if (context.IsOwnerThread() && shadow.boundProgram == name) {
        gl.UseProgram(0);
        shadow.boundProgram = 0;
        shadow.currentProgram = nullptr;
    }
    gl.DeleteProgram(name);
}

// A deferred main context may still have frames to run that draw with the program: the
// deletion joins its command stream behind them. Deleting it at once from another context
// pulls the program (and the driver's compiled shaders for it) from under the render thread.
void DeleteGlProgram(uint32_t name)
{
    RenderContext* main = RenderDevice::CurrentMainContext();
    if (main && !main->RunsImmediately()) {
        CommandPayload payload([name](RenderContext& context) { DeleteProgramOn(context, name); });
        main->SubmitFromAnyThread(payload);
        return;
    }
    if (RenderContext* own = RenderDevice::CurrentThreadContext())
        DeleteProgramOn(*own, name);
}

const DeviceCapabilities* Caps()
{
    RenderDevice* device = RenderDevice::Get();
    return device ? &device->Caps() : nullptr;
}

// Asynchronous creation needs pool workers with contexts of their own; the device says so.
bool AsyncCreationAllowed()
{
    const DeviceCapabilities* caps = Caps();
    return caps && caps->threadedContexts[2];
}

// Every line of a text as "Line N: text", for a failed link's report.
std::string NumberedLines(const char* text)
{
    std::string out;
    int line = 1;
    const char* start = text;
    for (const char* c = text;; ++c) {
        if (*c == '\n' || *c == '\0') {
            if (*c == '\0' && c == start)
                break;
            out += "Line " + std::to_string(line++) + ": ";
            out.append(start, size_t(c - start));
            out += "\n";
            if (*c == '\0')
                break;
            start = c + 1;
        }
    }
    return out;
}

}

bool ShaderProgram::Init(const char* vertexText, const char* fragmentText, const VertexAttributeDesc* descriptors,
                         int32_t count, uint8_t flags)
{
    m_flags = flags;
    if (!AsyncCreationAllowed())
        m_flags = uint8_t(m_flags & ~(kCreateAsync | kParallelLink));
    m_attributes.Assign(descriptors, count);
    m_vertexSource = String(vertexText ? vertexText : "");
    m_fragmentSource = String(fragmentText ? fragmentText : "");
    m_vertexSourceHash = FnvHashCString(m_vertexSource.CStr());
    m_fragmentSourceHash = FnvHashCString(m_fragmentSource.CStr());
    m_binary.clear();
    m_binaryFormat = 0;
    return CreateFromSourceString();
}

bool ShaderProgram::CreateFromSourceString()
{
    SetState(kCreating);
    if (RenderContext* main = RenderDevice::CurrentMainContext(); m_id.tracked && main && main->IsDeferred() && !main->IsOwnerThread())
        main->ForgetDestroyed(this);
    if ((m_flags & kCreateAsync) == 0)
        return CreateNow();
    if (RenderDevice* device = RenderDevice::Get(); device && !IsRegistered()) {
        device->AddListener(*this);
        MarkRegistered();
    }
    QueueJob(kCreateJobName, true);
    return true;
}

void ShaderProgram::QueueJob(const char* name, bool creation)
{
    ThreadPool& pool = ThreadPool::Instance();
    uint32_t worker = g_nextWorker.fetch_add(1, std::memory_order_relaxed) % pool.WorkerCount();
    ShaderProgram* program = this;
    std::future<void> future = pool.SubmitTo(
        worker,
        [program, creation] {
            if (creation)
                program->RunCreationJob();
            else
                (void)program->FinishLink();
        },
        Stealable::Yes, name);
    std::lock_guard lock(m_pendingMutex);
    m_pendingCreation = future.share();
}

void ShaderProgram::RunCreationJob()
{
    // GL work issued through the worker's own context runs at once instead of being recorded.
    RenderContext* context = RenderDevice::CurrentThreadContext();
    bool immediate = context && context->EnterImmediate();
    (void)CreateNow();
    if (immediate)
        context->LeaveImmediate();
}

bool ShaderProgram::PrepareStage(bool vertex, uint8_t flags)
{
    StageCache& cache = vertex ? StageCache::Vertex() : StageCache::Fragment();
    uint64_t key = vertex ? m_vertexSourceHash : m_fragmentSourceHash;
    const String& text = vertex ? m_vertexSource : m_fragmentSource;
    SharedPtr<ShaderStage>& slot = vertex ? m_vertexStage : m_fragmentStage;

    StageCache::Result found = cache.GetOrCreate(key, text);
    ShaderStage& stage = *found.stage;
    if (found.created) {
        // A new stage compiles outside every lock; threads finding it meanwhile wait on its state.
        if (!stage.Compile(text, flags))
            cache.Erase(key, &stage);
    } else {
        std::lock_guard lock(stage.Mutex());
        stage.WaitCompiled();
        if (stage.IsUnresolved()) {
            // A placeholder left by a program made from its binary: compile it now for everyone.
            stage.Reset();
            if (!stage.Compile(text, flags))
                cache.Erase(key, &stage);
        }
    }
    if (slot && slot.Get() != &stage)
        cache.Release(key, slot);
    slot = found.stage;
    return stage.State() == ShaderStage::kCompiled;
}

bool ShaderProgram::CreateNow()
{
    const uint8_t flags = m_flags;
    if (!PrepareStage(true, flags)) {
        SetState(kFailed);
        return false;
    }
    if (!m_fragmentSource.IsEmpty() && !PrepareStage(false, flags)) {
        SetState(kFailed);
        return false;
    }
    const GlFunctions& gl = CallingThreadGl();
    m_glName = gl.CreateProgram();
    if (m_glName == 0) {
        SetState(kFailed);
        return false;
    }
    const bool parallel = (flags & (kCreateAsync | kParallelLink)) == (kCreateAsync | kParallelLink);
    Link();
    if (parallel) {
        const DeviceCapabilities* caps = Caps();
        if (caps && caps->parallelShaderCompile) {
            int32_t complete = 1;
            gl.GetProgramiv(m_glName, kCompletionStatus, &complete);
            if (complete == 0) {
                SetState(kLinkPending);
                return true;
            }
        }
    }
    return FinishLink();
}

void ShaderProgram::Link()
{
    SetState(kLinking);
    const GlFunctions& gl = CallingThreadGl();
    const DeviceCapabilities* caps = Caps();
    if (caps && caps->programBinaries)
        gl.ProgramParameteri(m_glName, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
    // Mesa skips compiling a text its disk cache has seen and compiles it into the shader object
    // at the first link that misses its program cache. Links on two contexts that share a stage
    // would compile that one shader at once (a link failing with "vertex shader lacks `main'",
    // or the driver reading freed memory), so links sharing a stage take turns; links that share
    // none still run side by side.
    std::unique_lock<std::mutex> vertexTurn;
    std::unique_lock<std::mutex> fragmentTurn;
    ShaderStage* fragment = m_fragmentSource.IsEmpty() ? nullptr : m_fragmentStage.Get();
    if (m_vertexStage && fragment) {
        vertexTurn = std::unique_lock(m_vertexStage->LinkMutex(), std::defer_lock);
        fragmentTurn = std::unique_lock(fragment->LinkMutex(), std::defer_lock);
        std::lock(vertexTurn, fragmentTurn);
    } else if (m_vertexStage) {
        vertexTurn = std::unique_lock(m_vertexStage->LinkMutex());
    } else if (fragment) {
        fragmentTurn = std::unique_lock(fragment->LinkMutex());
    }
    if (m_vertexStage)
        gl.AttachShader(m_glName, m_vertexStage->Name());
    if (fragment)
        gl.AttachShader(m_glName, fragment->Name());
    for (int32_t i = 0; i < m_attributes.Count(); ++i)
        gl.BindAttribLocation(m_glName, static_cast<uint32_t>(i), m_attributes.Attribute(i).name);
    gl.LinkProgram(m_glName);
    if (!caps || !caps->parallelShaderCompile) {
        // Asking for the status makes the driver finish the link here.
        int32_t linked = 0;
        gl.GetProgramiv(m_glName, GL_LINK_STATUS, &linked);
    }
}

bool ShaderProgram::FinishLink()
{
    if (!CheckLinkStatus(m_vertexSource.CStr(), m_fragmentSource.CStr())) {
        SetState(kFailed);
        return false;
    }
    const GlFunctions& gl = CallingThreadGl();
    const DeviceCapabilities* caps = Caps();
    if (caps && caps->programBinaries) {
        int32_t length = -1;
        gl.GetProgramiv(m_glName, GL_PROGRAM_BINARY_LENGTH, &length);
        const size_t textBytes = m_vertexSource.Length() + m_fragmentSource.Length();
        m_binary.clear();
        m_binaryFormat = 0;
        if (length > 0 && size_t(length) < textBytes) {
            m_binary.resize(size_t(length));
            int32_t written = 0;
            uint32_t format = 0;
            gl.GetProgramBinary(m_glName, int32_t(m_binary.size()), &written, &format, m_binary.data());
            if (written > 0) {
                m_binary.resize(size_t(written));
                m_binaryFormat = format;
            } else {
                m_binary.clear();
            }
        }
    }
    {
        std::lock_guard lock(m_fenceMutex);
        (void)m_compileFence.Insert();
    }
    SetState(kReady);
    return true;
}

bool ShaderProgram::CheckLinkStatus(const char* vertexText, const char* fragmentText)
{
    (void)StampContextGeneration(m_id.generation);
    const GlFunctions& gl = CallingThreadGl();
    int32_t linked = 0;
    gl.GetProgramiv(m_glName, GL_LINK_STATUS, &linked);
    if (linked) {
        gl.GetProgramiv(m_glName, GL_ATTACHED_SHADERS, &m_attachedShaders);
        gl.GetProgramiv(m_glName, GL_ACTIVE_UNIFORMS, &m_activeUniforms);
        gl.GetProgramiv(m_glName, GL_ACTIVE_ATTRIBUTES, &m_activeAttributes);
        m_uniformCache.Clear();
        m_uniformCache.SetThreadSafe((m_flags & kGuardedUniforms) != 0);
        m_samplerUnits.clear();
        std::lock_guard lock(m_locationsMutex);
        m_locations.clear();
        m_blockIndices.clear();
        return true;
    }
    int32_t length = 0;
    gl.GetProgramiv(m_glName, GL_INFO_LOG_LENGTH, &length);
    if (length >= 2) {
        std::vector<char> log(size_t(length) + 1, 0);
        gl.GetProgramInfoLog(m_glName, length, nullptr, log.data());
        std::string text = std::string(log.data()) + "\n-----VS-----\n\n" + NumberedLines(vertexText ? vertexText : "") +
                           "\n\n-----FS-----\n\n" + NumberedLines(fragmentText ? fragmentText : "");
        Report("Shader link", __FILE__, __LINE__, "%s failed to link: %s", m_name.CStr(), text.c_str());
    }
    // Not Destroy: that waits for the pending job, which may be the caller.
    ReleaseGlObjects();
    return false;
}

bool ShaderProgram::CreateFromBinary()
{
    if (RenderContext* main = RenderDevice::CurrentMainContext(); m_id.tracked && main && main->IsDeferred() && !main->IsOwnerThread())
        main->ForgetDestroyed(this);
    const auto share = [](StageCache& cache, uint64_t key, const String& text, SharedPtr<ShaderStage>& slot) {
        StageCache::Result found = cache.GetOrCreate(key, text);
        if (found.created)
            found.stage->MarkUnresolved();
        else
            found.stage->WaitCompiled();
        if (slot && slot.Get() != found.stage.Get())
            cache.Release(key, slot);
        slot = found.stage;
    };
    share(StageCache::Vertex(), m_vertexSourceHash, m_vertexSource, m_vertexStage);
    if (!m_fragmentSource.IsEmpty())
        share(StageCache::Fragment(), m_fragmentSourceHash, m_fragmentSource, m_fragmentStage);

    const GlFunctions& gl = CallingThreadGl();
    m_glName = gl.CreateProgram();
    if (m_glName == 0) {
        SetState(kFailed);
        return false;
    }
    gl.ProgramBinary(m_glName, m_binaryFormat, m_binary.data(), int32_t(m_binary.size()));
    for (int32_t i = 0; i < m_attributes.Count(); ++i)
        gl.BindAttribLocation(m_glName, static_cast<uint32_t>(i), m_attributes.Attribute(i).name);
    if (CheckLinkStatus(m_vertexSource.CStr(), m_fragmentSource.CStr())) {
        SetState(kReady);
        return true;
    }
    // The driver rejected the binary (another driver build after a reset, say): compile the
    // texts that were kept for this.
    m_binary.clear();
    m_binaryFormat = 0;
    if (m_vertexSource.IsEmpty()) {
        SetState(kFailed);
        return false;
    }
    return CreateFromSourceString();
}

bool ShaderProgram::PollLinkCompletion()
{
    uint8_t state = ProgramState();
    if (state == kLinkPending) {
        int32_t complete = 0;
        CallingThreadGl().GetProgramiv(m_glName, kCompletionStatus, &complete);
        if (complete == 0)
            return false;
        SetState(kFinishing);
        QueueJob(kFinishJobName, false);
        return false;
    }
    return state == kReady;
}

void ShaderProgram::WaitCompiled()
{
    const uint8_t state = ProgramState();
    if ((m_flags & kCreateAsync) != 0 && state != kFailed && state != kReady && state != kEmpty) {
        std::shared_future<void> pending;
        {
            std::lock_guard lock(m_pendingMutex);
            pending = m_pendingCreation;
        }
        // A job dropped by a stopping pool breaks its promise, which ends this wait too.
        if (pending.valid())
            pending.wait();
    }
    ConsumeCompileFence();
}

void ShaderProgram::ConsumeCompileFence()
{
    std::lock_guard lock(m_fenceMutex);
    if (m_compileFence.handle == 0)
        return;
    const DeviceCapabilities* caps = Caps();
    if (caps && caps->syncObjects) {
        m_compileFence.Wait();
        m_compileFence.Delete();
    } else {
        CallingThreadGl().Flush();
        m_compileFence.handle = 0;
    }
}

void ShaderProgram::OnFrame()
{
    if (ProgramState() != kReady)
        return;
    ShaderProgram* program = this;
    SubmitToMainContext([program](RenderContext& context) {
        if (context.IsObjectLive(program) && program->ProgramState() == kReady)
            program->ConsumeCompileFence();
    });
}

void ShaderProgram::Destroy()
{
    if (ProgramState() == kEmpty)
        return;
    WaitCompiled();
    ReleaseGlObjects();
}

void ShaderProgram::ReleaseGlObjects()
{
    uint32_t name = m_glName;
    m_id.NotifyDestroyed(this);
    if (m_fragmentStage)
        StageCache::Fragment().Release(m_fragmentSourceHash, m_fragmentStage);
    if (m_vertexStage)
        StageCache::Vertex().Release(m_vertexSourceHash, m_vertexStage);
    if (m_glName != 0)
        DeleteGlProgram(m_glName);
    m_glName = 0;
    SetState(kEmpty);
    m_attachedShaders = 0;
    m_activeUniforms = 0;
    m_activeAttributes = 0;
    if (name != 0) {
        m_uniformCache.Clear();
        m_samplerUnits.clear();
        std::lock_guard lock(m_locationsMutex);
        m_locations.clear();
        m_blockIndices.clear();
    }
}

}
