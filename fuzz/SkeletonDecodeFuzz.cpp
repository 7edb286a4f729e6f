// Feeds arbitrary bytes to the skeleton decoder. Nothing may read outside the input, and an
// accepted skeleton must hold only indices inside its own arrays and parent chains that end.
#include "core/PacketBuffer.h"
#include "models/Skeleton.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace hvn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Skeleton skeleton;
    PacketBuffer buffer = PacketBuffer::View(data, size);
    if (!skeleton.Decode(1, buffer))
        return 0;
    const int32_t bones = skeleton.BoneCount();
    for (int32_t bone : skeleton.BoundBones()) {
        if (bone < 0 || bone >= bones)
            std::abort();
    }
    for (int32_t transform : skeleton.BoneTransforms()) {
        if (transform < 0 || uint32_t(transform) + 1 >= skeleton.TransformCount())
            std::abort();
    }
    for (int32_t bone : skeleton.LabelBones()) {
        if (bone < 0 || (bone >= bones && bone != 0))
            std::abort();
    }
    std::vector<BonePose> poses(static_cast<size_t>(bones));
    for (uint32_t set = 0; set < skeleton.PoseSetCount(); ++set) {
        const std::span<const Bone> array = skeleton.PoseSet(set);
        for (const Bone& bone : array) {
            int32_t steps = 0;
            for (const Bone* up = &bone; up->parent; up = up->parent) {
                if (up->parent < array.data() || up->parent >= array.data() + array.size() || ++steps > bones)
                    std::abort();
            }
        }
        for (int32_t i = 0; i < bones; ++i) {
            Matrix44 out;
            Skeleton::ComputePoseMatrix(out, i, poses, array);
        }
    }
    return 0;
}
