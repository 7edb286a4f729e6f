/*
 * Steps the particles of one emitter. Update cuts the frame into sub-steps and, in each, spawns,
 * ages, drags, pushes, moves, culls, resizes, bounds and recolours the particles, in that order.
 * The source triangle comes in through SetPoints, which only marks it as changed; Spawn later
 * derives the centre, normal and launch angles from it. A change of tile leaves levelPending set
 * until QueryLevel has fetched new heights, and level culling waits for that. Effector and force
 * pushes go into a particle's direction or straight into its position, so they must run before the
 * move to count in the same sub-step.
 */
#include "core/Vector.h"
#include "models/particles/ParticleDefinitionSet.h"
#include "models/particles/ParticleSystem.h"
#include "models/particles/ThreadRandom.h"
#include "models/particles/TileQuery.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

namespace hvn {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
// Direction components are folded into the speed beyond this magnitude.
constexpr float kDirectionLimit = 32767.0f;
// Longer frames count as this long: beyond about 500 s, taking 0.02 s off the float remainder
// changes nothing and the sub-step loop would never end.
constexpr float kLongestElapsed = 60.0f;

// The trigonometry runs in double and is rounded once, so that every platform gives the float
// that the correctly rounded function gives.
float Cos(float x) { return float(std::cos(double(x))); }
float Sin(float x) { return float(std::sin(double(x))); }
float Atan2(float y, float x) { return float(std::atan2(double(y), double(x))); }

// A channel value limited to 0..255; a NaN counts as 0.
float LimitChannel(float value)
{
    // The negated test also catches NaN, which fails every comparison, so the conversion in
    // ChannelByte stays defined.
    if (!(value > 0.0f))
        return 0.0f;
    return value >= 255.0f ? 255.0f : value;
}

// Truncates and does not round: 254.9 gives 254.
uint32_t ChannelByte(float value) { return uint32_t(LimitChannel(value)); }

int32_t LimitChannelInt(int64_t value) { return int32_t(std::clamp<int64_t>(value, 0, 255)); }

// Replaces one byte and keeps the other three: 0x11223344 with shift 16 and value 0xAB becomes
// 0x11AB3344.
void SetByte(uint32_t& packed, int shift, uint32_t value)
{
    packed = (packed & ~(0xFFu << shift)) | ((value & 0xFFu) << shift);
}

// y truncated toward zero, kept inside int32.
int32_t TruncatedHeight(float y)
{
    if (!(y == y))
        return 0;
    // 2147483520 is the largest float below 2^31, so everything from there up saturates and the
    // cast below stays in range.
    if (y >= 2147483520.0f)
        return INT32_MAX;
    if (y <= -2147483648.0f)
        return INT32_MIN;
    return int32_t(y);
}

// A range whose ends are equal still takes a random number, so the sequence of draws does not
// depend on it.
float Draw(float min, float max) { return min + UniformRandomFloat() * (max - min); }

// Fills the gap with the last particle, so removal takes constant time but does not keep the
// order. A loop must look at index i again afterwards, because it now holds a different particle.
// Needs i below the size.
void RemoveAt(SmallVector<Particle, ParticleEmitter::kInlineParticles>& particles, size_t i)
{
    if (i + 1 != particles.Size())
        particles[i] = particles.Back();
    particles.PopBack();
}

// Stands in when an emitter's definition pointer is null. Its rates are 0, so it adds nothing to
// the spawn accumulator. The static object keeps the returned reference valid.
const ParticleEmitterDefinition& NoDefinition()
{
    static const ParticleEmitterDefinition definition;
    return definition;
}

} // namespace

ParticleEmitter::ParticleEmitter(const ParticleEmitterDefinition& emitterDefinition, const ParticleRegistry* particleRegistry,
                                 const ParticleSystem* owner, const void* sourceRecord)
    : source(sourceRecord)
    , definition(&emitterDefinition)
    , registry(particleRegistry)
    , system(owner)
    , tileQuery(particleRegistry != nullptr ? particleRegistry->tileQuery : nullptr)
{
    for (uint32_t index : emitterDefinition.forceIndices)
        forceIndices.PushBack(index);
    // Both id lists share one array and the sign tells them apart: id 5 becomes 6 from list1 and
    // -6 from list2. The added 1 also lets id 0 be told from an empty value, and ApplyEffectors
    // must undo exactly this coding. The addition is unsigned to avoid signed overflow.
    for (int32_t id : emitterDefinition.list1)
        effectorEntries.PushBack(int32_t(uint32_t(id) + 1u));
    for (int32_t id : emitterDefinition.list2)
        effectorEntries.PushBack(~id);
    // A random starting fraction keeps emitters with the same rate from spawning in lockstep.
    spawnAccumulator = UniformRandomFloat();
}

