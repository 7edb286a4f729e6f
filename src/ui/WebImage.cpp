/*
 * Fetches one picture over HTTP and turns it into a texture, driven by repeated calls to Poll. The
 * phase moves from Unstarted to Running and ends in Ready or Failed, and from then on Poll answers
 * from the phase alone.
 */
#include "ui/WebImage.h"

#include "core/PacketBuffer.h"
#include "gl/GpuTexture.h"
#include "net/HttpRequest.h"

#include <cstdio>
#include <cstring>

namespace hvn {

namespace {

constexpr uint8_t kPngSignature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };

} // namespace

WebImage::WebImage(int32_t imageId) : m_imageId(imageId) {}

WebImage::~WebImage()
{
    // A component that goes away does not wait for its download.
    if (m_request)
        m_request->Abort();
}

String WebImage::UrlFor(const String& baseUrl, int32_t imageId)
{
    char tail[48];
    std::snprintf(tail, sizeof tail, "/img/image_%d.png", imageId);
    String url = baseUrl;
    url.AppendCString(tail);
    return url;
}

// Needs the first 24 bytes. The error state is looked at once, after the reads, so width and
// height are written even when the result is false and must not be used then.
bool WebImage::PngSize(const uint8_t* bytes, size_t size, uint32_t& width, uint32_t& height)
{
    PacketBuffer data = PacketBuffer::View(bytes, size);
    uint8_t signature[8] = {};
    for (uint8_t& b : signature)
        b = data.ReadU8();
    (void)data.ReadU32(); // IHDR length
    const uint32_t kind = data.ReadU32();
    width = data.ReadU32();
    height = data.ReadU32();
    return !data.HasError() && std::memcmp(signature, kPngSignature, sizeof signature) == 0 &&
           kind == 0x49484452u; // "IHDR"
}

ArchiveStatus WebImage::Poll(const String& baseUrl, uint32_t maxTextureSize, const Upload& upload)
{
    switch (m_phase) {
    case Phase::Ready: return ArchiveStatus::Ready;
    case Phase::Failed: return ArchiveStatus::NotFound;
    case Phase::Unstarted:
        // The phase stays Unstarted, so a later poll with a base URL can still start the request.
        if (baseUrl.IsEmpty())
            return ArchiveStatus::Pending;
        m_request = std::make_unique<HttpRequest>();
        m_request->StartAsync(UrlFor(baseUrl, m_imageId), String());
        m_phase = Phase::Running;
        return ArchiveStatus::Pending;
    case Phase::Running: break;
    }
    if (!m_request->Finished())
        return ArchiveStatus::Pending;
    // Set ahead of the checks, so that each early return below leaves the image failed; the end of
    // the method replaces it with Ready.
    m_phase = Phase::Failed;
    if (m_request->State() != HttpState::Succeeded || !(m_request->contentType == "image/png"))
        return ArchiveStatus::NotFound;
    // The picture is outside input: its header is checked against the device's limit before
    // any pixel memory is asked for.
    const uint8_t* bytes = m_request->body.Data();
    const size_t size = m_request->body.Size();
    uint32_t width = 0;
    uint32_t height = 0;
    if (!PngSize(bytes, size, width, height) || width == 0 || height == 0 || width > maxTextureSize ||
        height > maxTextureSize)
        return ArchiveStatus::NotFound;
    if (!upload || !upload(bytes, size, m_texture))
        return ArchiveStatus::NotFound;
    // The bytes given to the upload belong to the request, so it is released after the upload has
    // finished with them.
    m_request.reset();
    m_phase = Phase::Ready;
    return ArchiveStatus::Ready;
}

} // namespace hvn
