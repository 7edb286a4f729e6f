#pragma once
// Particle emitter and effector definitions: the opcode files of two archive groups, decoded into
// records that carry every field at its default until an opcode sets it, then converted into the
// runtime records the emitters read.

#include "core/Vector.h"
#include "models/particles/ParticleSystem.h"

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace hvn {

class ParticleBatch;
class StaticTableSource;
struct ArchiveHandle;

// One emitter definition as its file describes it. Ranges are (min, max) pairs, put in order when
// the definition ends. The letter-named fields belong to the particle renderer; they are read
// and carried as they are.
struct DecodedEmitterDefinition {
    int32_t id = 0;
    float angleRange1[2] = { 0.0f, 0.0f };
    float angleRange2[2] = { 0.0f, 0.0f };
    uint8_t byteA = 0;
    int32_t sizeRange[2] = { 0, 0 };
    uint8_t alphaMode = 0;
    uint8_t alphaValue = 0;
    int32_t targetSize = -1;
    int32_t targetSizeTime = 100;  // percent of the longest lifetime
    int32_t spinRange[2] = { 0, 0 };
    int32_t targetSpin = -1;
    int32_t targetSpinTime = 100;
    uint32_t startColour = 0;  // ARGB
    uint32_t endColour = 0;
    uint8_t randomColour = 1;
    uint32_t middleColour = 0xFFFFFFFFu;  // none
    int32_t middleColourTime = 100;
    int32_t endColourTime = 100;
    int32_t lifetimeRange[2] = { 0, 0 };  // 20 ms ticks
    int32_t speedRange[2] = { 0, 0 };
    int8_t valueC = -2;
    int8_t valueD = -2;
    int32_t valueE = 0;
    bool flagF = true;
    bool flagG = true;
    int32_t valueH = -1;
    int32_t valueI = -1;
    int32_t valueJ = 0;
    uint8_t flagK = 1;
    float angularRange1[2] = { 0.0f, 0.0f };
    int32_t valueL = 0;
    uint8_t flagM = 1;
    uint8_t flagN = 0;
    uint8_t flagO = 1;
    uint8_t flagP = 0;
    int32_t valueQ = -1;
    float angularRange2[2] = { 0.0f, 0.0f };
    std::vector<int32_t> list1;
    std::vector<int32_t> list2;
    std::vector<int32_t> list3;
};

struct DecodedEffectorDefinition {
    uint8_t byteA = 0;
    float coneAngle = 0.0f;
    uint8_t byteB = 0;
    float direction[3] = { 0.0f, 0.0f, 0.0f };
    uint8_t falloffKind = 0;  // 1 linear, 2 squared, anything else none
    int32_t range = 0;
    uint8_t flagR = 0;
    uint8_t flagS = 0;
    uint8_t reverse = 0;
};

// The smallest positive normal float: the mark of a time that is not set.
inline constexpr float kParticleUnsetTime = 1.17549435e-38f;

// The runtime emitter record. Times are seconds; a time that is not set holds kParticleUnsetTime.
struct ParticleEmitterDefinition {
    int32_t id = 0;
    float yawMin = 0.0f, yawMax = 0.0f;      // angle range 1
    float pitchMin = 0.0f, pitchMax = 0.0f;  // angle range 2
    float speedMin = 0.0f, speedMax = 0.0f;
    float lifetimeMin = 0.0f, lifetimeMax = 0.0f;
    int32_t valueE = 0;
    float sizeMin = 0.0f, sizeMax = 0.0f;
    float finalSize = -1.0f;  // -1: the size does not change
    float sizeChangeEnd = 0.0f;
    float alpha = 0.0f;
    float spinMin = 0.0f, spinMax = 0.0f;
    float finalSpin = -1.0f;  // -1: the spin does not change
    float spinChangeEnd = 0.0f;
    uint8_t colourGradient = 1;  // the random colour flag
    uint32_t startColour = 0;    // RGBA
    uint32_t endColour = 0;
    uint32_t middleColour = 0xFFFFFFFFu;  // none
    float middleColourTime = 0.0f;
    float endColourTime = 0.0f;
    // Per channel (3 red .. 0 alpha): start, end, end - start.
    int32_t channel[4][3] = {};
    // Change per second toward the middle colour; 0 is alpha's.
    float fadeRate[4] = {};
    float angularMin1 = 0.0f, angularMax1 = 0.0f;
    int32_t valueL = 0;
    float angularMin2 = 0.0f, angularMax2 = 0.0f;  // per second
    // Carried for the particle renderer.
    uint8_t byteA = 0;
    int8_t valueC = -2, valueD = -2;
    bool flagF = true, flagG = true;
    int32_t valueH = -1, valueI = -1, valueJ = 0;
    uint8_t flagK = 1, flagM = 1, flagN = 0, flagO = 1, flagP = 0;
    int32_t valueQ = -1;
    // What the emitter step reads beyond the converted fields. The fades follow the middle colour
    // (final colour, its time for channels 3..1, the end colour's time for alpha) and rotation
    // uses angular range 1 with value L steps (0: continuous), the angular speed angular range 2;
    // the rate is the pair H, I in order. Nothing in a definition file names the drag,
    // acceleration, size rate, levels or force indices: their defaults drag and accelerate
    // nothing, change sizes only at the size-change end and leave the levels unbounded.
    float rateMin = 0.0f, rateMax = 0.0f;  // particles per second; 0 without the pair
    float accelerationSwitch = kParticleUnsetTime;  // acceleration applies when set
    float accelerationEnd = 0.0f;
    int32_t dragMode = 0;  // 0 none, 1 distance, 2 squared distance
    float dragFactor = 0.0f;
    uint32_t finalColour = 0;
    float colourFadeEnd = kParticleUnsetTime;  // channels 3..1
    float alphaFadeEnd = kParticleUnsetTime;   // channel 0
    float rotationSteps = 0.0f;
    int32_t upperLevel = -2;  // -2 none, -1 the emitter's level
    int32_t lowerLevel = -2;
    float accelerationRate = 0.0f;
    float sizeRate = 0.0f;
    // Force indices: no definition fills them yet.
    std::vector<uint32_t> forceIndices;
    std::vector<int32_t> list1;
    std::vector<int32_t> list2;
    std::vector<int32_t> list3;
};

// The runtime effector record: twelve floats.
struct ParticleEffectorDefinition {
    float index = 0.0f;
    float direction[3] = { 0.0f, 0.0f, 0.0f };
    float length = 0.0f;  // negative for a reversing effector
    float falloff = 0.0f; // 3.4028235e38 for none
    float coneAngle = 0.0f;
    float coneCosine = 1.0f;
    float flagR = 0.0f;
    float flagS = 0.0f;
    float falloffKind = 0.0f;
    float range = 1.0f;

    // The record as the emitter step reads it: the id, the signed length as the strength, the
    // falloff term as the squared reach, the cone cosine as the cone threshold, flag R as the
    // target (0 direction, 1 position), flag S as the radial switch and the range as the falloff
    // factor. Slots holding something other than a whole number in int32 range read as -1.
    [[nodiscard]] uint32_t Id() const { return uint32_t(WholeOrMinusOne(index)); }
    [[nodiscard]] float Strength() const { return length; }
    [[nodiscard]] float RangeSquared() const { return falloff; }
    [[nodiscard]] float ConeThreshold() const { return coneCosine; }
    [[nodiscard]] int32_t Target() const { return WholeOrMinusOne(flagR); }
    [[nodiscard]] int32_t Radial() const { return WholeOrMinusOne(flagS); }
    [[nodiscard]] int32_t FalloffKind() const { return WholeOrMinusOne(falloffKind); }
    [[nodiscard]] float FalloffFactor() const { return range; }

private:
    static int32_t WholeOrMinusOne(float value)
    {
        if (!(value >= -2147483648.0f && value < 2147483648.0f))
            return -1;
        return int32_t(value);
    }
};
static_assert(sizeof(ParticleEffectorDefinition) == 48);

// Unit conversions of the definition files.
[[nodiscard]] float ParticleAngleA16(uint16_t value);
[[nodiscard]] float ParticleAngleA16b(uint16_t value);
[[nodiscard]] float ParticlePackedAngle(uint16_t value);

// Where the definitions live: one archive, one group per kind. The renderer's settings give them.
struct ParticleArchiveSettings {
    uint32_t emitterGroup = 0;
    uint32_t effectorGroup = 1;
};

// The renderer's particle definitions and the batches that draw with them. Main thread only; the
// runtime records are read-only while particle systems are being updated.
class ParticleDefinitionSet {
public:
    // More definitions than this in one group is a broken index: the group is refused.
    static constexpr uint32_t kMaxDefinitions = 65536;

    ParticleDefinitionSet() = default;
    ParticleDefinitionSet(StaticTableSource* source, ArchiveHandle* handle, ParticleArchiveSettings settings)
        : m_source(source), m_handle(handle), m_settings(settings)
    {
    }
    ParticleDefinitionSet(const ParticleDefinitionSet&) = delete;
    ParticleDefinitionSet& operator=(const ParticleDefinitionSet&) = delete;

    // Decodes one file into `out`, which holds the defaults (and its id) on entry. Answers false,
    // leaving `out` untouched, when an operand or list crosses the end of the bytes or the file
    // ends without its end opcode.
    [[nodiscard]] static bool DecodeEmitter(DecodedEmitterDefinition& out, std::span<const uint8_t> bytes);
    [[nodiscard]] static bool DecodeEffector(DecodedEffectorDefinition& out, std::span<const uint8_t> bytes);

    // True once both kinds are decoded. A group that is not Ready answers false (asked again next
    // frame); a file that is not Ready or that is broken leaves its definition at the defaults.
    [[nodiscard]] bool Load();
    void BuildEmitters();
    void BuildEffectors();
    void FreeDecoded();

    // Puts runtime records in place without decoding (stand-ins of the renderer and tests).
    void SetRuntimeDefinitions(std::vector<ParticleEmitterDefinition> emitters,
                               std::vector<ParticleEffectorDefinition> effectors)
    {
        m_emitters = std::move(emitters);
        m_effectors = std::move(effectors);
        m_registry.definitions = m_emitters;
    }

    static void BuildEmitter(ParticleEmitterDefinition& out, const DecodedEmitterDefinition& in);
    static void BuildEffector(ParticleEffectorDefinition& out, const DecodedEffectorDefinition& in,
                              uint32_t index);

    [[nodiscard]] const std::vector<DecodedEmitterDefinition>& DecodedEmitters() const { return m_decodedEmitters; }
    [[nodiscard]] const std::vector<DecodedEffectorDefinition>& DecodedEffectors() const { return m_decodedEffectors; }
    [[nodiscard]] const std::vector<ParticleEmitterDefinition>& Emitters() const { return m_emitters; }
    [[nodiscard]] const std::vector<ParticleEffectorDefinition>& Effectors() const { return m_effectors; }
    // Definitions that reached their end opcode.
    [[nodiscard]] uint32_t EmitterDefinitionCount() const { return m_emitterDefinitionCount; }
    [[nodiscard]] uint32_t EffectorDefinitionCount() const { return m_effectorDefinitionCount; }
    // Files refused as broken since the set was made.
    [[nodiscard]] uint32_t BrokenFiles() const { return m_brokenFiles; }
    // True while neither runtime table exists: the preload stage still has work.
    [[nodiscard]] bool NeedsBuild() const { return m_emitters.empty() && m_effectors.empty() && !m_built; }

    // What the emitters of the batches read: the runtime emitter table (once built), the tile
    // query that culls their particles by level (null: none) and the force table. The renderer
    // sets the tile query; nothing may change while systems update.
    [[nodiscard]] ParticleRegistry& Registry() { return m_registry; }

    // The batches drawing with these definitions (see ParticleBatch).
    Vector<ParticleBatch*> batches;

private:
    [[nodiscard]] bool LoadGroup(uint32_t group, bool emitters);
    void NoteBrokenFile(uint32_t group, uint32_t file);

    StaticTableSource* m_source = nullptr;
    ArchiveHandle* m_handle = nullptr;
    ParticleArchiveSettings m_settings;
    bool m_emittersDecoded = false;
    bool m_effectorsDecoded = false;
    bool m_built = false;
    std::vector<DecodedEmitterDefinition> m_decodedEmitters;
    std::vector<DecodedEffectorDefinition> m_decodedEffectors;
    uint32_t m_emitterDefinitionCount = 0;
    uint32_t m_effectorDefinitionCount = 0;
    uint32_t m_brokenFiles = 0;
    std::vector<ParticleEmitterDefinition> m_emitters;
    std::vector<ParticleEffectorDefinition> m_effectors;
    ParticleRegistry m_registry;
};

} // namespace hvn
