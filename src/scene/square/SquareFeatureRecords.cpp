/*
 * Turns the bytes of a square's feature file into records and a parallel list of definition ids,
 * both appended to the caller's vectors. Read fetches the file and hands it to Decode, which works
 * out each record's position, orientation and direction matrix and takes back its own additions
 * when the bytes run out. Because both vectors grow in step, an id belongs to the record added at
 * the same step.
 */
#include "scene/square/SquareFeatureRecords.h"

#include "core/Matrix33.h"
#include "core/PacketBuffer.h"
#include "core/Quaternion.h"
#include "core/ReciprocalSqrt.h"
#include "core/ReportHook.h"
#include "core/Vector3f.h"
#include "scene/square/SquareFiles.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace hvn {

namespace {

constexpr float kRecordsPi = 3.1415927f;

// The set lives as long as the process, so a group is reported once however many times its square
// is read again.
void ReportMalformedOnce(uint32_t group)
{
    static std::unordered_set<uint32_t> reported;
    if (reported.insert(group).second)
        Report(nullptr, __FILE__, __LINE__, "feature file of group %u is cut short; it adds no records", group);
}

void SetDirectionRotation(SquareFeatureRecord& record, const std::array<float, 3>& reference)
{
    float dx = record.directionX;
    float dz = record.directionZ;
    const float length = std::sqrt(dx * dx + dz * dz);
    if (length > 0.0f) {
        dx /= length;
        dz /= length;
    } else {
        dx = 0.0f;
        dz = 0.0f;
    }
    // Rounding may put the cosine a hair outside [-1, 1].
    const float cosine = std::clamp(reference[0] * dx + reference[2] * dz, -1.0f, 1.0f);
    const float theta = std::acos(cosine);
    // Cross product of the reference and (dx, 0, dz); the terms with the direction's y drop out
    // because it is zero.
    Vector3f axis { reference[1] * dz, reference[2] * dx - reference[0] * dz, -reference[1] * dx };
    axis = axis * Vector3f::InverseLength(axis);
    // Negating the half angle gives a turn of -theta about that axis.
    const float s = std::sin(-theta / 2.0f);
    Quaternion q;
    q.x = axis.x * s;
    q.y = axis.y * s;
    q.z = axis.z * s;
    q.w = std::cos(-theta / 2.0f);
    const Matrix33 m = QuaternionToMatrix3(q);
    std::copy(std::begin(m.m), std::end(m.m), record.directionRotation.begin());
}

} // namespace

bool SquareFeatureRecords::Decode(std::vector<SquareFeatureRecord>& records, std::vector<uint16_t>& ids,
                                  const uint8_t* bytes, size_t size, const std::array<float, 3>& reference)
{
    PacketBuffer in = PacketBuffer::View(bytes, size);
    const uint8_t count = in.ReadU8();
    if (in.HasError())
        return false;
    // The sizes on entry mark where this file's additions begin, so a failure removes only these
    // and keeps what earlier calls appended.
    const size_t firstRecord = records.size();
    const size_t firstId = ids.size();
    records.reserve(records.size() + count);
    ids.reserve(ids.size() + count);
    for (uint32_t i = 0; i < count; ++i) {
        SquareFeatureRecord& record = records.emplace_back();
        // Tile numbers become the centre of a 512-unit tile: 3 gives 1792 and -1 gives -256.
        record.x = float(in.ReadS8() * 512 + 256);
        record.z = float(in.ReadS8() * 512 + 256);
        record.extentX = in.ReadS8() * 512;
        record.extentZ = in.ReadS8() * 512;
        record.y = float(in.ReadS16());
        float ax = 0.0f;
        float ay = 0.0f;
        float az = 0.0f;
        in.ReadVector3f(ax, ay, az);
        const float angle = in.ReadF32();
        // The angle counts whole turns, since a quaternion takes the half angle: 0.25 gives the
        // sine and cosine of 45 degrees, a 90 degree rotation.
        const float s = std::sin(angle * kRecordsPi);
        const float c = std::cos(angle * kRecordsPi);
        const float n = ax * s * ax * s + ay * s * ay * s + az * s * az * s + c * c;
        const float r = ReciprocalSqrtChecked(n);
        record.orientation = { ax * s * r, ay * s * r, az * s * r, c * r };
        record.value = in.ReadU16();
        record.directionX = float(in.ReadS8()) * 0.02f;
        record.directionZ = float(in.ReadS8()) * 0.02f;
        ids.push_back(in.ReadU16());
        record.lifetime = kReadLifetime;
        // One check after the last field covers the whole record, so a half-read record is dropped
        // along with the complete ones before it.
        if (in.HasError()) {
            records.resize(firstRecord);
            ids.resize(firstId);
            return false;
        }
        SetDirectionRotation(record, reference);
    }
    return true;
}

bool SquareFeatureRecords::Read(std::vector<SquareFeatureRecord>& records, std::vector<uint16_t>& ids,
                                SquareFileSource& files, int32_t squareX, int32_t squareZ,
                                const std::array<float, 3>& reference)
{
    const uint32_t group = SquareFileSource::Group(squareX, squareZ);
    std::vector<uint8_t> bytes;
    const ArchiveStatus status = files.Fetch(group, SquareFileSource::kFeatureFile, bytes);
    if (status == ArchiveStatus::Pending)
        return false;
    // Any other status counts as a finished read without records, so the caller does not keep
    // retrying.
    if (status != ArchiveStatus::Ready)
        return true;
    if (!Decode(records, ids, bytes.data(), bytes.size(), reference))
        ReportMalformedOnce(group);
    return true;
}

} // namespace hvn
