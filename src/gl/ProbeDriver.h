#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hvn {

// What the device probe asks of the GL implementation. The probe's decisions are a function of
// these answers only, so that rules for hardware this machine does not have can be tested with a
// driver made of tables. Parameter names are GL enum values. Called on the thread whose GL
// context is current.
class ProbeDriver {
public:
    virtual ~ProbeDriver() = default;

    // glGetString; none when GL answers null.
    virtual std::optional<std::string> GetString(uint32_t name) = 0;
    // glGetIntegerv into `count` values (at most 4); values GL does not write stay 0.
    virtual void GetIntegers(uint32_t name, int32_t* values, int32_t count) = 0;
    virtual float GetFloat(uint32_t name) = 0;
    // glGetStringi(GL_EXTENSIONS, index); none when GL answers null.
    virtual std::optional<std::string> GetExtension(uint32_t index) = 0;
    // Uploads zeroed data for one compressed 2D texture of the given size in a fresh texture
    // object, then, when `subImageSize` is not 0, one 4 x 4 sub-image at (4, 4) of that many
    // bytes. Pending errors are drained first; answers whether GL raised no error. The texture
    // is deleted and GL_TEXTURE_2D unbound afterwards.
    virtual bool TryCompressedUpload(uint32_t format, int32_t width, int32_t height, int32_t imageSize,
                                     int32_t subImageSize) = 0;
    // Whether a 1 x 1 framebuffer with one colour texture of the given texture format id (and
    // no depth or stencil) is complete.
    virtual bool TryRenderableFormat(int32_t textureFormatId) = 0;

    int32_t GetInteger(uint32_t name)
    {
        int32_t value = 0;
        GetIntegers(name, &value, 1);
        return value;
    }
};

}
