#pragma once

#include "core/String.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace hvn {

// One compiled GL shader, shared by every program whose stage text is the same (through the
// stage caches). Compiled by the thread that created it; other threads wait for the compile
// before use. The GL shader is deleted by whichever thread drops the last reference, which needs
// a context sharing the main context's objects.
class ShaderStage {
public:
    enum class Kind : uint8_t { Vertex, Fragment };
    enum State : uint8_t { kNotCompiled = 0, kCompiling = 1, kFailed = 2, kCompiled = 3 };
    // The GL name of a placeholder: a stage that a program made from a binary shares without
    // ever having compiled it in this context. The next program that needs its text compiles it.
    static constexpr uint32_t kUnresolved = 0xFFFFFFFFu;

    // A stage starting in `kCompiling` is claimed by the thread that made it, which compiles it
    // (or marks it unresolved) at once; other threads finding it meanwhile wait for the result.
    explicit ShaderStage(Kind kind, uint8_t initial = kNotCompiled);
    ~ShaderStage();
    ShaderStage(const ShaderStage&) = delete;
    ShaderStage& operator=(const ShaderStage&) = delete;

    // Compiles `text` as this stage; answers whether a GL shader was made. A failure's log is
    // reported. Calling thread, with a current context.
    [[nodiscard]] bool Compile(const String& text, uint8_t flags);
    // Returns once the compile has finished (failed or compiled); at once when it never began.
    void WaitCompiled() const;
    // Waits for the compile, deletes the GL shader and returns the stage to `kNotCompiled`.
    void Reset();
    // Turns a claimed stage into a placeholder: compiled as far as waiters are concerned, but with
    // no GL shader behind it (`kUnresolved`).
    void MarkUnresolved();
    [[nodiscard]] bool IsUnresolved() const { return m_name == kUnresolved; }
    // Held while a thread that found an existing stage waits for it, resets or recompiles it.
    [[nodiscard]] std::mutex& Mutex() { return m_mutex; }
    // Held by a program while it links with this stage (see ShaderProgram::Link).
    [[nodiscard]] std::mutex& LinkMutex() { return m_linkMutex; }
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
    void DeleteShader();

    Kind m_kind;
    uint64_t m_generation = 0;
    // The text the stage was compiled from, which tells two texts of one hash apart.
    String m_text;
    std::atomic<uint8_t> m_state {kNotCompiled};
    std::mutex m_mutex;
    std::mutex m_linkMutex;
    uint8_t m_flags = 0;
    uint32_t m_name = 0;
};

}
