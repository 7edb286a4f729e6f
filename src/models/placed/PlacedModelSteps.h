#pragma once

#include <array>
#include <cstdint>

namespace hvn {

class Model;
struct PlacedModelRecord;

namespace PlacedModelSteps {

// Gives every draw range that carries the model's current id the new key, then the model itself.
void RekeyDrawRanges(Model& model, int32_t key);

// Fits the model to the record's ground, when it has ground, a contour mode and no flag against
// it: mode 3 moves it by the placement matrix of the footprint (16-unit steps of the first two
// parameter bytes, tilt limits in 4-degree steps of the last two), any other mode contours it
// (bounds computed first). `turns` is what the ground routines take as the object's quarter turns.
void FitToGround(Model& model, const PlacedModelRecord& record, uint8_t turns);

// Where a separate instance (a copy left unturned and unmoved) stands: the world position of its
// origin and its rotation (x, y, z, w), the same turn, offset, orientation and translation a
// merged copy's vertices are given.
void InstanceTransform(const PlacedModelRecord& record, std::array<float, 3>& position, std::array<float, 4>& rotation);

} // namespace PlacedModelSteps

} // namespace hvn
