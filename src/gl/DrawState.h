#pragma once

#include "gl/DrawStatePool.h"
#include "gl/DrawStateRecords.h"
#include "gl/VertexLayout.h"

namespace hvn {

class RenderContext;

// Everything one draw needs besides its vertex count: the vertex input, the pipeline (states,
// program, bindings) and the target (framebuffer, viewports, scissor, one-shot clears). Each part
// is either owned, that is taken from the process-wide pool of its kind and given back by
// Release, or borrowed: a part that lives elsewhere (a mesh's own layout, a snapshot block of a
// recorded frame), which the draw state never changes on release or frees. Built, copied and
// released on the recording thread; the pools have no lock.
struct DrawState {
    VertexLayout* vertexLayout = nullptr;
    PipelineState* pipeline = nullptr;
    TargetState* target = nullptr;

    DrawState() = default;
    // A draw state owns pool blocks, so copies are made explicitly with CopyFrom.
    DrawState(const DrawState&) = delete;
    DrawState& operator=(const DrawState&) = delete;
    ~DrawState() { Release(); }

    // The part, owned or borrowed; a missing one is taken fresh from its pool first. Writing
    // through a borrowed part changes the lender's object.
    VertexLayout& MutableVertexLayout();
    PipelineState& MutablePipelineState();
    TargetState& MutableTargetState();
    // MutablePipelineState for a draw state known to have no pipeline block yet.
    PipelineState& AcquirePipelineState();
    // Gives an owned layout back to its pool, then borrows `layout` (null allowed).
    void SetVertexLayout(VertexLayout* layout);
    // Gives every owned part back to its pool and forgets it; borrowed parts stay set.
    void Release();
    // Copies `source`: owned parts into new blocks of the same pools, borrowed parts shared by
    // pointer. Whatever this draw state owned before is given back first.
    void CopyFrom(const DrawState& source);

    [[nodiscard]] static bool OwnsLayout(const VertexLayout* layout);
    [[nodiscard]] static bool OwnsPipeline(const PipelineState* pipeline);
    [[nodiscard]] static bool OwnsTarget(const TargetState* target);
    // The process-wide pools, made on first use. Recording thread.
    [[nodiscard]] static DrawStatePool<VertexLayout>& LayoutPool();
    [[nodiscard]] static DrawStatePool<PipelineState>& PipelinePool();
    [[nodiscard]] static DrawStatePool<TargetState>& TargetPool();
};

}
