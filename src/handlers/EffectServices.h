#pragma once

#include "archive/ArchiveStatus.h"
#include "core/SharedPtr.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

class Animator;
class AnimationSource;
class CompletionTicketRegistry;
class DirectModelDefinition;
class Model;
struct Matrix44;
struct RenderSubmission;

// The effect definition is the direct model definition (type 13): its model, `id2` the
// animation id (-1 none), `rotation` the angle offset in radians, `flag10` the repeat byte,
// `mode` 3 fits the model to the ground, `flag46` admits the effect to views with flag 1.
using EffectDefinition = DirectModelDefinition;

// A particle system an effect's model feeds: how many particles still live, and its drawing.
class EffectParticleSystem {
public:
    virtual ~EffectParticleSystem() = default;
    [[nodiscard]] virtual int32_t LiveCount() const = 0;
    virtual void Submit(RenderSubmission& submission) = 0;
};

using EffectParticleList = std::vector<std::unique_ptr<EffectParticleSystem>>;

// What spot effects and projectiles load, pose and draw through: the definitions registry, the
// renderer's model requests and instances, the animation data, the completion tickets and the
// per-tick overlay list. The application adapts its subsystems to it.
//
// Main thread only.
class EffectServices {
public:
    // View flag bits a submission carries.
    static constexpr uint32_t kViewFlagSecondary = 0x1;
    static constexpr uint32_t kViewFlagShadow = 0x4;

    virtual ~EffectServices() = default;

    // The effect definition of an id once the registry is built; empty before, and while the
    // record is not there.
    [[nodiscard]] virtual SharedPtr<EffectDefinition> GetEffectDefinition(int32_t effectId) = 0;
    // The definition's model: with `status` Ready the model (finalised or not), else empty.
    [[nodiscard]] virtual SharedPtr<Model> RequestModel(const EffectDefinition& definition, ArchiveStatus& status) = 0;
    // An entity's own instance of a finalised model (geometry shared); empty when none can be made.
    [[nodiscard]] virtual SharedPtr<Model> CreateModelInstance(const Model& model) = 0;
    [[nodiscard]] virtual AnimationSource& Animations() = 0;
    // Null while there is no ticket registry: nothing then waits on a ticket.
    [[nodiscard]] virtual CompletionTicketRegistry* Tickets() = 0;
    // The application's frame counter, which completion tickets are asked with.
    [[nodiscard]] virtual int32_t FrameCounter() const = 0;
    // The frame clock in milliseconds (square lighting ramps).
    [[nodiscard]] virtual uint64_t NowMilliseconds() const = 0;
    // Brings the model's particle emitters into `systems` (adding the systems they need) at the
    // world matrix, with the animator of the pose (may be null); a finished effect only keeps
    // its systems running out.
    virtual void UpdateAttachedEffects(Model& model, EffectParticleList& systems, const Matrix44& world,
                                       Animator* animator, bool finished) = 0;
    // This tick's list of models whose animation frames the world render starts.
    virtual void AddOverlayInstance(const SharedPtr<Model>& model) = 0;
    // The flags of the view a submission is for, and the model's hand-over to its render lists.
    [[nodiscard]] virtual uint32_t ViewFlags(const RenderSubmission& submission) const = 0;
    virtual void SubmitModel(Model& model, const Matrix44& world, RenderSubmission& submission) = 0;
};

} // namespace hvn
