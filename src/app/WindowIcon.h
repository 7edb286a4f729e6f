#pragma once

#include <cstdint>
#include <span>

struct SDL_Window;

namespace hvn {

// The product's icon, a PNG embedded in the program.
[[nodiscard]] std::span<const uint8_t> WindowIconPng();

// Decodes the PNG to RGBA and makes it the window's icon. False, and the icon left as it is,
// when there is no window, the bytes are no decodable PNG or SDL cannot wrap the pixels.
// Main thread only.
[[nodiscard]] bool SetWindowIcon(SDL_Window* window, std::span<const uint8_t> png);

} // namespace hvn
