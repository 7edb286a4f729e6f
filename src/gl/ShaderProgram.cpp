/*
 * Turns uniform values set by name or location into GL calls and drops those that would change
 * nothing. A setter finds the location, compares the value with the uniform cache, and then hands
 * a closure to the main context, which runs it at once or later. The cache therefore holds what
 * was last set, which can be ahead of what GL has received. Uniform block bindings take another
 * path and go straight to GL on the calling thread. A successful link empties the caches, since
 * locations and values belong to one linked program.
 */
#include "gl/ShaderProgram.h"

#include "gl/GlFunctions.h"
#include "gl/GlSubmit.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "core/ReportHook.h"

#include <GL/glew.h>

#include <algorithm>
#include <array>

#include <cstring>
#include <string>

namespace hvn {

namespace {

// The kinds of recorded array calls.
enum ArrayKind : uint32_t { kFloatArray, kVec4Array, kMat4Array };

}

ShaderProgram::ShaderProgram(const char* name)
    : m_name(name ? name : "")
{
    (void)StampContextGeneration(m_id.generation);
    // Creation checks this before it tells a deferred main context to forget an earlier
    // destruction of this object.
    m_id.tracked = true;
    (void)StampContextGeneration(m_compileFence.generation);
}

ShaderProgram::~ShaderProgram()
{
    // This comes first because it waits for a queued job, which holds a bare pointer to this
    // program. A fence still left afterwards is deleted only where sync objects exist and this
    // thread has a context.
    Destroy();
    RenderDevice* device = RenderDevice::Get();
    if (device && device->Caps().syncObjects && RenderDevice::CurrentThreadContext())
        m_compileFence.Delete();
}

int32_t ShaderProgram::GetUniformLocation(const UniformKey& key)
{
    std::unique_lock<std::mutex> lock;
    // Without the flag the lock stays empty. With it, the mutex is held through the GL query, so
    // two threads asking for a new name cannot both add it.
    if ((m_flags & kGuardedUniforms) != 0)
        lock = std::unique_lock(m_locationsMutex);
    std::vector<NamedLocation>& named = m_locations[key.hash];
    for (const NamedLocation& entry : named) {
        if (entry.name == key.name)
            return entry.location;
    }
    int32_t location = -1;
    if (m_glName != 0) {
        if (RenderContext* context = RenderDevice::CurrentThreadContext())
            context->UseProgram(this);
        location = CallingThreadGl().GetUniformLocation(m_glName, key.name);
    }
    // A -1 is remembered as well, even for a name asked for while there is no GL program; the
    // clearing after a successful link lets it be looked up again.
    named.push_back(NamedLocation {String(key.name), location});
    return location;
}

void ShaderProgram::BindUniformBlock(uint32_t binding, const UniformBlockKey& key)
{
    if (key.name == nullptr)
        return;
    int32_t index = -1;
    {
        std::unique_lock<std::mutex> lock;
        if ((m_flags & kGuardedUniforms) != 0)
            lock = std::unique_lock(m_locationsMutex);
        // Leaves before anything is cached, so the name is still looked up once a program exists.
        if (m_glName == 0)
            return;
        std::vector<NamedLocation>& entries = m_blockIndices[key.hash];
        auto found = std::find_if(entries.begin(), entries.end(),
                                  [&key](const NamedLocation& entry) { return entry.name == key.name; });
        if (found != entries.end()) {
            index = found->location;
        } else {
            uint32_t queried = CallingThreadGl().GetUniformBlockIndex(m_glName, key.name);
            index = queried == GL_INVALID_INDEX ? -1 : int32_t(queried);
            entries.push_back(NamedLocation {String(key.name), index});
        }
    }
    // The binding is stored in the program object, so the program need not be in use. It is sent
    // at each call, changed or not.
    if (index >= 0)
        CallingThreadGl().UniformBlockBinding(m_glName, uint32_t(index), binding);
}

int32_t ShaderProgram::CachedBlockIndex(const UniformBlockKey& key)
{
    std::unique_lock<std::mutex> lock;
    if ((m_flags & kGuardedUniforms) != 0)
        lock = std::unique_lock(m_locationsMutex);
    // Uses find so that asking about an unknown hash adds no empty bucket.
    auto bucket = m_blockIndices.find(key.hash);
    if (bucket == m_blockIndices.end() || key.name == nullptr)
        return -2;
    for (const NamedLocation& entry : bucket->second) {
        if (entry.name == key.name)
            return entry.location;
    }
    return -2;
}

bool ShaderProgram::CacheValue(int32_t location, int32_t count, const void* data)
{
    return m_uniformCache.Set(location, count, data);
}

template <typename Operation>
void ShaderProgram::SubmitUniform(Operation&& operation)
{
    ShaderProgram* program = this;
    SubmitToMainContext([program, operation](RenderContext& context) {
        // The closure may run after the program is gone, so liveness is tested by address before
        // the state is read through the pointer. UseProgram must precede the operation because
        // glUniform calls act on the program in use.
        if (!context.IsObjectLive(program) || program->ProgramState() != kReady)
            return;
        context.UseProgram(program);
        operation(context.Gl());
    });
}

void ShaderProgram::SubmitArray(int32_t location, int32_t count, const float* values, int32_t wordsPerElement,
                                uint32_t kind)
{
    size_t bytes = size_t(count) * size_t(wordsPerElement) * 4;
    // If the call runs at once, the caller's buffer is still intact and is passed on uncopied.
    const float* pointer = values;
    std::vector<float> owned;
    RenderContext* main = RenderDevice::CurrentMainContext();
    if (main && !main->RunsImmediately()) {
        // The caller may overwrite its buffer before the frame runs.
        FrameAllocation block = main->AllocFrameBlock(bytes);
        // Without a frame block the values travel in a vector inside the closure. The null pointer
        // marks that case, and the address is taken only when the closure runs, because copying
        // the closure moves the data elsewhere. Two matrices make 2 * 16 * 4 = 128 bytes, or 32
        // floats.
        if (block.block) {
            std::memcpy(block.block, values, bytes);
            pointer = static_cast<const float*>(block.block);
        } else {
            owned.assign(values, values + bytes / 4);
            pointer = nullptr;
        }
    }
    SubmitUniform([location, count, kind, pointer, owned = std::move(owned)](const GlFunctions& gl) {
        const float* data = pointer ? pointer : owned.data();
        if (kind == kFloatArray)
            gl.Uniform1fv(location, count, data);
        else if (kind == kVec4Array)
            gl.Uniform4fv(location, count, data);
        else
            gl.UniformMatrix4fv(location, count, 0, data);
    });
}

void ShaderProgram::SetUniformFloat(const UniformKey& key, float value)
{
    SetUniformFloatAt(GetUniformLocation(key), value);
}

void ShaderProgram::SetUniformFloatAt(int32_t location, float value)
{
    // The order matters: CacheValue also stores the value, so a missing uniform must be turned
    // away before it.
    if (location < 0 || !CacheValue(location, 1, &value))
        return;
    SubmitUniform([location, value](const GlFunctions& gl) { gl.Uniform1f(location, value); });
}

void ShaderProgram::SetUniformVec2(const UniformKey& key, float x, float y)
{
    int32_t location = GetUniformLocation(key);
    float values[2] = {x, y};
    if (location < 0 || !CacheValue(location, 2, values))
        return;
    SubmitUniform([location, x, y](const GlFunctions& gl) { gl.Uniform2f(location, x, y); });
}

void ShaderProgram::SetUniformVec3(const UniformKey& key, const float* values)
{
    int32_t location = GetUniformLocation(key);
    if (location < 0 || !CacheValue(location, 3, values))
        return;
    // The caller's array may be gone when the closure runs, so the values are captured by copy.
    std::array<float, 3> copy {values[0], values[1], values[2]};
    SubmitUniform([location, copy](const GlFunctions& gl) { gl.Uniform3fv(location, 1, copy.data()); });
}

void ShaderProgram::SetUniformVec4(const UniformKey& key, const float* values)
{
    int32_t location = GetUniformLocation(key);
    if (location < 0 || !CacheValue(location, 4, values))
        return;
    std::array<float, 4> copy {values[0], values[1], values[2], values[3]};
    SubmitUniform([location, copy](const GlFunctions& gl) { gl.Uniform4fv(location, 1, copy.data()); });
}

void ShaderProgram::SetUniformFloat4(const UniformKey& key, float x, float y, float z, float w)
{
    SetUniformFloat4At(GetUniformLocation(key), x, y, z, w);
}

void ShaderProgram::SetUniformFloat4At(int32_t location, float x, float y, float z, float w)
{
    float values[4] = {x, y, z, w};
    if (location < 0 || !CacheValue(location, 4, values))
        return;
    SubmitUniform([location, x, y, z, w](const GlFunctions& gl) { gl.Uniform4f(location, x, y, z, w); });
}

void ShaderProgram::SetUniformInt(const UniformKey& key, int32_t value)
{
    int32_t location = GetUniformLocation(key);
    if (location < 0 || !CacheValue(location, 1, &value))
        return;
    SubmitUniform([location, value](const GlFunctions& gl) { gl.Uniform1i(location, value); });
}

void ShaderProgram::SetUniformVec4Array(const UniformKey& key, int32_t count, const float* values, bool useCache)
{
    int32_t location = GetUniformLocation(key);
    // The cache counts words and GL counts vectors: three vectors are 12 words here but a count of
    // 3 below. Testing the count first keeps a negative size from the cache. With useCache false
    // the cache is neither read nor written.
    if (location < 0 || count <= 0 || (useCache && !CacheValue(location, 4 * count, values)))
        return;
    SubmitArray(location, count, values, 4, kVec4Array);
}

void ShaderProgram::SetUniformVec4ArrayAt(int32_t location, int32_t count, const float* values)
{
    if (location < 0 || count <= 0 || !CacheValue(location, 4 * count, values))
        return;
    SubmitArray(location, count, values, 4, kVec4Array);
}

void ShaderProgram::SetUniformFloatArray(const UniformKey& key, int32_t count, const float* values)
{
    int32_t location = GetUniformLocation(key);
    if (location < 0 || count <= 0 || !CacheValue(location, count, values))
        return;
    SubmitArray(location, count, values, 1, kFloatArray);
}

void ShaderProgram::SetUniformMat3(const UniformKey& key, const float* matrix)
{
    const int32_t location = GetUniformLocation(key);
    if (location < 0 || !CacheValue(location, 9, matrix))
        return;
    std::array<float, 9> copy {};
    std::copy(matrix, matrix + 9, copy.begin());
    // The 0 tells GL not to transpose.
    SubmitUniform([location, copy](const GlFunctions& gl) { gl.UniformMatrix3fv(location, 1, 0, copy.data()); });
}

void ShaderProgram::SetUniformMat4ByName(const UniformKey& key, const float* matrix, bool useCache)
{
    SetUniformMat4ArrayAt(GetUniformLocation(key), 1, matrix, useCache);
}

void ShaderProgram::SetUniformMat4ArrayAt(int32_t location, int32_t count, const float* values, bool useCache)
{
    if (location < 0 || count <= 0 || (useCache && !CacheValue(location, 16 * count, values)))
        return;
    // Each matrix is 16 words; a single one comes through here as an array of one.
    SubmitArray(location, count, values, 16, kMat4Array);
}

}
