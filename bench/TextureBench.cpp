// Texture uploads and render-target acquisition: UploadRegion issued at once beside a raw
// glTexSubImage2D of the same pixels; an upload recorded on the main thread (the copy of the
// pixels plus the record) beside the same upload issued at once; a staged upload (the copy into a
// mapped pixel-unpack buffer) beside a recorded one; and Acquire from a set of 128 entries beside
// a plain scan of 128 descriptors.
#include "BenchRatio.h"

#include "gl/GpuTexture.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/RenderTargetSet.h"
#include "gl/StagedTexture2D.h"
#include "gl/TextureFormat.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace hvn;

constexpr uint32_t kSide = 256;
constexpr uint32_t kEntries = 128;

RenderContextDesc PbufferDesc(bool deferred, bool offscreen)
{
    RenderContextDesc desc;
    desc.width = 64;
    desc.height = 64;
    desc.deferred = deferred;
    desc.offscreen = offscreen;
    return desc;
}

TextureDesc Rgba(uint32_t width, uint32_t height)
{
    TextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.format = TextureFormatId::kRgba8;
    desc.mipLevels = 1;
    return desc;
}

// A direct main context for the duration of one benchmark.
struct DirectMain {
    DirectMain()
    {
        RenderDevice& device = RenderDevice::CreateSingleton();
        std::string failure;
        auto context = RenderContext::Create(PbufferDesc(false, false), failure);
        if (context)
            device.SetMainContext(std::move(context));
    }
    ~DirectMain() { RenderDevice::DestroySingleton(); }
    [[nodiscard]] bool Ok() const { return RenderDevice::Get() && RenderDevice::Get()->MainContext(); }
};

void UploadRegionDirect(benchmark::State& state)
{
    DirectMain main;
    if (!main.Ok()) {
        state.SkipWithError("no context");
        return;
    }
    std::vector<uint8_t> pixels(kSide * kSide * 4, 0x5A);
    Texture2D texture;
    if (!texture.CreateStorage(Rgba(kSide, kSide))) {
        state.SkipWithError("no texture");
        return;
    }
    for (auto _ : state)
        texture.UploadRegion(0, 0, 0, kSide, kSide, TextureFormatId::kRgba8, pixels.data());
    glFinish();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}

void UploadRawReference(benchmark::State& state)
{
    DirectMain main;
    if (!main.Ok()) {
        state.SkipWithError("no context");
        return;
    }
    std::vector<uint8_t> pixels(kSide * kSide * 4, 0x5A);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, kSide, kSide);
    for (auto _ : state)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glFinish();
    glDeleteTextures(1, &name);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}

// Main-thread time of an upload recorded for the render thread (the copy of the pixels and the
// record); the frames around every 16 uploads are not timed.
void UploadRegionRecorded(benchmark::State& state)
{
    RenderDevice& device = RenderDevice::CreateSingleton();
    std::string failure;
    auto context = RenderContext::Create(PbufferDesc(true, false), failure);
    if (!context) {
        state.SkipWithError(failure.c_str());
        RenderDevice::DestroySingleton();
        return;
    }
    device.SetMainContext(std::move(context));
    auto secondary = RenderContext::Create(PbufferDesc(false, true), failure);
    RenderContext* main = device.MainContext();
    std::vector<uint8_t> pixels(kSide * kSide * 4, 0x5A);
    auto texture = std::make_unique<Texture2D>();
    (void)main->RunAndWait([&](RenderContext&) { (void)texture->CreateStorage(Rgba(kSide, kSide)); }, true);
    int64_t uploads = 0;
    bool open = main->BeginFrame();
    for (auto _ : state) {
        texture->UploadRegion(0, 0, 0, kSide, kSide, TextureFormatId::kRgba8, pixels.data());
        if (++uploads % 16 == 0) {
            state.PauseTiming();
            main->EndFrame({});
            main->FlushFrames();
            open = main->BeginFrame();
            state.ResumeTiming();
        }
    }
    if (open)
        main->EndFrame({});
    main->FlushFrames();
    (void)main->RunAndWait([&](RenderContext&) { texture.reset(); }, false);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
    secondary.reset();
    RenderDevice::DestroySingleton();
}

// Main-thread time of a staged upload: the pixels are copied into the frame's mapped staging
// buffer. The frame calls that unmap, fence and apply the nodes and age the buffer pools (every
// four uploads) are not timed.
void UploadRegionStaged(benchmark::State& state)
{
    DirectMain main;
    if (!main.Ok() || !StagedTexture2D::StagingAvailable()) {
        state.SkipWithError("no context with pixel-unpack buffers and sync objects");
        return;
    }
    std::vector<uint8_t> pixels(kSide * kSide * 4, 0x5A);
    {
        StagedTexture2D texture;
        if (!texture.CreateStorage(Rgba(kSide, kSide))) {
            state.SkipWithError("no texture storage");
            return;
        }
        int64_t uploads = 0;
        for (auto _ : state) {
            texture.UploadRegion(0, 0, 0, kSide, kSide, TextureFormatId::kRgba8, pixels.data());
            if (++uploads % 4 == 0) {
                state.PauseTiming();
                glFinish();
                texture.OnFrame();
                // The device's per-frame upkeep ages the buffer pools, so nodes reuse buffers.
                RenderDevice::Get()->NotifyListeners();
                state.ResumeTiming();
            }
        }
        texture.ReleaseGLObjects();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}

void AcquireFromFullSet(benchmark::State& state)
{
    DirectMain main;
    if (!main.Ok()) {
        state.SkipWithError("no context");
        return;
    }
    RenderTargetSet set("GlobalRTManager");
    for (uint32_t i = 0; i < kEntries; ++i) {
        RenderTargetPtr target = set.Acquire("Warm", GL_TEXTURE_2D, Rgba(4 + i, 4), 1, TextureDesc());
        set.Release(target);
    }
    // The last entry: every acquire compares all 128 descriptions.
    TextureDesc wanted = Rgba(4 + kEntries - 1, 4);
    for (auto _ : state) {
        RenderTargetPtr target = set.Acquire("Pass", GL_TEXTURE_2D, wanted, 1, TextureDesc());
        benchmark::DoNotOptimize(target.Get());
        set.Release(target);
    }
}

// The same scan over a plain vector of descriptions.
void DescriptorScanReference(benchmark::State& state)
{
    std::vector<TextureDesc> descs;
    for (uint32_t i = 0; i < kEntries; ++i) {
        descs.push_back(Rgba(4 + i, 4));
        descs.back().renderTarget = true;
    }
    TextureDesc wanted = Rgba(4 + kEntries - 1, 4);
    for (auto _ : state) {
        TextureDesc request = wanted;
        request.renderTarget = true;
        size_t found = descs.size();
        for (size_t i = 0; i < descs.size(); ++i) {
            if (descs[i] == request) {
                found = i;
                break;
            }
        }
        benchmark::DoNotOptimize(found);
    }
}

}

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("UploadRegion 256x256", UploadRegionDirect, UploadRawReference);
    hvn::bench::RegisterPair("recorded vs direct upload", UploadRegionRecorded, UploadRegionDirect);
    hvn::bench::RegisterPair("staged vs recorded upload", UploadRegionStaged, UploadRegionRecorded);
    hvn::bench::RegisterPair("Acquire of 128 entries", AcquireFromFullSet, DescriptorScanReference);
    return hvn::bench::RunPairs(argc, argv);
}
