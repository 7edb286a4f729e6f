#pragma once

#include "shaders/ProgramKind.h"
#include "shaders/ShaderSourceGenerator.h"

#include <memory>

namespace hvn {

// The source generators of every program kind: for each kind 0 to 24 one vertex and one fragment
// generator with their feature masks. Built during static initialisation and never changed, so any
// thread may look generators up; Generate itself belongs to the program-building thread.
class ProgramCatalogue {
public:
    struct Entry {
        std::unique_ptr<ShaderSourceGenerator> vertex;
        std::unique_ptr<ShaderSourceGenerator> fragment;
    };

    [[nodiscard]] static const ProgramCatalogue& Instance();

    ProgramCatalogue();
    // Destroys kind 24 first and, within a kind, the fragment generator before the vertex one.
    ~ProgramCatalogue();

    ProgramCatalogue(const ProgramCatalogue&) = delete;
    ProgramCatalogue& operator=(const ProgramCatalogue&) = delete;

    // Null for a kind outside 0 to 24: kinds also arrive from preload records read from disk.
    [[nodiscard]] const Entry* Find(size_t kind) const;
    [[nodiscard]] const Entry* Find(ProgramKind kind) const { return Find(size_t(kind)); }
    [[nodiscard]] const ShaderSourceGenerator* Vertex(size_t kind) const;
    [[nodiscard]] const ShaderSourceGenerator* Fragment(size_t kind) const;

private:
    Entry m_entries[kProgramKindCount];
};

}
