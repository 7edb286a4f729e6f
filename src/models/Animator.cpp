#include "models/Animator.h"

namespace hvn {

KeyframeNodeChoice ChooseKeyframeNode(const AnimatedMesh& asset)
{
    return asset.LargestBoneIndex() > kChannelNodeMaxBone ? KeyframeNodeChoice::Matrix : KeyframeNodeChoice::Channel;
}

bool Animator::SelectKeyframeNode(uint32_t channel)
{
    if (channel >= kAnimationChannels)
        return false;
    const AnimationRequest& request = current[channel];
    if (!request.asset || request.asset->Clip())
        return false;
    bakedNodes[channel].Reset();
    curveNodes[channel].Reset();
    if (ChooseKeyframeNode(*request.asset) == KeyframeNodeChoice::Matrix) {
        channelNodes[channel].Reset();
        matrixNodes[channel].eager = false;
        matrixNodes[channel].play = request;
        currentNode = &matrixNodes[channel];
    } else {
        matrixNodes[channel].Reset();
        channelNodes[channel].play = request;
        currentNode = &channelNodes[channel];
    }
    return true;
}

} // namespace hvn
