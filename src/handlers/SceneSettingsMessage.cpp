/*
 * Turns a scene settings message into a sparse record of overrides. The decoder walks a flag word
 * from its lowest bit up, and a fixed rule table tells for each set bit how many bytes to read,
 * how to convert them and which slot takes the result. The body carries no field names or lengths,
 * so the table order is the wire format: one wrong rule shifts every later field. The finished
 * record then moves to the scene manager, which holds it as pending.
 */
#include "handlers/SceneSettingsMessage.h"

#include "core/PacketBuffer.h"
#include "scene/SceneManager.h"
#include "scene/SceneSettingsOverride.h"

#include <memory>

namespace hvn {

namespace {

enum class FieldKind : uint8_t {
    Colour,     // u32: (value << 8) | 0xFF
    Scalar,     // f32
    Negated,    // 3 x f32, each negated
    Vector,     // 3 x f32
    Short,      // u16
    ShortSkip8, // u16, then 8 bytes not used
    Pair,       // u16, f32
    Flag,       // u32: value == 1
    Integer,    // u32
    UnitColour, // u32: red, green, blue bytes scaled to 0..1
};

// The index picks a slot in the array that belongs to the kind, so equal indexes of different
// kinds don't clash. Negated and Vector are the exception: both write to the vectors array, where
// Negated has slot 0 and Vector slots 1 to 3.
struct FieldRule {
    FieldKind kind;
    uint8_t index;
    uint8_t section;
};

// What bit k of the flag word announces, in bit order.
constexpr FieldRule kRules[] = {
    { FieldKind::Colour, 0, 0 },     { FieldKind::Scalar, 0, 0 },     { FieldKind::Scalar, 1, 0 },
    { FieldKind::Scalar, 2, 0 },     { FieldKind::Negated, 0, 0 },    { FieldKind::Scalar, 3, 0 },
    { FieldKind::Colour, 1, 1 },     { FieldKind::Short, 0, 1 },      { FieldKind::Scalar, 4, 1 },
    { FieldKind::Scalar, 5, 1 },     { FieldKind::Scalar, 6, 1 },     { FieldKind::Scalar, 7, 1 },
    { FieldKind::Scalar, 8, 2 },     { FieldKind::Scalar, 9, 2 },     { FieldKind::Scalar, 10, 2 },
    { FieldKind::Short, 1, 3 },      { FieldKind::ShortSkip8, 2, 3 }, { FieldKind::Pair, 0, 4 },
    { FieldKind::Pair, 1, 4 },       { FieldKind::Pair, 2, 4 },       { FieldKind::Flag, 0, 5 },
    { FieldKind::Integer, 0, 5 },    { FieldKind::Scalar, 11, 5 },    { FieldKind::Scalar, 12, 5 },
    { FieldKind::Scalar, 13, 5 },    { FieldKind::Scalar, 14, 5 },    { FieldKind::Scalar, 15, 5 },
    { FieldKind::Flag, 1, 6 },       { FieldKind::Scalar, 16, 6 },    { FieldKind::Scalar, 17, 6 },
    { FieldKind::Scalar, 18, 6 },    { FieldKind::Scalar, 19, 6 },    { FieldKind::Vector, 1, 6 },
    { FieldKind::Vector, 2, 6 },     { FieldKind::Vector, 3, 6 },     { FieldKind::Scalar, 20, 7 },
    { FieldKind::Scalar, 21, 7 },    { FieldKind::Scalar, 22, 7 },    { FieldKind::Scalar, 23, 7 },
    { FieldKind::Scalar, 24, 7 },    { FieldKind::Scalar, 25, 7 },    { FieldKind::Scalar, 26, 7 },
    { FieldKind::Scalar, 27, 7 },    { FieldKind::UnitColour, 0, 7 }, { FieldKind::UnitColour, 1, 7 },
};
// Bits 0 to 44 need one rule each. The check catches an added or lost rule, but not two that
// changed places.
static_assert(sizeof(kRules) / sizeof(kRules[0]) == 45);

// 1 / 255 as the colour bytes are scaled.
constexpr float kByteScale = 0.003921569f;

// Setting the mark along with the value lets a sent zero be told from a field that was not sent.
template <typename T>
void Set(SceneSettingsOverride::Field<T>& field, const T& value)
{
    field.value = value;
    field.present = 1;
}

SceneSettingsOverride::Vector ReadVector(PacketBuffer& body)
{
    // Separate statements fix the order x, y, z, which the evaluation order of function arguments
    // would not.
    SceneSettingsOverride::Vector v;
    v.x = body.ReadF32();
    v.y = body.ReadF32();
    v.z = body.ReadF32();
    return v;
}

void ReadField(PacketBuffer& body, const FieldRule& rule, SceneSettingsOverride& out)
{
    switch (rule.kind) {
    case FieldKind::Colour:
        // The shift pushes out the top byte and the low byte becomes 255: 0x00112233 is stored as
        // 0x112233FF.
        Set(out.colours[rule.index], int32_t(body.ReadU32() << 8 | 0xFFu));
        break;
    case FieldKind::Scalar:
        Set(out.scalars[rule.index], body.ReadF32());
        break;
    case FieldKind::Negated: {
        const SceneSettingsOverride::Vector v = ReadVector(body);
        Set(out.vectors[rule.index], SceneSettingsOverride::Vector { -v.x, -v.y, -v.z });
        break;
    }
    case FieldKind::Vector:
        Set(out.vectors[rule.index], ReadVector(body));
        break;
    case FieldKind::Short:
        Set(out.shorts[rule.index], uint32_t(body.ReadU16()));
        break;
    case FieldKind::ShortSkip8:
        Set(out.shorts[rule.index], uint32_t(body.ReadU16()));
        // The unused bytes must still be stepped over, or the next field would start inside them.
        body.Skip(8);
        break;
    case FieldKind::Pair: {
        SceneSettingsOverride::Pair pair;
        pair.value = body.ReadU16();
        pair.scalar = body.ReadF32();
        Set(out.pairs[rule.index], pair);
        break;
    }
    case FieldKind::Flag:
        // A sent value other than 1 is stored as 0 but still marked present.
        Set(out.flags[rule.index], uint8_t(body.ReadU32() == 1 ? 1 : 0));
        break;
    case FieldKind::Integer:
        Set(out.integer, int32_t(body.ReadU32()));
        break;
    case FieldKind::UnitColour: {
        const uint32_t v = body.ReadU32();
        // For 0x00FF8000 this gives about 1.0, 0.502 and 0.
        Set(out.unitColours[rule.index],
            SceneSettingsOverride::Vector { float((v >> 16) & 0xFF) * kByteScale, float((v >> 8) & 0xFF) * kByteScale,
                                            float(v & 0xFF) * kByteScale });
        break;
    }
    }
    out.sectionPresent[rule.section] = 1;
}

} // namespace

bool DecodeSceneSettingsOverride(PacketBuffer& body, SceneSettingsOverride& out)
{
    // Clears marks left from an earlier use of the record. With flags 0x11, bits 0 and 4 are set:
    // 8 bytes of flags, 4 of colour, 12 of vector and the last 2 make 26 bytes.
    out = {};
    const uint64_t flags = body.ReadU64();
    for (size_t bit = 0; bit < sizeof(kRules) / sizeof(kRules[0]); ++bit) {
        if ((flags >> bit & 1) != 0)
            ReadField(body, kRules[bit], out);
    }
    out.lastShort = body.ReadU16();
    // Errors are tested once, after the last read, so on false the record may be partly filled and
    // must be dropped.
    return !body.HasError();
}

HandlerStatus HandleSceneSettingsOverride(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    auto record = std::make_unique<SceneSettingsOverride>();
    if (!DecodeSceneSettingsOverride(body, *record))
        return HandlerStatus::Error;
    // Without a scene manager the record is freed on return and the message still counts as
    // handled.
    if (context.scenes != nullptr)
        context.scenes->SetPendingOverride(std::move(record));
    return HandlerStatus::Handled;
}

} // namespace hvn
