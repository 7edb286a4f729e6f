#include "gl/ShaderStage.h"

#include "gl/GlFunctions.h"
#include "gl/GlSubmit.h"
#include "gl/RenderDevice.h"
#include "core/ReportHook.h"

#include <GL/glew.h>

#include <thread>
#include <vector>

namespace hvn {

namespace {

std::atomic<int32_t> g_liveVertexStages {0};
std::atomic<int32_t> g_liveFragmentStages {0};

std::atomic<int32_t>& LiveCounter(ShaderStage::Kind kind)
{
    return kind == ShaderStage::Kind::Vertex ? g_liveVertexStages : g_liveFragmentStages;
}

// A compile is far longer than this; polling keeps waiting threads off any lock.
constexpr auto kPollInterval = std::chrono::microseconds(1000);

}

ShaderStage::ShaderStage(Kind kind, uint8_t initial)
    : m_kind(kind)
    , m_state(initial)
{
    (void)StampContextGeneration(m_generation);
    LiveCounter(kind).fetch_add(1, std::memory_order_relaxed);
}

ShaderStage::~ShaderStage()
{
    // The last reference is going: nobody can be compiling the stage any more (a compiling
    // thread holds a reference), so there is nothing to wait for; a claimed stage whose claimant
    // never compiled it would otherwise wait for ever.
    DeleteShader();
    LiveCounter(m_kind).fetch_sub(1, std::memory_order_relaxed);
}

int32_t ShaderStage::LiveCount(Kind kind)
{
    return LiveCounter(kind).load(std::memory_order_relaxed);
}

uint32_t ShaderStage::GlType() const
{
    return m_kind == Kind::Vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER;
}

bool ShaderStage::Compile(const String& text, uint8_t flags)
{
    m_state.exchange(kCompiling, std::memory_order_seq_cst);
    m_flags = flags;
    m_text = text;
    (void)StampContextGeneration(m_generation);
    const GlFunctions& gl = CallingThreadGl();
    uint32_t shader = gl.CreateShader(GlType());
    if (shader != 0) {
        const char* source = text.CStr();
        gl.ShaderSource(shader, 1, &source, nullptr);
        gl.CompileShader(shader);
        int32_t compiled = 0;
        gl.GetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
        if (!compiled) {
            int32_t length = 0;
            gl.GetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
            std::vector<char> log(size_t(std::max(length, 1)), 0);
            gl.GetShaderInfoLog(shader, int32_t(log.size()), nullptr, log.data());
            Report("Shader compile", __FILE__, __LINE__, "%s stage failed to compile: %s",
                   m_kind == Kind::Vertex ? "vertex" : "fragment", log.data());
            gl.DeleteShader(shader);
            shader = 0;
        }
    }
    m_name = shader;
    // Sequentially consistent: waiting threads read the name once they see the state.
    m_state.store(shader != 0 ? kCompiled : kFailed, std::memory_order_seq_cst);
    return shader != 0;
}

void ShaderStage::WaitCompiled() const
{
    // A stage whose compile never began would never finish: nothing to wait for.
    for (uint8_t state = State(); state == kCompiling; state = State())
        std::this_thread::sleep_for(kPollInterval);
}

void ShaderStage::Reset()
{
    WaitAndDelete();
}

void ShaderStage::MarkUnresolved()
{
    (void)StampContextGeneration(m_generation);
    m_name = kUnresolved;
    m_state.store(kCompiled, std::memory_order_seq_cst);
}

void ShaderStage::WaitAndDelete()
{
    WaitCompiled();
    DeleteShader();
}

void ShaderStage::DeleteShader()
{
    if (m_name != 0 && m_name != 0xFFFFFFFFu && RenderDevice::Get() && RenderDevice::CurrentThreadContext()) {
        const GlFunctions& gl = CallingThreadGl();
        if (gl.IsShader(m_name))
            gl.DeleteShader(m_name);
    }
    m_name = 0;
    m_state.store(kNotCompiled, std::memory_order_seq_cst);
}

}