void ParticleEmitter::SetPoints(const Vector3f& p0, const Vector3f& p1, const Vector3f& p2)
{
    const Vector3f given[3] = { p0, p1, p2 };
    for (int i = 0; i < 3; ++i) {
        // An unmoved triangle is not marked, which saves Spawn the work of deriving its normal and
        // angles again.
        if (points[i].x != given[i].x || points[i].y != given[i].y || points[i].z != given[i].z) {
            points[i] = given[i];
            sourceChanged = 1;
        }
    }
    // Three equal points have a zero cross product and so no normal; Update does not call Spawn
    // while this flag is set.
    const bool same01 = p0.x == p1.x && p0.y == p1.y && p0.z == p1.z;
    const bool same02 = p0.x == p2.x && p0.y == p2.y && p0.z == p2.z;
    sourceDegenerate = same01 && same02 ? 1 : 0;
}

// Needs a tile query. If the query fails, levelPending stays set and the next Update tries again.
void ParticleEmitter::QueryLevel()
{
    TileColumnHeights column;
    if (!tileQuery->QueryTileAt(centre, column))
        return;
    for (int i = 0; i < 4; ++i)
        heights[i] = column.heights[i];
    heights[4] = column.ceiling;
    levelPending = 0;
    // The highest level whose known floor is not above the centre; 4 is above the ceiling.
    const int32_t y = TruncatedHeight(centre.y);
    // A height of -1 is unknown and is passed over. With heights 0, 240, -1, 720 and ceiling 960,
    // a centre at 500 is on level 1 and one at 800 on level 3. Level 0 is the fallback, even below
    // its own floor.
    level = 0;
    for (int32_t l = 1; l <= 4; ++l) {
        if (heights[l] != -1 && heights[l] <= y)
            level = l;
    }
}

void ParticleEmitter::Spawn(const ParticleEmitterDefinition& def, float h)
{
    if (sourceChanged != 0) {
        const Vector3f previous = centre;
        centre = (points[0] + points[1] + points[2]) * 0.33333334f;
        const Vector3f n = Vector3f::Cross(points[1] - points[0], points[2] - points[0]);
        normal = n * Vector3f::InverseLength(n);
        // Must stay the same test as the one in SpawnOne that chooses the launch direction: the
        // bases and ranges set here are read only when it holds.
        if (def.yawMax != 0.0f || def.pitchMax != 0.0f) {
            const float azimuth = Atan2(normal.z, normal.x);
            const float elevation = Atan2(normal.y, std::sqrt(normal.x * normal.x + normal.z * normal.z));
            yawRange = def.yawMax - def.yawMin;
            pitchRange = def.pitchMax - def.pitchMin;
            pitchBase = def.pitchMin - elevation - pitchRange * 0.5f;
            yawBase = def.yawMin - yawRange * 0.5f + azimuth;
        }
        sourceChanged = 0;
        // Heights belong to a tile, so moving within the same tile needs no new query.
        if (tileQuery != nullptr && tileQuery->HasChangedTile(previous, centre))
            levelPending = 1;
    }

    // The fraction carries over between sub-steps. At 30 particles per second and 0.02 s, each
    // step adds 0.6: an accumulator at 0.7 reaches 1.3, spawns one particle and keeps 0.3.
    spawnAccumulator += Draw(def.rateMin, def.rateMax) * h;
    if (!std::isfinite(spawnAccumulator)) {
        // A rate beyond the float range spawns one full batch and keeps nothing.
        spawnAccumulator = float(kParticleLimit + 1);
    }
    if (!(spawnAccumulator >= 1.0f))
        return;
    const float whole = std::floor(spawnAccumulator);
    spawnAccumulator -= whole;
    // Capped before conversion: no emitter takes more than the limit plus one anyway.
    const size_t count = size_t(std::min(whole, float(kParticleLimit + 1)));
    // The size is tested before the push, so an emitter holds at most kParticleLimit + 1
    // particles. The whole part has already been taken off the accumulator, so particles that do
    // not fit are dropped, not postponed.
    for (size_t i = 0; i < count && particles.Size() <= kParticleLimit; ++i)
        SpawnOne(def);
}

