#pragma once

#include "core/String.h"

#include <atomic>
#include <cstdint>

namespace hvn {

// One compiled GL shader, shared by every program whose stage text is the same (through the
// stage caches). Compiled by the thread that created it; other threads wait for the compile
// before use. The GL shader is deleted by whichever thread drops the last reference, which needs
// a context sharing the main context's objects.
class ShaderStage {
public:
    enum class Kind : uint8_t { Vertex, Fragment };
    enum State : uint8_t { kNotCompiled = 0, kCompiling = 1, kFailed = 2, kCompiled = 3 };

    explicit ShaderStage(Kind kind);
    ~ShaderStage();
    ShaderStage(const ShaderStage&) = delete;
    ShaderStage& operator=(const ShaderStage&) = delete;

    // Compiles `text` as this stage; answers whether a GL shader was made. A failure's log is
    // reported. Calling thread, with a current context.
    [[nodiscard]] bool Compile(const String& text, uint8_t flags);
    // Returns once the compile has finished (failed or compiled); at once when it never began.
    void WaitCompiled() const;
    // Waits for the compile, then deletes the GL shader.
    void WaitAndDelete();

    [[nodiscard]] uint32_t GlType() const;
    [[nodiscard]] Kind StageKind() const { return m_kind; }
    [[nodiscard]] uint8_t State() const { return m_state.load(std::memory_order_seq_cst); }
    [[nodiscard]] uint32_t Name() const { return m_name; }
    [[nodiscard]] const String& Text() const { return m_text; }
    // The process-wide count of live stages of a kind.
    [[nodiscard]] static int32_t LiveCount(Kind kind);

private:
    Kind m_kind;
    uint64_t m_generation = 0;
    // The text the stage was compiled from, which tells two texts of one hash apart.
    String m_text;
    std::atomic<uint8_t> m_state {kNotCompiled};
    uint8_t m_flags = 0;
    uint32_t m_name = 0;
};

}
