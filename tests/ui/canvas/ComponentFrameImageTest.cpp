// A headless frame of an interface decoded from records: containers with insets, a panel, a
// grid, rectangles and a line, laid out by the interface manager and drawn through its child
// walk, against the picture tools/component_frame_fixtures.py composes from the same rectangles.

#include "renderer/canvas/CanvasFixture.h"

#include "../ManagerTestSupport.h"
#include "../UiTestSupport.h"
#include "support/ReferenceImage.h"
#include "ui/InterfaceRecordTable.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace hvn {
namespace {

// The records are stored, opened as root and fetched from the store under this one id, so the
// three uses have to agree.
constexpr int32_t kFrameInterface = 9;

// Loads frame-0.rec up to frame-(count-1).rec in index order. Without a readable count.txt the
// count stays 0 and the result is empty; a record file that can't be opened still adds an empty
// entry.
std::vector<std::vector<uint8_t>> FrameRecords()
{
    const std::string folder = KILN_COMPONENT_FRAME;
    int count = 0;
    std::ifstream(folder + "/count.txt") >> count;
    std::vector<std::vector<uint8_t>> records;
    for (int i = 0; i < count; ++i) {
        std::ifstream in(folder + "/frame-" + std::to_string(i) + ".rec", std::ios::binary);
        // Stream buffer iterators copy the raw bytes; formatted extraction would skip those that
        // happen to equal whitespace.
        records.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return records;
}

// Adds no SetUp of its own, so the test sets the target size, state and clip before it draws.
class ComponentFrameImageTest : public test::CanvasFixture {};

TEST_F(ComponentFrameImageTest, ContainersPanelGridRectanglesAndALineMatchTheComposedPicture)
{
    const std::vector<std::vector<uint8_t>> records = FrameRecords();
    ASSERT_EQ(records.size(), 13u);
    kiln_test::ManagerFixture f;
    f.records.SetRecords(kFrameInterface, kiln_test::Records(records));
    // The fixture keeps ownership of the canvas, which outlives the local manager.
    f.manager.SetCanvas(canvas.get());
    f.manager.SetRootInterface(kFrameInterface);
    f.manager.Tick(0);
    // Starts as Pending so that the check below passes only if the store reports Ready.
    ArchiveStatus status = ArchiveStatus::Pending;
    const SharedPtr<DecodedInterface> tree = f.store.GetInterface(status, kFrameInterface, 0);
    ASSERT_EQ(status, ArchiveStatus::Ready);
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->roots.Size(), 1u);

    // Pixels that nothing draws on are compared too, so they need a known value.
    context->ClearColour(target.Get(), 0.0f, 0.0f, 0.0f, 0.0f);
    canvas->SetTargetSize(kTargetSize, kTargetSize);
    canvas->PushState(targetState);
    canvas->SetClipRect(-1, -1, 0, 0);
    f.manager.DrawComponentList(tree->roots, 0, 0, 0, 0, kTargetSize, kTargetSize, 1.0f);
    canvas->PopState();
    canvas->EndFrame();
    context->BindFrameBuffer(target.Get());
    const test::RgbaImage actual = test::ReadFramebufferImage(kTargetSize, kTargetSize);

    test::RgbaImage expected;
    ASSERT_TRUE(test::ReadPng(std::string(KILN_COMPONENT_FRAME) + "/frame.png", expected));
    const ::testing::AssertionResult match = test::ImagesMatch(expected, actual, 2);
    // Keeps the rendered picture for inspection on a mismatch; a failed write is ignored, as the
    // expectation below still reports the mismatch.
    if (!match)
        (void)test::WritePng(std::filesystem::path(hvn::test::BinaryDir()) / "reference-image-failures" / "component-frame.png",
                             actual);
    EXPECT_TRUE(match);
}

} // namespace
} // namespace hvn