void ParticleEmitter::SpawnOne(const ParticleEmitterDefinition& def)
{
    Particle p;
    p.lifetime = Draw(def.lifetimeMin, def.lifetimeMax);
    p.speed = Draw(def.speedMin, def.speedMax);
    p.size = Draw(def.sizeMin, def.sizeMax);

    int32_t channels[4];
    // With the flag set, one weight serves all four channels, so the colour lies on the line from
    // start to end: start 200, difference -100 and weight 0.255 give -25.5, cut to -25, hence 175.
    // Without it each channel is drawn on its own.
    if (def.colourGradient != 0) {
        const float w = UniformRandomFloat();
        for (int k = 3; k >= 0; --k) {
            const float step = w * float(def.channel[k][2]);
            channels[k] = LimitChannelInt(int64_t(def.channel[k][0]) + int64_t(std::trunc(step)));
        }
    } else {
        for (int k = 3; k >= 0; --k)
            channels[k] = LimitChannelInt(UniformRandomInt(def.channel[k][0], def.channel[k][1]));
    }
    p.packedColour = uint32_t(channels[3]) << 24 | uint32_t(channels[2]) << 16 | uint32_t(channels[1]) << 8 |
                     uint32_t(channels[0]);
    // The channels are also kept as floats so that slow fades add up: a change of 0.4 per sub-step
    // would be lost if it were applied to the packed byte.
    p.channel3 = float(channels[3]);
    p.channel2 = float(channels[2]);
    p.channel1 = float(channels[1]);
    p.channel0 = float(channels[0]);

    p.angularSpeed = Draw(def.angularMin2, def.angularMax2);
    const float rotationMin = def.angularMin1;
    const float rotationMax = def.angularMax1;
    if (rotationMin == rotationMax) {
        p.rotation = rotationMin;
    } else if (def.rotationSteps == 0.0f) {
        p.rotation = rotationMin + UniformRandomFloat() * (rotationMax - rotationMin);
    } else {
        // N steps give N + 1 angles, both ends included, for draws below 1. With range 0 to 4, 4
        // steps and a draw of 0.5, k is floor(2.5) = 2 and the rotation is 2.
        const float k = std::floor(UniformRandomFloat() * (def.rotationSteps + 1.0f));
        p.rotation = rotationMin + k * (rotationMax - rotationMin) / def.rotationSteps;
    }

    // A fade needs both its end time and its rate. The rate of channel 3 answers for all three
    // colour channels here; alpha is decided separately.
    p.colourFading = def.colourFadeEnd != kParticleUnsetTime && def.fadeRate[3] != kParticleUnsetTime ? 1 : 0;
    p.alphaFading = def.alphaFadeEnd != kParticleUnsetTime && def.fadeRate[0] != kParticleUnsetTime ? 1 : 0;

    if (def.yawMax == 0.0f && def.pitchMax == 0.0f) {
        p.direction = normal;
    } else {
        const float yaw = yawBase + UniformRandomFloat() * yawRange;
        float pitch = pitchBase + UniformRandomFloat() * pitchRange;
        // Folds the pitch into 0 to pi, so that its sine is not negative: -0.5 becomes about
        // 2.6416. Pitch is measured from the positive y axis, as the cosine in the y component
        // shows.
        pitch = std::fmod(pitch, kPi);
        if (pitch < 0.0f)
            pitch += kPi;
        const float sinPitch = Sin(pitch);
        p.direction = { Cos(yaw) * sinPitch, Cos(pitch), Sin(yaw) * sinPitch };
    }

    float r1 = UniformRandomFloat();
    float r2 = UniformRandomFloat();
    // Pairs that fall outside the triangle are mirrored back in, which spreads the points evenly
    // over its area. Draws of 0.7 and 0.6 become 0.3 and 0.4, leaving 0.3 for the third weight.
    if (r1 + r2 > 1.0f) {
        r1 = 1.0f - r1;
        r2 = 1.0f - r2;
    }
    const float r3 = 1.0f - r1 - r2;
    p.position = points[0] * r1 + points[1] * r2 + points[2] * r3;
    particles.PushBack(p);
}

