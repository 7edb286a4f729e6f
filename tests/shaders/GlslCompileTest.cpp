/*
 * Checks that the generated shader header and the shadow filtering library compile as GLSL over a
 * range of language versions, once with glslangValidator and once with Mesa's llvmpipe driver. A
 * version number becomes a set of device capabilities, those capabilities drive the generated
 * source text, and the text goes to a compiler that answers with a log. An empty log is a pass,
 * the word "skip" means the validator was not configured, and other text is the failure shown by
 * the test. Shaders are only compiled here, not linked or run, so the values inside them matter
 * only for their types.
 */
#include "GlslCompiler.h"

#include "gl/DeviceCapabilities.h"
#include "shaders/ShaderSourceStream.h"
#include "shaders/ShadowSources.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace hvn {
namespace {

using test::GlslStage;
using test::SurfacelessGl;

// A plausible device for each GLSL version: LOD functions and uniform blocks only where the
// language has them without extensions the header does not enable, gather from GLSL 4.00.
DeviceCapabilities DeviceFor(int major, int minor)
{
    // Capabilities not assigned below keep whatever DeviceCapabilities gives them by default.
    DeviceCapabilities caps;
    caps.shadingLanguageMajor = major;
    caps.shadingLanguageMinor = minor;
    // The minor part is the two-digit GLSL form, so 4 and 50 give 450, and 1 and 30 give 130.
    // Passing 5 instead of 50 would give 405 and pick the wrong features below.
    int version = major * 100 + minor;
    caps.shaderTextureLod = version >= 130;
    caps.uniformBuffers = version >= 140;
    caps.textureGather = version >= 400;
    caps.multisampleTextures = version >= 150;
    // Texture lookups with an offset entered the language in GLSL 1.30, so older versions report a
    // range of zero. ShadowCaps replaces this value to try a smaller range.
    caps.maxProgramTexelOffset = version >= 130 ? 7 : 0;
    caps.depthTextures = true;
    caps.shadowSamplers = true;
    caps.vendor = GpuVendor::NVIDIA;
    return caps;
}

// Uses every name the header defines for the vertex stage.
constexpr const char kVertexBody[] = R"(
attribute vec4 aPosition;
out vec4 vValue;
flat out float vFlat;
UNIFORM_BUFFER_BEGIN(TestBlock)
   uniform highp vec4 uValues[32];
UNIFORM_BUFFER_END
uniform mat4 uMatrix;
uniform int uIndex;
void main()
{
   mediump mat3 rotation = Mat4ToMat3(uMatrix);
   lowp int i = GetConstantIndex4(1) + GetConstantIndex32(uIndex);
   vec4 v = GetVec4ArrayElementByNonConst4(i, uValues) + GetVec4ArrayElementByNonConstHighP4(i, uValues)
          + GetVec4ArrayElementByNonConst32(i, uValues) + GetVec4ArrayElementByNonConstHighP32(i, uValues);
   float f = GetVec4ElementByNonConst(i, v) + GetVec4ElementByNonConstHighP(i, v);
   if (isNaN(f))
      f = float(GRAPHICS_QUALITY_LOW + GRAPHICS_QUALITY_MEDIUM + GRAPHICS_QUALITY_HIGH + GRAPHICS_QUALITY_ULTRA);
   vValue = vec4(rotation * aPosition.xyz, f);
   vFlat = f;
   gl_Position = aPosition;
}
)";

// Uses every name the header defines for the fragment stage.
constexpr const char kFragmentBody[] = R"(
in vec4 vValue;
flat in float vFlat;
uniform sampler2DShadow uShadowMap;
uniform sampler2D uTexture;
uniform samplerCube uCube;
UNIFORM_BUFFER_BEGIN(TestBlock)
   uniform highp vec4 uValues[32];
