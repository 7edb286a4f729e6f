#include "renderer/items/PartDrawers.h"

#include "gl/VertexLayoutRegistry.h"

namespace hvn {

namespace {

void ReleaseTable(VertexLayoutRegistry* registry, VertexAttributeSet& table)
{
    // Only the table's own entry goes: an equal format registered first under the same hash
    // belongs to someone else and stays findable.
    if (registry != nullptr && registry->Find(table.Hash()) == &table)
        registry->Unregister(table);
    table.Clear();
}

} // namespace

// FIXME: the draw of a model part (its pass program with the view's uniforms, the atlas units,
// skinning and the index ranges of its draw ranges) is not built yet; parts draw nothing.
void MeshPartDrawer::Draw(const MeshPartRenderItem&, const DrawState&, const RenderView&, uint32_t,
                          const ShaderEffectSet&)
{
}

void QuadBatchDrawer::Draw(const QuadBatchRenderItem&, const DrawState&, const RenderView&, uint32_t,
                           const ShaderEffectSet&)
{
}

QuadBatchDrawer::~QuadBatchDrawer()
{
    VertexLayoutRegistry* registry = VertexLayoutRegistry::Instance();
    ReleaseTable(registry, floatQuadTable);
    ReleaseTable(registry, shortQuadTable);
}

void QuadBatchDrawer::RegisterQuadTables()
{
    VertexLayoutRegistry* registry = VertexLayoutRegistry::Instance();
    if (registry == nullptr)
        return;
    registry->Register(floatQuadTable);
    registry->Register(shortQuadTable);
}

} // namespace hvn
