#pragma once

#include <cstdint>

// The few GL enum values that default state records name in headers. Headers of the device
// layer do not include GL's own headers; the values are fixed by the GL registry.
namespace hvn::GlEnum {

constexpr uint32_t Zero = 0;
constexpr uint32_t One = 1;
constexpr uint32_t Less = 0x0201;
constexpr uint32_t Always = 0x0207;
constexpr uint32_t Front = 0x0404;
constexpr uint32_t Back = 0x0405;
constexpr uint32_t Keep = 0x1E00;
constexpr uint32_t Fill = 0x1B02;
constexpr uint32_t FuncAdd = 0x8006;
constexpr uint32_t Texture2D = 0x0DE1;
constexpr uint32_t ArrayBuffer = 0x8892;
constexpr uint32_t ElementArrayBuffer = 0x8893;
constexpr uint32_t PixelUnpackBuffer = 0x88EC;
constexpr uint32_t UnsignedShort = 0x1403;
constexpr uint32_t UnsignedInt = 0x1405;

}