// Takes the emitter's entries in order and applies every effector of the system with a matching
// id; several may share one. Effects build on each other: a particle moved by one effector is
// tested at its new position by the next.
void ParticleEmitter::ApplyEffectors(float h)
{
    if (system == nullptr)
        return;
    SmallVector<const ParticleEffector*, 16> matching;
    for (int32_t entry : effectorEntries) {
        const bool second = entry < 0;
        const uint32_t id = second ? uint32_t(~entry) : uint32_t(entry) - 1u;
        // Entries from list2 have their cosine multiplied by 4 before the cone test, which widens
        // the cone: a threshold of 0.8 is then met from a cosine of 0.2.
        const float k = second ? 4.0f : 1.0f;
        matching.Resize(0);
        for (const ParticleEffector& effector : system->effectors) {
            if (effector.definition != nullptr && effector.definition->Id() == id)
                matching.PushBack(&effector);
        }
        for (const ParticleEffector* effector : matching) {
            const ParticleEffectorDefinition& d = *effector->definition;
            const float strength = d.Strength();
            const float directionY = d.direction[1];
            Vector3f v { effector->directionX, directionY, effector->directionZ };
            // An angle of zero or a full turn means no cone, and the angle test is left out.
            const bool cone = d.coneAngle != 0.0f && d.coneAngle != kTwoPi;
            // A negative strength turns only the axis of the cone test; the directional force
            // below still uses the effector's own direction.
            if (cone && strength < 0.0f)
                v = -v;
            const Vector3f u = v * Vector3f::InverseLength(v);
            const int32_t falloffKind = d.FalloffKind();
            const int32_t target = d.Target();
            const bool radial = d.Radial() != 0;
            for (Particle& p : particles) {
                const Vector3f o = p.position - effector->position;
                float d2 = o.x * o.x + o.y * o.y + o.z * o.z;
                if (d2 > d.RangeSquared())
                    continue;
                float distance = std::sqrt(d2);
                // A particle exactly at the effector would divide by zero. Its offset is zero, so
                // with a distance of 1 the radial force comes out as zero.
                if (d2 == 0.0f) {
                    d2 = 1.0f;
                    distance = 1.0f;
                }
                if (cone && !((Vector3f::Dot(u, o) / distance) * k >= d.ConeThreshold()))
                    continue;
                float falloff = 0.0f;
                // The scales are 1/16 and 1/256, the square of 1/16. With factor 2 and distance 32
                // the linear kind gives 4 and the squared kind 8. Only the directional force uses
                // the result.
                if (falloffKind == 1)
                    falloff = d.FalloffFactor() * 0.0625f * distance;
                else if (falloffKind == 2)
                    falloff = d.FalloffFactor() * 0.00390625f * d2;
                Vector3f force;
                if (radial) {
                    // Dividing by the distance makes the offset a unit vector, so the push has the
                    // same size at any distance within reach: outward for a positive strength,
                    // inward for a negative one.
                    force = o * (strength * h / distance);
                } else {
                    force = { (effector->directionX - falloff) * h, (directionY - falloff) * h,
                              (effector->directionZ - falloff) * h };
                }
                // A changed direction must set velocityChanged, or Update would not bring it back
                // within the limit. Targets other than 0 and 1 do nothing.
                if (target == 0) {
                    p.direction = p.direction + force;
                    p.velocityChanged = 1;
                } else if (target == 1) {
                    p.position = p.position + force;
                }
            }
        }
    }
}

