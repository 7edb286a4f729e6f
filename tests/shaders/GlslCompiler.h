#pragma once

#include <memory>
#include <string>
#include <vector>

namespace hvn::test {

enum class GlslStage { Vertex, Fragment };

// Compiles with the reference front end (glslangValidator). Answers "" on success, else its log.
// Skips (answers "skip") when the tool was not found at configure time.
[[nodiscard]] std::string CompileWithGlslang(const std::string& source, GlslStage stage);
// The same with preprocessing only (-E): every directive must be well formed and balanced.
[[nodiscard]] std::string PreprocessWithGlslang(const std::string& source, GlslStage stage);

// Many separate sources in one run of the tool (starting it costs far more than a source), each
// compiled or preprocessed on its own. "" when all pass, else the log with each failing file
// shown by its name; "skip" as above.
struct GlslSource {
    std::string name;
    std::string text;
    GlslStage stage;
};
enum class GlslangMode { Compile, Preprocess };
[[nodiscard]] std::string RunGlslangOnEach(const std::vector<GlslSource>& sources, GlslangMode mode);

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
    // "" when both stages compile and link into one program, else the first failing log.
    [[nodiscard]] std::string Link(const std::string& vertex, const std::string& fragment);

    // Runs a vertex stage alone over `vertexCount` points and captures one float varying vector of
    // each point by transform feedback. Attributes are float vectors bound by name; one int
    // uniform may be set. Empty on any failure, with the reason in `error`.
    struct Attribute {
        const char* name;
        int components;
        std::vector<float> values;
    };
    [[nodiscard]] std::vector<float> CaptureVarying(const std::string& vertex, const char* varying, int components,
                                                    const std::vector<Attribute>& attributes, int vertexCount,
                                                    const char* intUniform, int intValue, std::string& error);
    [[nodiscard]] std::string Renderer() const;

    struct State;

private:
    explicit SurfacelessGl(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}
