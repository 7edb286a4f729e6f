#pragma once

#include "gl/VertexArrayRecord.h"
#include "core/SharedPtr.h"

#include <cstdint>

namespace hvn {

class RenderContext;

// A GL vertex array shared by the vertex layouts whose key it matches (through the vertex array
// cache). Its GL name is made, bound and deleted on the main context's owner thread; the object
// itself may be referenced from any thread. Dropping the last reference deletes the GL array.
class VertexArray : public VertexArrayRecord {
public:
    // Room of the process-wide pool the arrays come from before the heap is used.
    static constexpr int32_t kPoolCapacity = 6144;

    VertexArray();
    ~VertexArray();
    VertexArray(const VertexArray&) = delete;
    VertexArray& operator=(const VertexArray&) = delete;

    // A new array without a GL name, stamped with the current context generation. Any thread.
    [[nodiscard]] static SharedPtr<VertexArray> Make();

    // Generates and binds the GL array on `context` (owner thread) and stamps it.
    void Create(RenderContext& context);
    // Stamps the last use and binds the array unless the shadow says it is bound.
    void BindAndTouch(RenderContext& context);

    // Binds the context's own default vertex array unless the shadow says it is bound.
    static void Bind(RenderContext& context);
};

// Deletes the record's GL vertex array on the calling thread's current context and zeroes its
// name. A record that is bound there is first replaced by the context's default array, so the
// context never keeps a deleted binding. Without a current live context only the name is
// dropped. Main context's owner thread.
void DeleteVertexArray(VertexArrayRecord& record);

// Makes the context's default vertex array when the device has vertex arrays, and binds it.
// Owner thread, with the context current.
void CreateDefaultVertexArray(RenderContext& context);
// Deletes it while the context is still current. Owner thread.
void ReleaseDefaultVertexArray(RenderContext& context);

}
