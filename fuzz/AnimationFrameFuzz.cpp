// A skeleton and a frame for it from arbitrary bytes: a big-endian u16 length, that many bytes
// of skeleton file, then the frame file. When the skeleton is accepted the frame is decoded for
// it, its target maxima are taken, and every transform is sampled from curves through the
// skeleton's bones. Nothing may read outside the input or the skeleton's arrays.
#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "models/AnimationFrame.h"
#include "models/KeyframeTrack.h"
#include "models/Skeleton.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace hvn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t skeletonBytes = std::min<size_t>(size - 2, size_t(data[0]) << 8 | data[1]);
    SharedPtr<Skeleton> skeleton = MakeHeapShared<Skeleton>();
    PacketBuffer skeletonFile = PacketBuffer::View(data + 2, skeletonBytes);
    if (!skeleton->Decode(1, skeletonFile))
        return 0;

    AnimationFrame frame;
    PacketBuffer frameFile = PacketBuffer::View(data + 2 + skeletonBytes, size - 2 - skeletonBytes);
    if (frame.Decode(skeleton, frameFile)) {
        for (const AnimationSample& sample : frame.Samples()) {
            if (sample.id < 0 || uint32_t(sample.id) >= skeleton->TransformCount())
                std::abort();
            if (sample.link >= sample.id)
                std::abort();
        }
        (void)AnimationPair::MaxTargetIndices(&frame, &frame);
    }

    AnimCurve curve;
    curve.keys.PushBack({ 0, 0.5f, 1.0f, 0.25f, 1.0f, 0.25f });
    curve.keys.PushBack({ 10, -0.5f, 1.0f, 0.0f, 1.0f, 0.0f });
    const AnimCurve keyless;
    AnimationChannelCurves channel;
    channel.curves[0] = &curve;
    channel.curves[1] = &keyless;
    channel.curves[2] = &curve;
    channel.curveCount = 3;
    std::vector<AnimationChannelCurves> channels(skeleton->TransformCount(), channel);
    std::vector<AnimationChannelCursors> cursors(channels.size());
    for (uint32_t set = 0; set < skeleton->PoseSetCount() + 1; ++set) {
        AnimationFrame sampled;
        (void)sampled.FromCurves(skeleton, { channels, set }, cursors, 4.5f);
    }
    return 0;
}
