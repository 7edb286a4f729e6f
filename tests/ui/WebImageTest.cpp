// Web images fetched from the web service stand-in: only a decodable image/png answer that fits
// the texture size becomes a texture; everything else is NotFound for good.

#include "ui/WebImage.h"

#include "archive/PngDecode.h"
#include "net/HttpRequest.h"
#include "support/StandIn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace hvn {
namespace {

// Decodes what would be uploaded, so the test sees the picture the stand-in sent.
struct RecordingUpload {
    WebImage::Upload Function()
    {
        return [this](const uint8_t* bytes, size_t size, SharedPtr<GpuTexture>&) {
            ++calls;
            return DecodePngRgba(std::span<const uint8_t>(bytes, size), image);
        };
    }
    int32_t calls = 0;
    RgbaImage image;
};

// Polls until the image leaves Pending or the loop runs out (a bound, not a timing assertion).
ArchiveStatus PollToEnd(WebImage& image, const String& base, uint32_t maxSide, const WebImage::Upload& upload)
{
    ArchiveStatus status = image.Poll(base, maxSide, upload);
    for (int i = 0; i < 1500 && status == ArchiveStatus::Pending; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        status = image.Poll(base, maxSide, upload);
    }
    return status;
}

class WebImageTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(web.Start("web_standin.py", { "--lifetime", "120" })); }
    // The stand-in's request log.
    std::string Log()
    {
        HttpRequest request;
        request.url = String(web.Url("/_log").c_str());
        request.state.store(int32_t(HttpState::Running));
        HttpRunner::Perform(request);
        return std::string(reinterpret_cast<const char*>(request.body.Data()), request.body.Size());
    }
    static int32_t Count(const std::string& text, const std::string& part)
    {
        int32_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
    [[nodiscard]] String Base() const { return String(("http://127.0.0.1:" + std::to_string(web.Port())).c_str()); }

    kiln_test::StandIn web;
};

TEST_F(WebImageTest, UrlNamesTheImage)
{
    EXPECT_STREQ(WebImage::UrlFor(String("http://w.example"), 42).CStr(), "http://w.example/img/image_42.png");
}

TEST_F(WebImageTest, PngAnswerBecomesReadyWithThePicture)
{
    WebImage image(3);
    RecordingUpload upload;
    EXPECT_EQ(PollToEnd(image, Base(), 4096, upload.Function()), ArchiveStatus::Ready);
    ASSERT_EQ(upload.calls, 1);
    ASSERT_EQ(upload.image.width, 3u);
    ASSERT_EQ(upload.image.height, 3u);
    // Pixel (2, 1): red 16, green 8, blue = the id, opaque.
    const uint8_t* p = &upload.image.pixels[(1 * 3 + 2) * 4];
    EXPECT_EQ(std::vector<uint8_t>(p, p + 4), std::vector<uint8_t>({ 16, 8, 3, 255 }));
    EXPECT_EQ(image.Poll(Base(), 4096, upload.Function()), ArchiveStatus::Ready);
    EXPECT_EQ(upload.calls, 1) << "made once";
}

TEST_F(WebImageTest, EveryOtherAnswerIsNotFoundAndNeverRetried)
{
    struct Case {
        const char* name;
        int32_t id;
        bool refusedPort;
        uint32_t maxSide;
    };
    const Case cases[] = {
        { "other content type",          100, false, 4096 },
        { "corrupt PNG",                 101, false, 4096 },
        { "header larger than possible", 102, false, 4096 },
        { "larger than the device",      9,   false, 8 },
        { "404",                         555, false, 4096 },
        { "refused port",                3,   true,  4096 },
    };
    for (const Case& c : cases) {
        // Port 9 on loopback refuses connections.
        const String base = c.refusedPort ? String("http://127.0.0.1:9") : Base();
        WebImage image(c.id);
        RecordingUpload upload;
        EXPECT_EQ(PollToEnd(image, base, c.maxSide, upload.Function()), ArchiveStatus::NotFound) << c.name;
        EXPECT_EQ(upload.calls, 0) << c.name << ": nothing decoded or uploaded";
        EXPECT_EQ(image.Poll(base, c.maxSide, upload.Function()), ArchiveStatus::NotFound) << c.name;
    }
    // Each image the stand-in saw was asked for once: nothing was retried.
    const std::string log = Log();
    for (const char* path : { "image_100.png", "image_101.png", "image_102.png", "image_9.png", "image_555.png" })
        EXPECT_EQ(Count(log, path), 1) << path;
}

TEST_F(WebImageTest, SlowAnswerStaysPendingAndNoBaseUrlStartsNothing)
{
    WebImage unset(3);
    RecordingUpload upload;
    EXPECT_EQ(unset.Poll(String(), 4096, upload.Function()), ArchiveStatus::Pending);
    EXPECT_FALSE(unset.Started());

    WebImage slow(103);
    EXPECT_EQ(slow.Poll(Base(), 4096, upload.Function()), ArchiveStatus::Pending);
    EXPECT_TRUE(slow.Started());
    // A quick image asked after it completes while the slow one is still held by the stand-in.
    WebImage quick(2);
    EXPECT_EQ(PollToEnd(quick, Base(), 4096, upload.Function()), ArchiveStatus::Ready);
    EXPECT_EQ(slow.Poll(Base(), 4096, upload.Function()), ArchiveStatus::Pending);
}

} // namespace
} // namespace hvn
