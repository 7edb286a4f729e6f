#pragma once

#include <cstdint>

namespace hvn {

// A bone's row-vector affine transform: p maps to p times the 3x3 part plus the translation.
struct BoneTransform {
    float linear[9];
    float translation[3];

    static constexpr BoneTransform Identity() { return { { 1, 0, 0, 0, 1, 0, 0, 0, 1 }, { 0, 0, 0 } }; }
};
static_assert(sizeof(BoneTransform) == 48);

// What animation produces for one model part: a transform per bone slot, a four-float colour
// entry per label slot and an eight-float texture entry per billboard-label slot. The three
// arrays share one 16-byte aligned block, each starting on a 16-byte boundary, so a whole pose
// is one allocation. Not synchronised: the owner's thread.
class PoseBuffer {
public:
    static constexpr float kDefaultColour[4] = { 0, 0, 0, 0 };
    static constexpr float kDefaultTexture[8] = { 0, 0, 1, 1, 0, 0, 0, 0 };

    PoseBuffer() = default;
    PoseBuffer(const PoseBuffer&) = delete;
    PoseBuffer& operator=(const PoseBuffer&) = delete;
    ~PoseBuffer() { Release(); }

    // Makes room for t transforms, c colour floats and x texture floats and resets every entry to
    // its default (identity transforms, default colour and texture entries). Nothing happens when
    // the buffer already holds at least that many of each; otherwise the counts become exactly
    // t, c and x (they may shrink) and old contents are lost.
    void Reserve(uint64_t t, uint64_t c, uint64_t x);
    // Makes this buffer an exact copy of source.
    void CopyFrom(const PoseBuffer& source);
    // When fewer than n transforms are held: room for n transforms, n colour floats and n texture
    // floats, keeping the old entries as far as both sizes hold. Never shrinks.
    void Grow(uint64_t n);
    // Frees the block; the buffer is empty.
    void Release();

    [[nodiscard]] uint64_t TransformCount() const { return m_transformCount; }
    [[nodiscard]] uint64_t ColourFloatCount() const { return m_colourCount; }
    [[nodiscard]] uint64_t TextureFloatCount() const { return m_textureCount; }
    [[nodiscard]] BoneTransform* Transforms() { return m_transforms; }
    [[nodiscard]] const BoneTransform* Transforms() const { return m_transforms; }
    [[nodiscard]] float* Colours() { return m_colours; }
    [[nodiscard]] const float* Colours() const { return m_colours; }
    [[nodiscard]] float* Textures() { return m_textures; }
    [[nodiscard]] const float* Textures() const { return m_textures; }

private:
    uint64_t m_transformCount = 0;
    BoneTransform* m_transforms = nullptr; // the block's start
    uint64_t m_colourCount = 0;
    float* m_colours = nullptr;
    uint64_t m_textureCount = 0;
    float* m_textures = nullptr;
};

} // namespace hvn
