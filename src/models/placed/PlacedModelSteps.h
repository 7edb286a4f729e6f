#pragma once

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

} // namespace PlacedModelSteps

} // namespace hvn
