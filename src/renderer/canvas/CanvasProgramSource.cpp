/*
 * Makes the canvas's shader programs on first request and serves them from a map afterwards. The
 * key is the program kind with both effect words; a miss generates the two stages, links them and
 * stores the outcome, good or bad.
 */
#include "renderer/canvas/CanvasProgramSource.h"

#include "renderer/canvas/CanvasVertex.h"

#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"
#include "shaders/ProgramCatalogue.h"
#include "core/ReportHook.h"

#include <string>

namespace hvn {

CatalogueCanvasProgramSource::CatalogueCanvasProgramSource() = default;

// Defined here because deleting through unique_ptr needs the complete ShaderProgram type, which
// the header only forward-declares.
CatalogueCanvasProgramSource::~CatalogueCanvasProgramSource() = default;

ShaderProgram* CatalogueCanvasProgramSource::Program(ProgramKind kind, const ShaderEffectSet& effects)
{
    Key key {size_t(kind), {effects.words[0], effects.words[1]}};
    auto found = m_programs.find(key);
    // A stored program that is not ready yields null, without a second link or report.
    if (found != m_programs.end())
        return found->second->ProgramState() == ShaderProgram::kReady ? found->second.get() : nullptr;

    RenderDevice* device = RenderDevice::Get();
    const ProgramCatalogue::Entry* entry = ProgramCatalogue::Instance().Find(kind);
    // Nothing is stored on this path, so the next request tries again.
    if (!device || !entry || !entry->vertex || !entry->fragment)
        return nullptr;
    const std::string vertex = entry->vertex->Generate(effects, device->Caps());
    const std::string fragment = entry->fragment->Generate(effects, device->Caps());
    const bool lines = kind == ProgramKind::VertexColour2D;
    auto program = std::make_unique<ShaderProgram>(lines ? "Canvas lines" : "Canvas quads");
    bool made = program->Init(vertex.c_str(), fragment.c_str(), lines ? LineVertexAttributes() : CanvasVertexAttributes(),
                              lines ? kLineAttributeCount : kCanvasAttributeCount);
    if (!made)
        Report("Canvas program failed", __FILE__, __LINE__, "kind %zu, effects %016llx %016llx", size_t(kind),
               static_cast<unsigned long long>(effects.words[1]), static_cast<unsigned long long>(effects.words[0]));
    // The raw pointer is taken before the move empties the unique_ptr; it stays valid as long as
    // this source lives.
    ShaderProgram* result = made ? program.get() : nullptr;
    m_programs.emplace(key, std::move(program));
    return result;
}

} // namespace hvn