UNIFORM_BUFFER_END
uniform mat4 uMatrix;
void main()
{
#if defined(SHADER_TYPE_PIXEL) && defined(OGL_BACKEND)
   float s = shadow2DCompat(uShadowMap, vValue.xyz) + shadow2DLodCompat(uShadowMap, vValue.xyz, 0.0);
#endif
   vec4 t = texture2DLodCompat(uTexture, vValue.xy, 0.0) + textureCubeLodCompat(uCube, vValue.xyz, 0.0)
          + textureGatherCompat(uTexture, vValue.xy, vec2(0.5)) + texture2D(uTexture, vValue.xy) + textureCube(uCube, vValue.xyz);
#ifdef KILN_TEST_NO_FINE_DERIVATIVES
   float d = dFdx(vValue.x);
#else
   float d = dFdxFine(vValue.x) + dFdyFine(vValue.y) + fwidthFine(vValue.z);
#endif
   int i = GetConstantIndex4(2);
   vec4 u = GetVec4ArrayElementByNonConst32(i, uValues) + GetVec4ArrayElementByNonConstHighP32(i, uValues);
   mat3 m = Mat4ToMat3(uMatrix);
   float f = GetVec4ElementByNonConst(i, u) + GetVec4ElementByNonConstHighP(i, u) + vFlat;
   if (isNaN(f))
      f = 0.0;
   gl_FragColor = t + vec4(m * u.xyz, s + d + f);
}
)";

std::string HeaderPlus(ShaderStageType stage, const DeviceCapabilities& caps, const char* body, bool fineDerivatives = true)
{
    // The stream is built from the stage and the capabilities, so the same body can be compiled
    // behind a different header for each device. The define has to go in before the body, because
    // the body tests it with #ifdef. It also starts with a newline, since a preprocessor directive
    // must begin its own line.
    ShaderSourceStream stream(stage, caps);
    if (!fineDerivatives)
        stream << "\n#define KILN_TEST_NO_FINE_DERIVATIVES\n";
    stream << body;
    return stream.str();
}

// A GLSL version split as DeviceFor expects it: {3, 30} is GLSL 3.30.
struct Version {
    int major;
    int minor;
};

// GLSL numbering jumps from 1.50 to 3.30, where it starts to match the OpenGL version.
constexpr Version kGlslangVersions[] = {{1, 10}, {1, 20}, {1, 30}, {1, 40}, {1, 50}, {3, 30},
                                        {4, 0},  {4, 10}, {4, 20}, {4, 30}, {4, 40}, {4, 50}, {4, 60}};

// Compiles both stage bodies behind the header for each listed version, so a name that is missing
// or badly typed on one version shows up under that version's trace.
TEST(GlslCompile, HeaderAndEveryNameItDefinesCompileWithGlslang)
{
    for (const Version& v : kGlslangVersions) {
        SCOPED_TRACE(v.major * 100 + v.minor);
        DeviceCapabilities caps = DeviceFor(v.major, v.minor);
        std::string vertex = CompileWithGlslang(HeaderPlus(ShaderStageType::Vertex, caps, kVertexBody), GlslStage::Vertex);
        // The first compile also tells whether the tool is there at all. GTEST_SKIP returns from
        // the test, so the remaining versions are not tried.
        if (vertex == "skip")
            GTEST_SKIP() << "glslangValidator not found at configure time";
        EXPECT_EQ(vertex, "");
        // glslang defines GL_ARB_derivative_control for every version but declares its functions
        // only from GLSL 4.00, so below that the fine derivatives are left to the driver test.
        bool fine = v.major >= 4;
        EXPECT_EQ(CompileWithGlslang(HeaderPlus(ShaderStageType::Fragment, caps, kFragmentBody, fine), GlslStage::Fragment), "");
    }
}

