#pragma once

#include <cstdint>

namespace hvn {

struct Matrix44;
class SceneDrawTarget;

// What the view being collected hands every entity it asks to submit itself: the view's flag
// word (0x01 secondary views, 0x04 shadow views, 0x10 level culling, 0x20 culling against the
// view's own level), that level, and where the entity's models and attached particle batches
// go. Without a target nothing is drawn. Main thread, one view at a time.
struct RenderSubmission {
    static constexpr uint32_t kFlagSecondary = 0x01;
    static constexpr uint32_t kFlagShadow = 0x04;
    static constexpr uint32_t kFlagLevelCulling = 0x10;
    static constexpr uint32_t kFlagOwnLevel = 0x20;

    uint32_t flags = 0;
    int32_t level = 0;
    // The render passes the view runs (bit p for pass p): a drawable that takes part in none of
    // them is left out.
    uint32_t passMask = 0xFFFFFFFFu;
    // The value stored with the instance record being drawn; 0 for an entity drawn from its node.
    uint64_t instanceValue = 0;
    // Where the entity is drawn: its node's world matrix (brought up to date) when drawn from its
    // node, the record's transform when drawn from an instance record; null outside a collection.
    const Matrix44* worldMatrix = nullptr;
    SceneDrawTarget* target = nullptr;
};

} // namespace hvn
