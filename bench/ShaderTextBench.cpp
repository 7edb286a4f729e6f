// Shader text: cold expansion of the whole GLSL library against zlib's uncompress of the same
// bodies, warm expansion against an array read, and one header against writing the same text
// into a plain std::ostringstream.
#include "BenchRatio.h"

#include "core/Base64.h"
#include "gl/DeviceCapabilities.h"
#include "shaders/ShaderFileTable.h"
#include "shaders/ShaderIncludeResolver.h"
#include "gl/ShaderLanguage.h"
#include "shaders/ShaderSourceStream.h"

#include <cstring>
#include <sstream>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

using namespace hvn;

// The resolver is built anew inside the timed loop, so no round can reuse text that an earlier
// round expanded. Its construction is therefore part of the figure.
void ColdExpansion(benchmark::State& state)
{
    for (auto _ : state) {
        ShaderIncludeResolver resolver(EmbeddedShaderFiles());
        size_t total = 0;
        for (size_t i = 0; i < resolver.FileCount(); ++i)
            total += std::strlen(resolver.Expand(i));
        benchmark::DoNotOptimize(total);
    }
}

// Each body is Base64 text, so the reference times the decoding as well as the inflation.
void ColdExpansionReference(benchmark::State& state)
{
    ShaderFileTable table = EmbeddedShaderFiles();
    std::vector<uint8_t> compressed;
    // One output buffer serves all bodies and is allocated before timing starts. A body has to
    // inflate to at most 1,048,576 bytes to fit.
    std::vector<uint8_t> text(1 << 20);
    for (auto _ : state) {
        size_t total = 0;
        for (size_t i = 0; i < table.count; ++i) {
            size_t length = std::strlen(table.entries[i].body);
            // Four Base64 characters carry three bytes, so 8 characters need room for 6. Padding
            // can make the real count smaller, which is why the decoder's own count goes to
            // uncompress.
            compressed.assign(3 * length / 4, 0);
            size_t n = Base64Codec::Instance().Decode(table.entries[i].body, length, compressed.data(), compressed.size());
            // uncompress reads this as the buffer's capacity and overwrites it with the inflated
            // length, so it has to be set again for each body.
            uLongf size = uLongf(text.size());
            uncompress(text.data(), &size, compressed.data(), uLong(n));
            total += size;
        }
        benchmark::DoNotOptimize(total);
    }
}

void WarmExpand(benchmark::State& state)
{
    ShaderIncludeResolver& resolver = ShaderIncludeResolver::Instance();
    // Every file is expanded once before timing, so the loop does not pay for first expansions.
    for (size_t i = 0; i < resolver.FileCount(); ++i)
        (void)resolver.Expand(i);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(resolver.Expand(i));
        // After 58 the index jumps to 61, and after the last file it wraps to 0.
        i = i + 1 == 59 ? 61 : (i + 1) % kShaderFileCount; // 59 and 60 are empty and rebuilt each time
    }
}

void WarmExpandReference(benchmark::State& state)
{
    std::vector<const char*> texts(kShaderFileCount);
    for (size_t i = 0; i < kShaderFileCount; ++i)
        texts[i] = ShaderIncludeResolver::Instance().Expand(i);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(texts[i]);
        // The step matches WarmExpand's, so both sides visit the same indices and pay the same
        // index arithmetic.
        i = i + 1 == 59 ? 61 : (i + 1) % kShaderFileCount;
    }
}

DeviceCapabilities Device()
{
    DeviceCapabilities caps;
    caps.shadingLanguageMajor = 4;
    caps.shadingLanguageMinor = 50;
    caps.shaderTextureLod = true;
    caps.textureGather = true;
    caps.uniformBuffers = true;
    caps.maxProgramTexelOffset = 7;
    return caps;
}

void Header(benchmark::State& state)
{
    DeviceCapabilities caps = Device();
    for (auto _ : state) {
        // Nothing is written after construction, so str() returns just what the constructor
        // produced.
        ShaderSourceStream stream(ShaderStageType::Fragment, caps);
        benchmark::DoNotOptimize(stream.str());
    }
}

void HeaderReference(benchmark::State& state)
{
    // The header is composed once, outside the loop, which leaves only the copying into and out of
    // the stream to be timed.
    std::string text = MakeGlslHeader(ShaderStageType::Fragment, ShaderLanguage::From(Device()));
    for (auto _ : state) {
        std::ostringstream stream;
        stream << text;
        benchmark::DoNotOptimize(stream.str());
    }
}

}

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("ShaderColdExpansion", ColdExpansion, ColdExpansionReference);
    hvn::bench::RegisterPair("ShaderWarmExpand", WarmExpand, WarmExpandReference);
    hvn::bench::RegisterPair("ShaderHeader", Header, HeaderReference);
    return hvn::bench::RunPairs(argc, argv);
}
