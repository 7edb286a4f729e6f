#pragma once

#include "renderer/RendererMember.h"

namespace hvn {

class RenderItemLists;

// The renderer's end-of-frame poll of the occlusion query sets a view's lists hold: installed in
// the renderer's RenderItemLists slot by the owner of those lists, which outlives it. Main thread
// only.
class QuerySetPolling final : public RendererMember {
public:
    explicit QuerySetPolling(RenderItemLists& lists)
        : m_lists(lists)
    {
    }
    // Polls on the device's main context; nothing without one.
    void EndFrame() override;

private:
    RenderItemLists& m_lists;
};

}
