#pragma once

// Animation data the animation benchmarks build: big-endian file bytes and a chain skeleton.
#include "core/HeapShared.h"
#include "core/Matrix44.h"
#include "core/PacketBuffer.h"
#include "core/ThreadPool.h"
#include "models/AnimatedMesh.h"
#include "models/SkeletalAnimation.h"
#include "models/Skeleton.h"

#include <cmath>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace hvn::bench {

struct Bytes {
    std::vector<uint8_t> data;
    Bytes& U8(uint32_t v)
    {
        data.push_back(uint8_t(v));
        return *this;
    }
    Bytes& U16(uint32_t v) { return U8(v >> 8).U8(v); }
    Bytes& U32(uint32_t v) { return U16(v >> 16).U16(v); }
    Bytes& F32(float f)
    {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return U32(v);
    }
    Bytes& Smart(int32_t v) { return v >= -64 && v < 64 ? U8(uint32_t(v + 64)) : U16(uint32_t(v + 0xC000)); }
};

inline SharedPtr<const Skeleton> DecodeSkeleton(const Bytes& b)
{
    auto skeleton = MakeHeapShared<Skeleton>();
    PacketBuffer buffer = PacketBuffer::View(b.data.data(), b.data.size());
    if (!skeleton->Decode(1, buffer)) {
        std::fprintf(stderr, "skeleton refused\n");
        std::abort();
    }
    return skeleton;
}

// The record of `bones` bones in a chain, each with an origin, a translation and a rotation
// transform (transform kinds 0, 1 and 2).
inline Bytes ChainSkeletonBytes(uint32_t bones)
{
    Bytes s;
    s.U16(3 * bones);
    for (uint32_t b = 0; b < bones; ++b)
        s.U8(0).U8(1).U8(2);
    for (uint32_t i = 0; i < 9 * bones; ++i)
        s.U8(0);
    for (uint32_t i = 0; i < 3 * bones; ++i)
        s.U8(1);
    for (uint32_t i = 0; i < 3 * bones; ++i)
        s.U8(i % 100);
    s.U16(bones).U8(1);
    for (uint32_t b = 0; b < bones; ++b) {
        s.U16(b == 0 ? 0xFFFF : b - 1);
        Matrix44 local;
        local.m[13] = 1.0f;
        for (float v : local.m)
            s.F32(v);
        s.U32(0).U32(0).U32(0);
    }
    s.U16(bones);
    for (uint32_t b = 0; b < bones; ++b)
        s.U16(b);
    return s;
}

inline SharedPtr<const Skeleton> ChainSkeleton(uint32_t bones)
{
    return DecodeSkeleton(ChainSkeletonBytes(bones));
}

// A baked clip of 100 frames that turns every one of `bones` bones of the skeleton; clips of
// different `phase` differ in every rotation curve.
inline SharedPtr<const AnimatedMesh> BakedChainClip(const SharedPtr<const Skeleton>& skeleton, uint32_t bones,
                                                    float phase, ThreadPool& pool)
{
    auto clip = MakeHeapShared<SkeletalAnimation>();
    clip->skeleton = skeleton;
    clip->curves.resize(3 * bones);
    for (uint32_t b = 0; b < bones; ++b) {
        std::vector<AnimCurve>& list = clip->curves[3 * b + 2];
        list.resize(3);
        for (uint32_t axis = 0; axis < 3; ++axis)
            for (int16_t k = 0; k < 10; ++k)
                list[axis].keys.PushBack({ int16_t(k * 10), std::sin(float(k + b + axis) + phase), 1, 0.1f, 1, 0.1f });
    }
    clip->endFrame = 99;
    auto asset = MakeHeapShared<AnimatedMesh>();
    if (!asset->Build({}, {}, {}, clip, &pool))
        std::abort();
    return asset;
}

} // namespace hvn::bench
