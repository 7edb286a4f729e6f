#pragma once

#include "shaders/ShaderEffect.h"
#include "shaders/UniformBlock.h"

namespace hvn {

// The shared shape of an effect that owns one uniform block: Restore creates the block's buffer,
// Release frees it, BindUniformBlocks binds it, and Init uploads the block data once after
// creating the buffer. `Data` is the block's std140 image. Main thread.
template <typename Data>
class BlockEffect : public ShaderEffect {
public:
    static_assert(sizeof(Data) % 16 == 0, "a std140 block image is a whole number of vec4s");

    BlockEffect(ShaderEffectHost* host, const UniformBlockKey& key, uint32_t binding)
        : ShaderEffect(host), m_block(key, binding, sizeof(Data))
    {
    }

    [[nodiscard]] bool Init() override
    {
        if (!Restore())
            return false;
        m_block.UpdateIfChanged(&m_data);
        return true;
    }
    [[nodiscard]] bool Restore() override { return m_block.CreateBlockBuffer(Caps()); }
    void Release() override { m_block.Release(); }
    void BindUniformBlocks(ShaderProgram& program) override { m_block.Bind(program); }

    [[nodiscard]] const Data& BlockData() const { return m_data; }
    // Stores the block data and uploads it when it differs from the last upload.
    void WriteBlock(const Data& data)
    {
        m_data = data;
        m_block.UpdateIfChanged(&m_data);
    }
    [[nodiscard]] UniformBlock& Block() { return m_block; }

protected:
    UniformBlock m_block;
    Data m_data {};
};

}
