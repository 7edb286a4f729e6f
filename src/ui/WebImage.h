#pragma once

#include "archive/ArchiveStatus.h"
#include "core/SharedPtr.h"
#include "core/String.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace hvn {

class GpuTexture;
class HttpRequest;

// A graphic's picture fetched from the game's web service: one GET of
// "<base>/img/image_<id>.png", started on the first poll. Only an answer of content type
// "image/png" whose picture decodes, and fits the device's texture size, becomes a texture;
// anything else leaves the image NotFound for good (nothing is retried while it lives).
//
// Main thread only (the transfer itself runs on the thread pool).
class WebImage {
public:
    // Makes a texture of the fetched PNG bytes; true with `texture` set when they decode.
    using Upload = std::function<bool(const uint8_t* bytes, size_t size, SharedPtr<GpuTexture>& texture)>;

    explicit WebImage(int32_t imageId);
    ~WebImage();
    WebImage(const WebImage&) = delete;
    WebImage& operator=(const WebImage&) = delete;

    [[nodiscard]] static String UrlFor(const String& baseUrl, int32_t imageId);
    // The PNG's size from its header; false when the bytes do not start like a PNG.
    [[nodiscard]] static bool PngSize(const uint8_t* bytes, size_t size, uint32_t& width, uint32_t& height);

    // Starts the request on the first call (nothing while the base URL is empty), then answers
    // Pending while it runs, Ready once the texture is made, NotFound after any failure.
    [[nodiscard]] ArchiveStatus Poll(const String& baseUrl, uint32_t maxTextureSize, const Upload& upload);
    [[nodiscard]] const SharedPtr<GpuTexture>& Texture() const { return m_texture; }
    [[nodiscard]] int32_t ImageId() const { return m_imageId; }
    [[nodiscard]] bool Started() const { return m_phase != Phase::Unstarted; }

private:
    enum class Phase : uint8_t { Unstarted, Running, Ready, Failed };

    int32_t m_imageId;
    Phase m_phase = Phase::Unstarted;
    std::unique_ptr<HttpRequest> m_request;
    SharedPtr<GpuTexture> m_texture;
};

} // namespace hvn
