#pragma once

#include "gl/DeviceListener.h"
#include "gl/GpuFence.h"
#include "gl/GpuObject.h"
#include "gl/ShaderStage.h"
#include "gl/UniformBlockKey.h"
#include "gl/UniformCache.h"
#include "gl/UniformKey.h"
#include "gl/VertexAttributeSet.h"
#include "core/SharedPtr.h"
#include "core/String.h"

#include <atomic>
#include <cstdint>
#include <future>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace hvn {

// A linked GL program with its shared compiled stages, the attribute table that fixes attribute
// locations, a location cache by uniform name and the last value sent to every location, so
// that an unchanged uniform costs no GL call.
//
// Creation compiles (or finds) both stages in the process-wide stage caches, links, and keeps the
// program binary when it is smaller than the two texts, so that a device reset can recreate the
// program without compiling. The texts are kept beside a binary: a binary the driver rejects
// after a reset falls back to compiling them. Synchronous creation runs on the calling thread
// (which needs a current context sharing the main context's objects); with `kCreateAsync` on a
// device that allows it, a pool worker compiles and links on its own secondary context, and with
// `kParallelLink` as well the link's completion is polled (`PollLinkCompletion`) and finished by a
// second short job. The state byte and the pending job's future are the only hand-over between
// threads.
//
// Uniform setters run on the recording thread: their GL calls run at once on the main context's
// owner thread and are recorded elsewhere; recorded calls skip a program destroyed or not ready
// by then.
class ShaderProgram : public DeviceListener {
public:
    enum State : uint8_t {
        kEmpty = 0,
        kCreating = 1,
        kLinking = 2,
        kLinkPending = 3,
        kFinishing = 4,
        kFailed = 5,
        kReady = 6,
    };
    // Creation flags. Create on a pool worker.
    static constexpr uint8_t kCreateAsync = 1;
    // With kCreateAsync: do not wait for the link; its completion is polled.
    static constexpr uint8_t kParallelLink = 2;
    // The location map and the uniform cache are guarded by mutexes.
    static constexpr uint8_t kGuardedUniforms = 4;
    // Pool job names.
    static constexpr const char* kCreateJobName = "CreateFromSourceString";
    static constexpr const char* kFinishJobName = "PreRender";

    explicit ShaderProgram(const char* name);
    ~ShaderProgram() override;

    // Takes the attribute table and both texts (copied; an empty fragment text makes a
    // vertex-only program) and starts the creation. The asynchronous flags are dropped when the
    // device cannot create programs asynchronously. Answers the creation's result: whether the
    // program is ready, or for a queued creation whether it was queued.
    [[nodiscard]] bool Init(const char* vertexText, const char* fragmentText, const VertexAttributeDesc* descriptors,
                            int32_t count, uint8_t flags = 0);
    // Starts a creation from the stored texts: at once, or queued on the pool with kCreateAsync.
    [[nodiscard]] bool CreateFromSourceString();
    // Compiles (or finds) both stages, creates, links and finishes the program on the calling
    // thread. With both asynchronous flags on a driver with parallel compile it may leave the
    // program `kLinkPending` and answer true.
    [[nodiscard]] bool CreateNow();
    // Link check, binary capture and fence; `kReady` or `kFailed`.
    [[nodiscard]] bool FinishLink();
    // The link-status query and, on success, the post-link bookkeeping; a failed link frees the
    // program's GL objects (without waiting for a pending job, since a pool job may be the
    // caller).
    [[nodiscard]] bool CheckLinkStatus(const char* vertexText, const char* fragmentText);
    // Recreates the program from its kept binary without compiling; stages not compiled in this
    // context are shared as placeholders. A binary the driver rejects falls back to compiling the
    // kept texts.
    [[nodiscard]] bool CreateFromBinary();
    // The per-use poll of a parallel link: a `kLinkPending` program whose link has completed is
    // handed to a pool worker to finish. Answers whether the program is ready. Recording thread.
    [[nodiscard]] bool PollLinkCompletion();
    // Deletes the GL program and gives the stages back, after waiting for a queued creation;
    // sources, binary and attributes stay, so the program can be created again.
    void Destroy();
    // Waits for a queued creation job, then makes the calling context wait for the link's fence
    // before first use.
    void WaitCompiled();
    // The listener operation of an asynchronously created program: the main context waits on
    // the GPU for the fence of a program made on a worker.
    void OnFrame() override;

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
    // Nine floats, column by column.
    void SetUniformMat3(const UniformKey& key, const float* matrix);
    void SetUniformFloatAt(int32_t location, float value);
    void SetUniformFloat4At(int32_t location, float x, float y, float z, float w);
    void SetUniformMat4ArrayAt(int32_t location, int32_t count, const float* values, bool useCache);
    // Always compared with the cache.
    void SetUniformVec4ArrayAt(int32_t location, int32_t count, const float* values);
    // Gives the named uniform block the index its buffer is bound at with glBindBufferBase. The
    // block index is looked up once per name (a missing block is remembered as -1 and binds
    // nothing); the cache is found by the key's hash and the name is compared on a hit, so two
    // names of one hash keep their own indices. A program with `kGuardedUniforms` serialises its
    // cache. Calling thread, with a context that shares the program.
    void BindUniformBlock(uint32_t binding, const UniformBlockKey& key);
    void BindUniformBlock(uint32_t binding, const UniformKey& key)
    {
        BindUniformBlock(binding, UniformBlockKey {key.name, static_cast<uint32_t>(key.hash)});
    }
    // The cached block index of a name: -1 for a block the program lacks, -2 when not looked up.
    [[nodiscard]] int32_t CachedBlockIndex(const UniformBlockKey& key);