// The shadow library as a model generator places it: header, unpacking helper, the sunlight
// uniforms (which pick the sampler type), the filtering library, a main that calls every filter.
std::string ShadowHarness(const DeviceCapabilities& caps)
{
    // The pieces go in by dependency: GLSL needs macros, functions and uniforms declared before
    // their use, so main has to come last.
    ShaderSourceStream stream(ShaderStageType::Fragment, caps);
    // The weights are 1, 1/255, 1/255² and 1/255³, so each channel refines the one before it. For
    // example (0.5, 1, 0, 0) unpacks to 0.5 + 0.00392, about 0.50392.
    stream << "\n#define SAMPLER_2D_AUTO_MULTISAMPLE sampler2D\n"
              "float UnpackRGBAToFloat(vec4 value) { return dot(value, vec4(1.0, 1.0 / 255.0, 1.0 / 65025.0, 1.0 / 16581375.0)); }\n";
    stream << MakeSunlightShadowUniforms(caps) << MakePointLightShadowUniforms(caps);
    stream << MakeShadowMapFilteringLibrary(caps) << MakeShadowCascadeIndexFunctions();
    // Summing all the results into one float makes the compiler resolve each overload and check
    // its return type. A filter added to the library is covered only once it is called here too.
    stream << "\nin vec4 vCoords;\nvoid main()\n{\n"
              "   vec2 texel = vec2(1.0 / 1024.0);\n   vec4 extents = vec4(0.0, 0.0, 1.0, 1.0);\n"
              "   float s = ShadowDepthMapFilter1x1(uSunlightShadowMap, vCoords)\n"
              "      + ShadowDepthMapFilter2x2Box(uSunlightShadowMap, vCoords, texel, extents)\n"
              "      + ShadowDepthMapFilter4x4BoxApprox(uSunlightShadowMap, vCoords, texel, extents)\n"
              "      + ShadowDepthMapFilter4x4Box(uSunlightShadowMap, vCoords, texel, extents)\n"
              "      + ShadowDepthMapFilter8x8Box(uSunlightShadowMap, vCoords, texel, extents)\n"
              "      + ShadowDepthMapDiskFilter(uSunlightShadowMap, vCoords, texel, extents)\n"
              "      + ShadowDepthMapFilterExp(uSunlightShadowMap, vCoords, texel)\n"
              "      + ShadowTranslucencyMapFilter2x2Box(uSunlightShadowTranslucencyMap, vCoords.xy, texel)\n"
              "      + ShadowTranslucencyMapFilter4x4BoxApprox(uSunlightShadowTranslucencyMap, vCoords.xy, texel, extents)\n"
              "      + ShadowTranslucencyMapFilter4x4Box(uSunlightShadowTranslucencyMap, vCoords.xy, texel, extents)\n"
              "      + float(UnpackShadowCascadeIndex(vCoords.w))\n"
              "      + GetCascadeArrayElementByNonConst(GetConstantCascadeIndex(1), uCascadeMinAtlasExtents).x\n"
              "      + uObjectShadowAtten + uPointLightSMConsts[0].FilterBiasParams.x;\n"
              "   gl_FragColor = vec4(s) + texture2D(uSunlightShadowCascadeSelection, vCoords.xy);\n}\n";
    return stream.str();
}

// One row of the shadow test matrix: a GLSL version plus the capabilities that ShadowCaps sets
// over the defaults of DeviceFor.
struct ShadowDevice {
    const char* name;
    Version version;
    // Sets depth textures and shadow samplers together; false stands for the packed depth rows.
    bool pcf;
    int texelOffset;
    GpuVendor vendor;
};

// clang-format off
constexpr ShadowDevice kShadowDevices[] = {
    {"330 PCF offsets",     {3, 30}, true,  7, GpuVendor::NVIDIA},
    {"330 PCF AMD",         {3, 30}, true,  7, GpuVendor::AMD},
    {"330 packed depth",    {3, 30}, false, 7, GpuVendor::Intel},
    {"450 PCF, offset 1",   {4, 50}, true,  1, GpuVendor::Intel},
    {"450 packed, offset 1",{4, 50}, false, 1, GpuVendor::Intel},
};
// clang-format on