// Keeps particles with bottom <= y < top, where top is the floor of the level above the upper one.
// That is why upper stops at 3: upper + 1 must still index the five heights. A definition value of
// -1 means the emitter's level, and -2 fails both range tests and so sets no bound.
void ParticleEmitter::CullByLevel(const ParticleEmitterDefinition& def)
{
    const int32_t upper = def.upperLevel == -1 ? level : def.upperLevel;
    const int32_t lower = def.lowerLevel == -1 ? level : def.lowerLevel;
    const bool hasUpper = upper >= 0 && upper <= 3;
    const bool hasLower = lower >= 0 && lower <= 4;
    if (!hasUpper && !hasLower)
        return;
    const float top = hasUpper ? float(heights[upper + 1]) : 0.0f;
    const float bottom = hasLower ? float(heights[lower]) : 0.0f;
    size_t i = 0;
    while (i < particles.Size()) {
        const float y = particles[i].position.y;
        if ((hasLower && y < bottom) || (hasUpper && y >= top)) {
            RemoveAt(particles, i);
            continue;
        }
        ++i;
    }
}

bool ParticleEmitter::Update(BoundingBox& box, float dt)
{
    // Runs before the time test, so a pending level is resolved even in a frame with no elapsed
    // time.
    if (tileQuery != nullptr && levelPending != 0)
        QueryLevel();
    // Also turns away NaN. The box is left as it was.
    if (!(dt > 0.0f))
        return false;
    const ParticleEmitterDefinition& def = definition != nullptr ? *definition : NoDefinition();

    float remaining = std::min(dt, kLongestElapsed);
    bool last = false;
    while (!last) {
        float h = kSubStep;
        // A frame of 0.05 s runs as 0.02, 0.02 and 0.01. A remainder of exactly one sub-step
        // becomes the last step, so there is no extra step of zero length.
        if (remaining > kSubStep) {
            remaining -= kSubStep;
        } else {
            h = remaining;
            last = true;
        }

        // Spawning comes before ageing, so new particles age and move in the sub-step that made
        // them.
        if (emissionStopped == 0 && sourceDegenerate == 0)
            Spawn(def, h);

        for (size_t i = 0; i < particles.Size();) {
            Particle& p = particles[i];
            p.age += h;
            if (p.age >= p.lifetime) {
                RemoveAt(particles, i);
                continue;
            }
            ++i;
        }

        const float drag = def.dragFactor * h;
        const float gain = def.accelerationRate * h;
        const bool accelerates = def.accelerationSwitch != kParticleUnsetTime;
        if (def.dragMode == 1 || def.dragMode == 2 || (def.dragMode == 0 && accelerates)) {
            for (Particle& p : particles) {
                float f = 0.0f;
                if (def.dragMode != 0) {
                    const Vector3f o = p.position - centre;
                    const float squared = o.x * o.x + o.y * o.y + o.z * o.z;
                    // The drag share grows with distance from the centre: factor 0.5 over 0.02 s
                    // at distance 10 gives 0.1, leaving 90% of the speed. The limit of 1 stops a
                    // particle at most and never reverses it; negative and NaN shares count as 0.
                    f = (def.dragMode == 1 ? std::sqrt(squared) : squared) * drag;
                    f = std::min(f, 1.0f);
                    if (!(f > 0.0f))
                        f = 0.0f;
                }
                if (accelerates) {
                    // The gain is added first and is therefore dragged too. Drag goes on after the
                    // acceleration has ended.
                    if (def.dragMode != 0)
                        p.speed = (p.age < def.accelerationEnd ? p.speed + gain : p.speed) * (1.0f - f);
                    else if (p.age < def.accelerationEnd)
                        p.speed += gain;
                } else {
                    p.speed *= 1.0f - f;
                }
            }
        }

        ApplyEffectors(h);

        if (registry != nullptr) {
            for (uint32_t index : forceIndices) {
                // Indices beyond the force table are skipped.
                if (index >= registry->forces.size())
                    continue;
                const ParticleForce& f = registry->forces[index];
                const Vector3f force = f.vector * h;
                if (f.target == 0) {
                    for (Particle& p : particles) {
                        p.direction = p.direction + force;
                        p.velocityChanged = 1;
                    }
                } else if (f.target == 1) {
                    for (Particle& p : particles)
                        p.position = p.position + force;
                }
            }
        }

        for (Particle& p : particles) {
            if (p.velocityChanged != 0) {
                // A non-finite component would never come within the limit by halving.
                for (float* c : { &p.direction.x, &p.direction.y, &p.direction.z }) {
                    if (!std::isfinite(*c))
                        *c = 0.0f;
                }
                auto beyond = [](float c) { return c < -kDirectionLimit || c > kDirectionLimit; };
                // Halving the direction while doubling the speed leaves the velocity unchanged:
                // 40000 at speed 2 becomes 20000 at speed 4.
                while (beyond(p.direction.x) || beyond(p.direction.y) || beyond(p.direction.z)) {
                    p.direction = p.direction * 0.5f;
                    p.speed *= 2.0f;
                }
                p.velocityChanged = 0;
            }
            p.position = p.position + p.direction * (p.speed * h);
        }

        // Spawn may have set the flag in this very sub-step. The stored heights then belong to the
        // previous tile, so culling pauses until a later Update has queried the new one.
        if (levelPending == 0)
            CullByLevel(def);

        // Both 0 and the unset mark fail this test and leave sizes alone. Past the end time the
        // size jumps to the final size.
        if (def.sizeChangeEnd > kParticleUnsetTime) {
            const float grow = def.sizeRate * h;
            for (Particle& p : particles) {
                if (p.age < def.sizeChangeEnd)
                    p.size += grow;
                else
                    p.size = def.finalSize;
            }
        }

        // Rebuilt in every sub-step, so the caller sees the bounds of the last one. Each particle
        // reaches its size in every direction; both corners go into min and max because a negative
        // size swaps them.
        BoundingBox bounds = BoundingBox::Empty();
        for (const Particle& p : particles) {
            const Vector3f low = p.position - Vector3f { p.size, p.size, p.size };
            const Vector3f high = p.position + Vector3f { p.size, p.size, p.size };
            bounds.min.x = std::min({ bounds.min.x, low.x, high.x });
            bounds.min.y = std::min({ bounds.min.y, low.y, high.y });
            bounds.min.z = std::min({ bounds.min.z, low.z, high.z });
            bounds.max.x = std::max({ bounds.max.x, low.x, high.x });
            bounds.max.y = std::max({ bounds.max.y, low.y, high.y });
            bounds.max.z = std::max({ bounds.max.z, low.z, high.z });
        }

        const float colourStep = h;
        for (Particle& p : particles) {
            if (p.colourFading != 0) {
                // At the end time the three colour bytes take the final colour exactly, whatever
                // the fade had reached, and the alpha byte is kept for its own fade.
                if (p.age >= def.colourFadeEnd) {
                    p.colourFading = 0;
                    p.packedColour = (p.packedColour & 0xFFu) | (def.finalColour & 0xFFFFFF00u);
                } else {
                    SetByte(p.packedColour, 0, ChannelByte(p.channel0));
                    p.channel2 = LimitChannel(p.channel2 + def.fadeRate[2] * colourStep);
                    SetByte(p.packedColour, 16, ChannelByte(p.channel2));
                    p.channel1 = LimitChannel(p.channel1 + def.fadeRate[1] * colourStep);
                    SetByte(p.packedColour, 8, ChannelByte(p.channel1));
                    p.channel3 = LimitChannel(p.channel3 + def.fadeRate[3] * colourStep);
                    SetByte(p.packedColour, 24, ChannelByte(p.channel3));
                }
            }
            if (p.alphaFading != 0) {
                if (p.age < def.alphaFadeEnd) {
                    p.channel0 = LimitChannel(p.channel0 + def.fadeRate[0] * colourStep);
                    SetByte(p.packedColour, 0, ChannelByte(p.channel0));
                } else {
                    p.alphaFading = 0;
                    SetByte(p.packedColour, 0, def.finalColour & 0xFFu);
                }
            }
            if (p.angularSpeed != 0.0f) {
                // fmod keeps the sign of its first operand, so a negative result needs one more
                // turn: 0.1 - 0.3 gives -0.2, stored as about 6.083.
                p.rotation = std::fmod(p.rotation - p.angularSpeed * h, kTwoPi);
                if (p.rotation < 0.0f)
                    p.rotation += kTwoPi;
            }
        }

        box.min = Vector4f { bounds.min.x, bounds.min.y, bounds.min.z, 0.0f };
        box.max = Vector4f { bounds.max.x, bounds.max.y, bounds.max.z, BoundingBox::NoRadius };
    }
    return false;
}

} // namespace hvn
