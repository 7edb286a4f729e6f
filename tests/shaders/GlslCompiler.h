#pragma once

#include <memory>
#include <string>

namespace hvn::test {

enum class GlslStage { Vertex, Fragment };

// Compiles with the reference front end (glslangValidator). Answers "" on success, else its log.
// Skips (answers "skip") when the tool was not found at configure time.
[[nodiscard]] std::string CompileWithGlslang(const std::string& source, GlslStage stage);

// A GL context on Mesa's surfaceless EGL platform (llvmpipe in these tests), current on the
// creating thread while it lives. Test thread only.
class SurfacelessGl {
public:
    enum class Profile { Compatibility, Core };

    // Null when the platform or the requested context is not available.
    [[nodiscard]] static std::unique_ptr<SurfacelessGl> Create(Profile profile, int major, int minor);
    ~SurfacelessGl();

    // "" when the source compiles for the stage, else the driver's log.
    [[nodiscard]] std::string Compile(const std::string& source, GlslStage stage);
    [[nodiscard]] std::string Renderer() const;

    struct State;

private:
    explicit SurfacelessGl(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}
