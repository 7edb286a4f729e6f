/*
 * Turns particle emitter and effector files into runtime definitions in two stages. Load requests
 * one archive group for each kind and decodes every usable file's opcodes into a plain record
 * stored at its file id. BuildEmitters and BuildEffectors then convert those records, index for
 * index, into seconds, scaled sizes, RGBA colours and fade rates. FreeDecoded drops the first
 * stage's records, so it belongs after both builds.
 */
#include "models/particles/ParticleDefinitionSet.h"

#include "archive/ArchiveHandle.h"
#include "archive/StaticTableSource.h"
#include "core/PacketBuffer.h"
#include "core/ReportHook.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

namespace hvn {

namespace {

constexpr float kA16 = 0.0030679617f;            // 2 pi / 2048
constexpr float kA16b = 0.0030694604f;           // 2 pi / 2047
constexpr float kPackedAngle = 0.0003834952f;    // 2 pi / 16384
constexpr float kEffectorDirection = 0.0015894572f;
constexpr float kSizeScale = 0.00019073486f;     // 25 / 131072
constexpr float kSpeedScale = 0.78125f;
// One tick is a fiftieth of a second, so a lifetime of 150 ticks becomes 3 seconds.
constexpr float kTickSeconds = 0.02f;
constexpr float kAlphaScale = 3.90625e-5f;

template <typename T>
void Order(T (&range)[2])
{
    if (range[0] > range[1])
        std::swap(range[0], range[1]);
}

// Each entry takes two bytes, so a count of 3 needs 6 more bytes. A repeated opcode replaces the
// earlier list, and a count of 0 empties it.
void ReadList(PacketBuffer& in, std::vector<int32_t>& list)
{
    const uint8_t n = in.ReadU8();
    // The whole list must be there before anything is kept.
    if (in.HasError() || in.Remaining() < size_t(n) * 2) {
        in.SetError();
        return;
    }
    list.resize(n);
    for (uint8_t i = 0; i < n; ++i)
        list[i] = in.ReadU16();
}

// Opcode 35 (with the trailing byte) and 29 (without).
void ReadAngularRange(PacketBuffer& in, float (&range)[2], int32_t* valueL)
{
    // A zero byte announces a single angle, which fills both ends and leaves valueL as it was; any
    // other value announces two.
    const uint8_t two = in.ReadU8();
    if (two != 0) {
        range[0] = ParticlePackedAngle(in.ReadU16());
        range[1] = ParticlePackedAngle(in.ReadU16());
        // The extra byte is read only when the caller passes a place for it. Passing null for
        // opcode 35 would leave that byte in the stream, to be taken for the next opcode.
        if (valueL != nullptr)
            *valueL = in.ReadU8();
    } else {
        range[0] = range[1] = ParticlePackedAngle(in.ReadU16());
    }
}

// The stream carries no operand lengths, so each case must consume exactly its own bytes; one too
// few or too many and the following operands would be read as opcodes.
void ReadEmitterOpcode(PacketBuffer& in, uint8_t opcode, DecodedEmitterDefinition& d)
{
    switch (opcode) {
    case 1:
        d.angleRange1[0] = ParticleAngleA16(in.ReadU16());
        d.angleRange1[1] = ParticleAngleA16(in.ReadU16());
        d.angleRange2[0] = ParticleAngleA16(in.ReadU16());
        d.angleRange2[1] = ParticleAngleA16(in.ReadU16());
        break;
    case 2: d.byteA = in.ReadU8(); break;
    case 3:
        d.sizeRange[0] = in.ReadInt32BE();
        d.sizeRange[1] = in.ReadInt32BE();
        break;
    case 4:
        d.alphaMode = in.ReadU8();
        d.alphaValue = in.ReadU8();
        break;
    // Sets both ends to one value, where opcode 31 gives them separately; if a file has both, the
    // later one wins.
    case 5: d.spinRange[0] = d.spinRange[1] = in.ReadU16(); break;
    case 6:
        d.startColour = in.ReadU32();
        d.endColour = in.ReadU32();
        break;
    case 7:
        d.lifetimeRange[0] = in.ReadU16();
        d.lifetimeRange[1] = in.ReadU16();
        break;
    case 8:
        d.speedRange[0] = in.ReadU16();
        d.speedRange[1] = in.ReadU16();
        break;
    case 9: ReadList(in, d.list3); break;
    case 10: ReadList(in, d.list1); break;
    case 12: d.valueC = in.ReadS8(); break;
    case 13: d.valueD = in.ReadS8(); break;
    case 14: d.valueE = in.ReadU16(); break;
    case 15: d.valueQ = in.ReadU16(); break;
    case 16:
        // Only the value 1 sets the flag; other non-zero bytes count as false.
        d.flagF = in.ReadU8() == 1;
        d.valueH = in.ReadU16();
        d.valueI = in.ReadU16();
        d.flagG = in.ReadU8() == 1;
        break;
    // The operand is read and dropped to keep the stream aligned.
    case 17: (void)in.ReadU16(); break;
    case 18: d.middleColour = in.ReadU32(); break;
    case 19: d.valueJ = in.ReadU8(); break;
    case 20: d.middleColourTime = in.ReadU8(); break;
    case 21: d.endColourTime = in.ReadU8(); break;
    case 22: d.targetSize = in.ReadInt32BE(); break;
    case 23: d.targetSizeTime = in.ReadU8(); break;
    // This opcode and the other flag opcodes without operands carry their meaning by being
    // present; the record's default stands when they are absent.
    case 24: d.randomColour = 0; break;
    case 25: ReadList(in, d.list2); break;
    case 26: d.flagK = 0; break;
    case 27: d.targetSpin = in.ReadU16(); break;
    case 28: d.targetSpinTime = in.ReadU8(); break;
    case 29: ReadAngularRange(in, d.angularRange2, nullptr); break;
    case 31:
        d.spinRange[0] = in.ReadU16();
        d.spinRange[1] = in.ReadU16();
        break;
    case 32: d.flagM = 0; break;
    case 33: d.flagN = 1; break;
    case 34: d.flagO = 0; break;
    case 35: ReadAngularRange(in, d.angularRange1, &d.valueL); break;
    case 36: d.flagP = 1; break;
    // An unlisted opcode consumes nothing, so a new opcode with operands needs its own case before
    // files can use it.
    default: break;  // no operands
    }
}

void ReadEffectorOpcode(PacketBuffer& in, uint8_t opcode, DecodedEffectorDefinition& d)
{
    switch (opcode) {
    case 1: d.coneAngle = ParticleAngleA16b(in.ReadU16()); break;
    case 2: d.byteB = in.ReadU8(); break;
    case 3: {
        const int32_t x = in.ReadInt32BE();
        const int32_t y = in.ReadInt32BE();
        const int32_t z = in.ReadInt32BE();
        d.direction[0] = float(x) * kEffectorDirection;
        // Y is negated while X and Z keep their sign.
        d.direction[1] = -(float(y) * kEffectorDirection);
        d.direction[2] = float(z) * kEffectorDirection;
        break;
    }
    case 4:
        d.falloffKind = in.ReadU8();
        d.range = in.ReadInt32BE();
        break;
    case 6: d.byteA = in.ReadU8(); break;
    case 8: d.flagR = 1; break;
    case 9: d.flagS = 1; break;
    case 10: d.reverse = 1; break;
    default: break;
    }
}

// Runs the opcodes of one file over a copy of `out` and keeps the copy only when the file ended
// with opcode 0 inside its bytes.
template <typename Record, typename ReadOpcode>
bool DecodeOpcodes(Record& out, std::span<const uint8_t> bytes, ReadOpcode readOpcode)
{
    // Starting from a copy of the caller's record keeps the values already there, such as the id
    // and the defaults, for fields that no opcode sets.
    Record d = out;
    PacketBuffer in = PacketBuffer::View(bytes.data(), bytes.size());
    for (;;) {
        if (in.Remaining() == 0)
            return false;  // no end opcode
        const uint8_t opcode = in.ReadU8();
        // Bytes after the end opcode are ignored.
        if (opcode == 0)
            break;
        readOpcode(in, opcode, d);
        // Checked after each opcode, so operands cut short by the end of the file are thrown away
        // together with the copy.
        if (in.HasError())
            return false;
    }
    out = std::move(d);
    return true;
}

// Seconds from a percentage of the longest lifetime.
float PercentOfLifetime(int32_t percent, float longest)
{
    // 50 percent of a longest lifetime of 3 seconds gives 1.5 seconds.
    return float(percent) * 0.01f * longest;
}

uint32_t ArgbToRgba(uint32_t argb)
{
    // Moves alpha from the top byte to the bottom one: 0x80112233 becomes 0x11223380.
    return (argb << 8) | (argb >> 24);
}

int32_t Channel(uint32_t rgba, int channel)
{
    // Channel 0 is the lowest byte, which is alpha, and channel 3 is red. For 0x11223380 they are
    // 0x80 and 0x11.
    return int32_t((rgba >> (8 * channel)) & 0xFFu);
}

} // namespace

// A full turn is 2048 steps, so 512 gives a quarter turn, about 1.5708.
float ParticleAngleA16(uint16_t value)
{
    return float(value) * kA16;
}

// Here the full turn falls on 2047 rather than 2048, so the two conversions are not
// interchangeable.
float ParticleAngleA16b(uint16_t value)
{
    return float(value) * kA16b;
}

// Only the low 11 bits, n, affect the result: up to 1024 the angle is 8n units, above that 8n -
// 16384, which spans from just above -pi to pi. So 1024 gives 8192 units, or pi, and 1536 gives
// 12288 - 16384 = -4096 units, or -pi/2.
float ParticlePackedAngle(uint16_t value)
{
    const int32_t a = value;
    int32_t angle;
    if ((a & 0x8000) == 0) {
        const int32_t b = (a & 0x7FF) * 8;
        angle = b > 8192 ? b - 16384 : b;
    } else {
        // Reaches the same angle through the negated value. For 0x8600, n is 1536, b is 4096 and c
        // is 12288; bit 0x400 of a - 1 is set, so the angle is -4096.
        const int32_t b = (-8 * a) & 0x3FFF;
        if (b == 0) {
            angle = 0;
        } else {
            const int32_t c = 16384 - b;
            angle = ((a - 1) & 0x400) != 0 ? c - 16384 : c;
        }
    }
    return float(angle) * kPackedAngle;
}

bool ParticleDefinitionSet::DecodeEmitter(DecodedEmitterDefinition& out, std::span<const uint8_t> bytes)
{
    if (!DecodeOpcodes(out, bytes, ReadEmitterOpcode))
        return false;
    // Files may give the two ends in either order, while BuildEmitter takes index 0 as the
    // minimum. The sort waits until all opcodes have run, since a later opcode can replace a pair.
    Order(out.sizeRange);
    Order(out.spinRange);
    Order(out.lifetimeRange);
    Order(out.speedRange);
    Order(out.angleRange1);
    Order(out.angleRange2);
    Order(out.angularRange1);
    Order(out.angularRange2);
    return true;
}

bool ParticleDefinitionSet::DecodeEffector(DecodedEffectorDefinition& out, std::span<const uint8_t> bytes)
{
    return DecodeOpcodes(out, bytes, ReadEffectorOpcode);
}

void ParticleDefinitionSet::NoteBrokenFile(uint32_t group, uint32_t file)
{
    // One line per loading pass is enough to find the content fault; the count keeps the rest.
    if (m_brokenFiles++ == 0)
        Report("particle definition file broken", __FILE__, __LINE__, "group %u file %u runs past its end", group,
               file);
}

// False means that the group is not Ready, and Load will ask again on its next call. True means
// that this kind is settled, which includes a group refused for its size.
bool ParticleDefinitionSet::LoadGroup(uint32_t group, bool emitters)
{
    if (m_source->RequestGroup(*m_handle, group) != ArchiveStatus::Ready)
        return false;
    const uint32_t count = m_source->FileIdLimit(*m_handle, group);
    if (count > kMaxDefinitions) {
        Report("particle definitions refused", __FILE__, __LINE__, "group %u claims %u files", group, count);
        return true;  // nothing is allocated; the kind stays without definitions
    }
    if (emitters) {
        // Assigning fresh records puts every id back to its defaults, so files skipped below leave
        // a usable default entry and indices stay equal to file ids.
        m_decodedEmitters.assign(count, DecodedEmitterDefinition {});
        m_emitterDefinitionCount = 0;
    } else {
        m_decodedEffectors.assign(count, DecodedEffectorDefinition {});
        m_effectorDefinitionCount = 0;
    }
    for (uint32_t file = 0; file < count; ++file) {
        // Set before decoding so that ids with an empty or broken file carry their number too.
        if (emitters)
            m_decodedEmitters[file].id = int32_t(file);
        DataBlockRef data;
        // A file that cannot be had now is passed over: it keeps its defaults and counts neither
        // as decoded nor as broken.
        if (m_source->FetchOrRequestFile(data, *m_handle, group, file) != ArchiveStatus::Ready || !data)
            continue;
        // Ids without a definition are served as empty files to keep a group's ids dense: such an
        // id keeps its defaults and is not a broken file.
        if (data->Bytes().empty())
            continue;
        const bool decoded = emitters ? DecodeEmitter(m_decodedEmitters[file], data->Bytes())
                                      : DecodeEffector(m_decodedEffectors[file], data->Bytes());
        if (!decoded) {
            NoteBrokenFile(group, file);
            continue;
        }
        // Counts decoded files only, so it can be smaller than the array, whose length is the
        // group's id limit.
        ++(emitters ? m_emitterDefinitionCount : m_effectorDefinitionCount);
    }
    return true;
}

bool ParticleDefinitionSet::Load()
{
    if (m_source == nullptr || m_handle == nullptr)
        return false;
    // Each kind has its own flag, so waiting for the effector group does not decode the emitters
    // again. Effectors are not requested until the emitters are settled.
    if (!m_emittersDecoded) {
        if (!LoadGroup(m_settings.emitterGroup, true))
            return false;
        m_emittersDecoded = true;
    }
    if (!m_effectorsDecoded) {
        if (!LoadGroup(m_settings.effectorGroup, false))
            return false;
        m_effectorsDecoded = true;
    }
    return true;
}

void ParticleDefinitionSet::BuildEffector(ParticleEffectorDefinition& out, const DecodedEffectorDefinition& in,
                                          uint32_t index)
{
    out.index = float(index);
    out.direction[0] = in.direction[0];
    out.direction[1] = in.direction[1];
    out.direction[2] = in.direction[2];
    const float d = std::sqrt(in.direction[0] * in.direction[0] + in.direction[1] * in.direction[1]
                              + in.direction[2] * in.direction[2]);
    // Reversal shows only in the sign of the length; the direction and the falloff below use the
    // unsigned values.
    out.length = in.reverse != 0 ? -d : d;
    // A range of 0 becomes 1 so that the falloff divisions stay finite.
    const float r = in.range == 0 ? 1.0f : float(in.range);
    // With a length of 2 and a range of 4, kind 1 gives (8 * 2 / 4) squared = 16 and kind 2 gives
    // 4. Other kinds get the largest float.
    if (in.falloffKind == 1) {
        const float f = 8.0f * d / r;
        out.falloff = f * f;
    } else if (in.falloffKind == 2) {
        out.falloff = 8.0f * d / r;
    } else {
        out.falloff = FLT_MAX;
    }
    out.coneAngle = in.coneAngle;
    out.coneCosine = std::cos(in.coneAngle);
    out.flagR = float(in.flagR);
    out.flagS = float(in.flagS);
    out.falloffKind = float(in.falloffKind);
    out.range = r;
}

void ParticleDefinitionSet::BuildEmitter(ParticleEmitterDefinition& out, const DecodedEmitterDefinition& in)
{
    out.id = in.id;
    out.yawMin = in.angleRange1[0];
    out.yawMax = in.angleRange1[1];
    out.pitchMin = in.angleRange2[0];
    out.pitchMax = in.angleRange2[1];
    out.speedMin = float(in.speedRange[0]) * kSpeedScale;
    out.speedMax = float(in.speedRange[1]) * kSpeedScale;
    out.lifetimeMin = float(in.lifetimeRange[0]) * kTickSeconds;
    out.lifetimeMax = float(in.lifetimeRange[1]) * kTickSeconds;
    out.valueE = in.valueE;
    const float longest = out.lifetimeMax;
    // The pair of opcode 16 is the emission rate in particles per second; a definition without
    // it emits nothing.
    if (in.valueH != -1 && in.valueI != -1) {
        // DecodeEmitter does not order this pair, so it is ordered here; -1 in either value means
        // that it was not given.
        out.rateMin = float(std::min(in.valueH, in.valueI));
        out.rateMax = float(std::max(in.valueH, in.valueI));
    }

    out.sizeMin = float(in.sizeRange[0]) * kSizeScale;
    out.sizeMax = float(in.sizeRange[1]) * kSizeScale;
    // A target of -1 means none, and a target equal to both ends would change nothing, so both
    // cases are marked with a final size of -1.
    if (in.targetSize != -1 && (in.sizeRange[0] != in.targetSize || in.sizeRange[1] != in.targetSize)) {
        out.finalSize = float(in.targetSize) * kSizeScale;
        const float end = PercentOfLifetime(in.targetSizeTime, longest);
        // An end time of 0 is replaced by the unset time; the spin change below keeps its 0.
        out.sizeChangeEnd = end > 0.0f ? end : kParticleUnsetTime;
    } else {
        out.finalSize = -1.0f;
        out.sizeChangeEnd = 0.0f;
    }

    out.alpha = 0.0f;
    // An alpha value of 128 gives 0.005 in mode 1 and a 256th of that in the other modes.
    if (in.alphaValue != 0) {
        float a = float(in.alphaValue) * kAlphaScale;
        if (in.alphaMode != 1)
            a *= 1.0f / 256.0f;
        out.alpha = a < 0.0f ? 0.0f : a;
    }

    out.spinMin = float(in.spinRange[0]) * 4.0f;
    out.spinMax = float(in.spinRange[1]) * 4.0f;
    if (in.targetSpin != -1 && !(in.targetSpin == in.spinRange[0] && in.targetSpin == in.spinRange[1])) {
        out.finalSpin = float(in.targetSpin) * 4.0f;
        out.spinChangeEnd = PercentOfLifetime(in.targetSpinTime, longest);
    } else {
        out.finalSpin = -1.0f;
        out.spinChangeEnd = 0.0f;
    }

    uint32_t start = ArgbToRgba(in.startColour);
    uint32_t end = ArgbToRgba(in.endColour);
    // When the start alpha is 0 and the end alpha is 0 too, or the end colour has no time, both
    // colours are made opaque. A start of 0x00FF0000 then becomes 0xFF0000FF.
    if ((in.startColour >> 24) == 0 && ((in.endColour >> 24) == 0 || in.endColourTime == 0)) {
        start |= 0xFFu;
        end |= 0xFFu;
    }
    out.startColour = start;
    out.endColour = end;
    out.colourGradient = in.randomColour;
    // All bits set marks a missing middle colour, so opaque white cannot be told from none.
    const bool hasMiddle = in.middleColour != 0xFFFFFFFFu;
    float middleTime = -1.0f;
    const bool allEqual = in.middleColour == in.startColour && in.middleColour == in.endColour;
    if (hasMiddle) {
        out.middleColour = allEqual ? 0u : ArgbToRgba(in.middleColour);
        middleTime = PercentOfLifetime(in.middleColourTime, longest);
    } else {
        out.middleColour = 0xFFFFFFFFu;
    }
    const float endTime = PercentOfLifetime(in.endColourTime, longest);
    out.middleColourTime = middleTime > -1.0f ? middleTime : kParticleUnsetTime;
    out.endColourTime = endTime > -1.0f ? endTime : kParticleUnsetTime;

    for (int c = 0; c < 4; ++c) {
        int32_t s = Channel(start, c);
        int32_t e = Channel(end, c);
        // With randomColour at 0 the ends are sorted and the span is not negative: 200 and 50 are
        // stored as 50, 200, 150. Otherwise they stay in file order as 200, 50, -150.
        if (in.randomColour == 0 && s > e)
            std::swap(s, e);
        out.channel[c][0] = s;
        out.channel[c][1] = e;
        out.channel[c][2] = e - s;
        out.fadeRate[c] = 0.0f;
    }
    if (hasMiddle) {
        for (int c = 0; c < 4; ++c) {
            // The rate starts from the average of start and end. With 100 and 200, a middle value
            // of 50 and a time of 2 seconds, it is (50 - 150) / 2 = -50 per second.
            const float midpoint = float(Channel(start, c) + Channel(end, c)) * 0.5f;
            const float toward = float(Channel(out.middleColour, c)) - midpoint;
            // A time of 0 (a percentage of 0, or no lifetime) gives no rate rather than a division
            // by 0 and an infinite or NaN rate.
            if (c == 0) {
                // Alpha runs on the end colour's time, unlike the other channels, and a rate that
                // is zero or negative is replaced by 255.
                const float rate = out.endColourTime > 0.0f ? toward / out.endColourTime : 0.0f;
                out.fadeRate[0] = rate > 0.0f ? rate : 255.0f;
            } else {
                out.fadeRate[c] = out.middleColourTime > 0.0f ? toward / out.middleColourTime : 0.0f;
            }
        }
    }

    // The rates run toward the middle colour: channels 3..1 until its time, alpha until the end
    // colour's time; then the bytes take the middle colour. Without a middle colour (or with all
    // three colours equal, where it reads 0) nothing fades.
    const bool fades = hasMiddle && !allEqual;
    out.finalColour = fades ? out.middleColour : 0u;
    out.colourFadeEnd = fades ? out.middleColourTime : kParticleUnsetTime;
    out.alphaFadeEnd = fades ? out.endColourTime : kParticleUnsetTime;

    // Range 2 is multiplied by 50, the inverse of kTickSeconds, while range 1 is taken as it
    // stands.
    out.angularMin2 = in.angularRange2[0] * 50.0f;
    out.angularMax2 = in.angularRange2[1] * 50.0f;
    out.angularMin1 = in.angularRange1[0];
    out.angularMax1 = in.angularRange1[1];
    out.valueL = in.valueL;
    // Rotation draws from angular range 1 in value L steps (0: continuous).
    out.rotationSteps = float(in.valueL);

    out.byteA = in.byteA;
    out.valueC = in.valueC;
    out.valueD = in.valueD;
    out.flagF = in.flagF;
    out.flagG = in.flagG;
    out.valueH = in.valueH;
    out.valueI = in.valueI;
    out.valueJ = in.valueJ;
    out.flagK = in.flagK;
    out.flagM = in.flagM;
    out.flagN = in.flagN;
    out.flagO = in.flagO;
    out.flagP = in.flagP;
    out.valueQ = in.valueQ;
    // Emptied and not refilled here, so indices stored in the record before a rebuild have to be
    // worked out again.
    out.forceIndices.clear();
    out.list1 = in.list1;
    out.list2 = in.list2;
    out.list3 = in.list3;
}

void ParticleDefinitionSet::BuildEmitters()
{
    m_emitters.resize(m_decodedEmitters.size());
    for (size_t i = 0; i < m_decodedEmitters.size(); ++i)
        BuildEmitter(m_emitters[i], m_decodedEmitters[i]);
    // Set after the resize and again on each build, since resizing can move the array or change
    // its length.
    m_registry.definitions = m_emitters;
    m_built = true;
}

void ParticleDefinitionSet::BuildEffectors()
{
    m_effectors.resize(m_decodedEffectors.size());
    for (size_t i = 0; i < m_decodedEffectors.size(); ++i)
        BuildEffector(m_effectors[i], m_decodedEffectors[i], uint32_t(i));
    // Either build sets this flag, so it does not tell which of the two has run.
    m_built = true;
}

void ParticleDefinitionSet::FreeDecoded()
{
    // Swapping with an empty temporary releases the memory, which clear() would keep as capacity.
    // A build run after this would shrink its output to nothing.
    std::vector<DecodedEmitterDefinition>().swap(m_decodedEmitters);
    std::vector<DecodedEffectorDefinition>().swap(m_decodedEffectors);
}

} // namespace hvn
