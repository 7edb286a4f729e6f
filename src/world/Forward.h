#pragma once

// Forward declarations of the world view types.
namespace hvn {

struct WorldAreaRequest;
struct WorldState;

} // namespace hvn
