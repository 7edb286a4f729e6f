#pragma once
// Render items and drawables that write down what happens to them, for the render-item list,
// pass and scene-renderer tests.

#include "renderer/passes/RenderItem.h"
#include "renderer/passes/RenderItemLists.h"

#include <cstdint>
#include <map>
#include <vector>

namespace hvn::test {

struct ItemLog {
    // Item ids in the order they drew, and whether the source carried its drawn mark by then.
    std::vector<int> drawn;
    std::vector<bool> markedBeforeDraw;
    std::map<int, int> releases;
    int live = 0;
};

class LoggedItem final : public RenderItem {
public:
    LoggedItem(int itemId, ItemLog& itemLog, Drawable* itemSource)
        : id(itemId)
        , log(itemLog)
        , source(itemSource)
    {
        ++log.live;
    }
    void Release() override
    {
        ++log.releases[id];
        --log.live;
        delete this;
    }
    void Draw(Renderer*, const DrawState&, const RenderView&, uint32_t, const ShaderEffectSet&) override
    {
        log.drawn.push_back(id);
        log.markedBeforeDraw.push_back(source && (source->flags & Drawable::kDrawn) != 0);
    }

    int id;
    ItemLog& log;
    Drawable* source;

private:
    ~LoggedItem() override = default;
};

inline RenderItemPtr MakeItem(ItemLog& log, int id, float depth = 0.0f, Drawable* source = nullptr,
                              uint32_t flags = 0)
{
    auto* item = new LoggedItem(id, log, source);
    item->viewDepth = depth;
    item->flags = flags;
    return RenderItemPtr(item);
}

// A key with a program id in bits 40-55 and an item depth in bits 8-39.
inline RenderSortKey ProgramKey(uint32_t program, uint32_t depthBits = 0, uint32_t low = 0)
{
    return (uint64_t(program & 0xFFFF) << 40) | (uint64_t(depthBits) << 8) | (low & 0xFF);
}

inline int ItemId(const RenderItemEntry& entry)
{
    return static_cast<const LoggedItem*>(entry.item)->id;
}

inline std::vector<int> BucketIds(const RenderItemLists& lists, uint32_t pass, uint32_t bucket)
{
    std::vector<int> ids;
    for (const RenderItemEntry& entry : lists.Bucket(pass, bucket).entries)
        ids.push_back(ItemId(entry));
    return ids;
}

class NullDrawable final : public Drawable {
public:
    void SubmitToRenderLists(RenderItemLists&, Renderer*, const RenderView&, const ShaderEffectSet&) override {}
};

}