    [[nodiscard]] uint8_t ProgramState() const { return m_state.load(std::memory_order_seq_cst); }
    [[nodiscard]] uint32_t Name() const { return m_glName; }
    [[nodiscard]] uint8_t Flags() const { return m_flags; }
    [[nodiscard]] const String& VertexSource() const { return m_vertexSource; }
    [[nodiscard]] const String& FragmentSource() const { return m_fragmentSource; }
    [[nodiscard]] uint64_t VertexSourceHash() const { return m_vertexSourceHash; }
    [[nodiscard]] uint64_t FragmentSourceHash() const { return m_fragmentSourceHash; }
    // The kept program binary and its GL format (0 = none).
    [[nodiscard]] const std::vector<uint8_t>& Binary() const { return m_binary; }
    [[nodiscard]] uint32_t BinaryFormat() const { return m_binaryFormat; }
    [[nodiscard]] int32_t AttachedShaders() const { return m_attachedShaders; }
    [[nodiscard]] int32_t ActiveUniforms() const { return m_activeUniforms; }
    [[nodiscard]] int32_t ActiveAttributes() const { return m_activeAttributes; }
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
    // Attaches both stages, binds the attribute locations and links.
    void Link();
    void SetState(State state) { m_state.store(state, std::memory_order_seq_cst); }
    // Finds or compiles one stage; false when it is not compiled.
    [[nodiscard]] bool PrepareStage(bool vertex, uint8_t flags);
    // Deletes the GL program and gives the stages back without waiting for anything.
    void ReleaseGlObjects();
    // Queues `job` for this program on the next pool worker in turn and keeps its future.
    void QueueJob(const char* name, bool creation);
    void RunCreationJob();
    // Waits for the compile fence on the calling context and deletes it.
    void ConsumeCompileFence();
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
    // Uniform block indices by 32-bit name hash, -1 for a block the program lacks; names of one
    // hash are told apart by their text. Under the same mutex.
    std::unordered_map<uint32_t, std::vector<NamedLocation>> m_blockIndices;
    std::mutex m_locationsMutex;
    uint32_t m_glName = 0;
    std::vector<uint8_t> m_binary;
    uint32_t m_binaryFormat = 0;
    // Guards the compile fence between the thread that made it and the threads that wait on it.
    std::mutex m_fenceMutex;
    GpuFence m_compileFence;
    // The future of the last job queued for this program.
    std::mutex m_pendingMutex;
    std::shared_future<void> m_pendingCreation;
};

}
