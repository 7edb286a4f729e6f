#pragma once

#include "shaders/ProgramKind.h"
#include "shaders/ShaderEffectSet.h"

#include <map>
#include <memory>
#include <utility>

namespace hvn {

class ShaderProgram;

// Where the canvas gets its linked programs: kind 13 for quads and triangles, kind 14 for
// lines, each for one effect set. Main thread.
class CanvasProgramSource {
public:
    virtual ~CanvasProgramSource() = default;
    // The linked program, or null when it cannot be made; the source keeps it alive.
    [[nodiscard]] virtual ShaderProgram* Program(ProgramKind kind, const ShaderEffectSet& effects) = 0;
};

// Generates both stages through the program catalogue for the device's capabilities and links
// them synchronously on the calling thread, once per kind and effect set. A failed link is
// reported once and remembered. Main thread, with the main context current.
class CatalogueCanvasProgramSource final : public CanvasProgramSource {
public:
    CatalogueCanvasProgramSource();
    ~CatalogueCanvasProgramSource() override;
    [[nodiscard]] ShaderProgram* Program(ProgramKind kind, const ShaderEffectSet& effects) override;
    // Programs made so far, failed ones included.
    [[nodiscard]] size_t Count() const { return m_programs.size(); }

private:
    using Key = std::pair<size_t, std::pair<uint64_t, uint64_t>>;
    std::map<Key, std::unique_ptr<ShaderProgram>> m_programs;
};

} // namespace hvn