DeviceCapabilities ShadowCaps(const ShadowDevice& d)
{
    // Starts from the defaults for the version, then overwrites four fields. The order matters,
    // since DeviceFor fills in those same fields. The row "450 PCF, offset 1" ends up with an
    // offset range of 1 instead of 7.
    DeviceCapabilities caps = DeviceFor(d.version.major, d.version.minor);
    caps.depthTextures = d.pcf;
    caps.shadowSamplers = d.pcf;
    caps.maxProgramTexelOffset = d.texelOffset;
    caps.vendor = d.vendor;
    return caps;
}

// Compiles the full shadow harness for each row of the device table, with the row's name in the
// trace to identify the failing combination.
TEST(GlslCompile, ShadowLibraryCompilesWithGlslang)
{
    for (const ShadowDevice& d : kShadowDevices) {
        SCOPED_TRACE(d.name);
        std::string log = CompileWithGlslang(ShadowHarness(ShadowCaps(d)), GlslStage::Fragment);
        if (log == "skip")
            GTEST_SKIP() << "glslangValidator not found at configure time";
        EXPECT_EQ(log, "");
    }
}

// The GLSL version to generate for, paired with the kind of context that compiles it.
struct LlvmpipeCase {
    Version version;
    SurfacelessGl::Profile profile;
};

// Repeats the header and shadow checks on a real driver, which may accept or reject things
// differently from glslang.
TEST(GlslCompile, HeaderAndShadowLibraryCompileOnLlvmpipe)
{
    // Mesa reads these variables while it loads its driver, so they must be set before the first
    // context is created. The last argument overwrites values already in the environment.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    const LlvmpipeCase cases[] = {
        {{1, 10}, SurfacelessGl::Profile::Compatibility}, {{1, 20}, SurfacelessGl::Profile::Compatibility},
        {{1, 30}, SurfacelessGl::Profile::Compatibility}, {{1, 50}, SurfacelessGl::Profile::Compatibility},
        {{3, 30}, SurfacelessGl::Profile::Compatibility}, {{3, 30}, SurfacelessGl::Profile::Core},
        {{4, 50}, SurfacelessGl::Profile::Core},
    };
    for (const LlvmpipeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.version.major * 100 + c.version.minor) +
                     (c.profile == SurfacelessGl::Profile::Core ? " core" : " compatibility"));
        // A core context is requested at the version that matches the shader: GLSL 4.50 gives
        // major 4 and minor 50 / 10 = 5. Compatibility cases ask for 3.0, and the driver may
        // return a later version that is compatible with it.
        int major = c.profile == SurfacelessGl::Profile::Core ? c.version.major : 3;
        int minor = c.profile == SurfacelessGl::Profile::Core ? c.version.minor / 10 : 0;
        std::unique_ptr<SurfacelessGl> gl = SurfacelessGl::Create(c.profile, major, minor);
        // A fatal assertion, because the lines below dereference the pointer.
        ASSERT_NE(gl, nullptr) << "no surfaceless EGL context";
        // Confirms that the environment settings took effect and the software renderer was picked,
        // not a hardware driver.
        EXPECT_NE(gl->Renderer().find("llvmpipe"), std::string::npos) << gl->Renderer();
        DeviceCapabilities caps = DeviceFor(c.version.major, c.version.minor);
        EXPECT_EQ(gl->Compile(HeaderPlus(ShaderStageType::Vertex, caps, kVertexBody), GlslStage::Vertex), "");
        // Fine derivatives stay on by the default argument, including for the versions below 4.00
        // where the glslang test turns them off.
        EXPECT_EQ(gl->Compile(HeaderPlus(ShaderStageType::Fragment, caps, kFragmentBody), GlslStage::Fragment), "");
        if (c.version.major >= 3) {
            for (const ShadowDevice& d : kShadowDevices) {
                // Rows run only on a case with the same major version: the 3.30 cases take the
                // three 330 rows, in both profiles, and the 4.50 case takes the two 450 rows.
                if (d.version.major != c.version.major)
                    continue;
                SCOPED_TRACE(d.name);
                EXPECT_EQ(gl->Compile(ShadowHarness(ShadowCaps(d)), GlslStage::Fragment), "");
            }
        }
    }
}

}
}
