#pragma once

namespace hvn {

// What owns a voice: the audio manager, which finishes and recycles its voices itself, or a sound
// emitter, whose slot keeps the voice until the emitter hands it back to the manager.
class VoiceOwner {
public:
    virtual ~VoiceOwner() = default;
};

} // namespace hvn
