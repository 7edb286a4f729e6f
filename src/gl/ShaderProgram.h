#pragma once

#include "gl/DeviceListener.h"
#include "gl/GpuFence.h"
#include "gl/GpuObject.h"
#include "gl/ShaderStage.h"
#include "gl/UniformCache.h"
#include "gl/UniformKey.h"
#include "gl/VertexAttributeSet.h"
#include "core/SharedPtr.h"
#include "core/String.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace hvn {

// A linked GL program with its shared compiled stages, the attribute table that fixes attribute
// locations, a location cache by uniform name and the last value sent to every location, so
// that an unchanged uniform costs no GL call. Created and linked on the calling thread (which
// needs a current context sharing the main context's objects). Uniform setters run on the
// recording thread: their GL calls run at once on the main context's owner thread and are
// recorded elsewhere; recorded calls skip a program destroyed or not ready by then.
class ShaderProgram : public DeviceListener {
public:
    enum State : uint8_t { kEmpty = 0, kCreating = 1, kLinking = 2, kLinkPending = 3, kFailed = 5, kReady = 6 };
    // Flag bit: the location map and the uniform cache are guarded by mutexes.
    static constexpr uint8_t kThreadSafe = 4;

    explicit ShaderProgram(const char* name);
    ~ShaderProgram() override;

    // Takes the attribute table and both texts, then compiles and links on the calling thread.
    // Answers whether the program is ready.
    [[nodiscard]] bool Init(const char* vertexText, const char* fragmentText, const VertexAttributeDesc* descriptors,
                            int32_t count, uint8_t flags = 0);
    // Compiles (or finds) both stages, creates and links the program and checks the link.
    [[nodiscard]] bool CreateFromSourceString();
    // Deletes the GL program and gives the stages back; sources and attributes stay, so the
    // program can be created again.
    void Destroy();
    // Makes the calling context wait for the link's fence before first use.
    void WaitCompiled();

    // The location of a uniform, looked up in GL once per name; -1 when the program lacks it.
    [[nodiscard]] int32_t GetUniformLocation(const UniformKey& key);

    void SetUniformFloat(const UniformKey& key, float value);
    void SetUniformVec2(const UniformKey& key, float x, float y);
    void SetUniformVec3(const UniformKey& key, const float* values);
    void SetUniformVec4(const UniformKey& key, const float* values);
    void SetUniformFloat4(const UniformKey& key, float x, float y, float z, float w);
    void SetUniformInt(const UniformKey& key, int32_t value);
    // With `useCache` false the values are always sent.
    void SetUniformVec4Array(const UniformKey& key, int32_t count, const float* values, bool useCache);
    void SetUniformFloatArray(const UniformKey& key, int32_t count, const float* values);
    void SetUniformMat4ByName(const UniformKey& key, const float* matrix, bool useCache);
    void SetUniformFloatAt(int32_t location, float value);
    void SetUniformFloat4At(int32_t location, float x, float y, float z, float w);
    void SetUniformMat4ArrayAt(int32_t location, int32_t count, const float* values, bool useCache);
    // Always compared with the cache.
    void SetUniformVec4ArrayAt(int32_t location, int32_t count, const float* values);
    // Gives the named uniform block the index its buffer is bound at with glBindBufferBase. The
    // block index is looked up once (a missing block is remembered and binds nothing). Calling
    // thread, with a context that shares the program.
    void BindUniformBlock(uint32_t binding, const UniformKey& key);

    [[nodiscard]] uint8_t ProgramState() const { return m_state.load(std::memory_order_seq_cst); }
    [[nodiscard]] uint32_t Name() const { return m_glName; }
    [[nodiscard]] const String& DebugName() const { return m_name; }
    [[nodiscard]] const VertexAttributeSet& Attributes() const { return m_attributes; }
    [[nodiscard]] const SharedPtr<ShaderStage>& VertexStage() const { return m_vertexStage; }
    [[nodiscard]] const SharedPtr<ShaderStage>& FragmentStage() const { return m_fragmentStage; }
    [[nodiscard]] UniformCache& Uniforms() { return m_uniformCache; }
    [[nodiscard]] float LastUsed() const { return m_lastUsed; }
    void SetLastUsed(float seconds) { m_lastUsed = seconds; }
    // Texture units last given to sampler uniforms, kept by the draw-state code.
    std::unordered_map<int32_t, int32_t>& SamplerUnits() { return m_samplerUnits; }

private:
    void Link();
    [[nodiscard]] bool FinishLink();
    // Compares `count` words with the cache and stores them; true when they differ.
    [[nodiscard]] bool CacheValue(int32_t location, int32_t count, const void* data);
    template <typename Operation>
    void SubmitUniform(Operation&& operation);
    void SubmitArray(int32_t location, int32_t count, const float* values, int32_t wordsPerElement, uint32_t kind);

    struct NamedLocation {
        String name;
        int32_t location;
    };

    GpuObject m_id;
    VertexAttributeSet m_attributes;
    String m_vertexSource;
    uint64_t m_vertexSourceHash = 0;
    SharedPtr<ShaderStage> m_vertexStage;
    String m_fragmentSource;
    uint64_t m_fragmentSourceHash = 0;
    SharedPtr<ShaderStage> m_fragmentStage;
    int32_t m_attachedShaders = 0;
    int32_t m_activeUniforms = 0;
    int32_t m_activeAttributes = 0;
    float m_lastUsed = 0.0f;
    String m_name;
    uint8_t m_flags = 0;
    std::atomic<uint8_t> m_state {kEmpty};
    UniformCache m_uniformCache;
    std::unordered_map<int32_t, int32_t> m_samplerUnits;
    // By name hash; names of one hash are told apart by their text.
    std::unordered_map<uint64_t, std::vector<NamedLocation>> m_locations;
    // Uniform block indices by name, -1 for a block the program lacks; under the same mutex.
    std::vector<NamedLocation> m_blockIndices;
    std::mutex m_locationsMutex;
    uint32_t m_glName = 0;
    GpuFence m_compileFence;
};

}
