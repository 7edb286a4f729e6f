#pragma once
#include <cstdint>
namespace hvn {
class ShaderProgram;
// Binds the uniform blocks one shader effect owns to a linked program.
// Main thread only (the caller holds the program's recording context).
class UniformBlockBinder {
public:
    virtual ~UniformBlockBinder() = default;
    virtual void BindUniformBlocks(uint32_t effectId, ShaderProgram& program) = 0;
};
}  // namespace hvn
