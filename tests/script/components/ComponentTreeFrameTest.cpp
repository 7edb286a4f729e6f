// Dynamic children that a script creates, places, sizes, colours, reorders, hides and deletes,
// drawn headless through the interface manager's child walk, against the frame the independent
// python model composes for the same script.

#include "renderer/canvas/CanvasFixture.h"

#include "script/components/ComponentOpTestSupport.h"
#include "support/ReferenceImage.h"
#include "ui/ManagerTestSupport.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <sstream>
#include <string>

namespace hvn {
namespace {

using namespace kiln_test;

constexpr int32_t kFrameInterface = 4;
// The interface number fills the high half and the low half is 0, so this is component 0. The
// model is given this id to build its script around.
constexpr int32_t kTreeFrameContainerUid = kFrameInterface << 16;

class ComponentTreeFrameTest : public test::CanvasFixture {};

TEST_F(ComponentTreeFrameTest, ScriptBuiltChildrenDrawLikeTheModelsFrame)
{
    // Each seed yields its own script and picture from one run of the model, so the two always
    // belong together.
    for (int seed : { 1, 2, 3 }) {
        SCOPED_TRACE(seed);
        int code = 0;
        const std::string out = RunCommand("/usr/bin/python3 " + hvn::test::SourceDir()
                                               + "/tools/component_tree_model.py " + std::to_string(kTreeFrameContainerUid)
                                               + " " + std::to_string(seed) + " --frame",
                                           code);
        ASSERT_EQ(code, 0);
        Json::Value model;
        std::istringstream in(out);
        in >> model;
        const std::string hex = model["picture"].asString();
        // A pixel is four bytes of two hex digits each, hence 8 characters. The check comes before
        // the loop that cuts the string into pairs.
        ASSERT_EQ(hex.size(), size_t(kTargetSize) * kTargetSize * 8);
        test::RgbaImage expected { kTargetSize, kTargetSize, std::vector<uint8_t>(hex.size() / 2) };
        for (size_t i = 0; i < expected.pixels.size(); ++i)
            expected.pixels[i] = uint8_t(std::stoi(hex.substr(i * 2, 2), nullptr, 16));

        // A new manager and harness for each seed keep children made by one script out of the next
        // frame.
        ManagerFixture f;
        f.records.SetRecords(kFrameInterface, ReadRecords(kFrameInterface, 1));
        ScriptHarness harness;
        harness.runner.SetInterfaceStore(&f.store);
        ASSERT_TRUE(harness.Add(1, model["source"].asString()));
        ASSERT_TRUE(harness.Finished(harness.Run(1)));
        // The script has finished by now, and the rest of the frame needs only the manager, so the
        // store is detached from the runner.
        harness.runner.SetInterfaceStore(nullptr);

        f.manager.SetCanvas(canvas.get());
        f.manager.SetRootInterface(kFrameInterface);
        // The tick comes after the script has built the children and before anything is drawn.
        f.manager.Tick(0);
        ArchiveStatus status = ArchiveStatus::Pending;
        const SharedPtr<DecodedInterface> tree = f.store.GetInterface(status, kFrameInterface, 0);
        ASSERT_EQ(status, ArchiveStatus::Ready);
        ASSERT_TRUE(tree);

        // The target is shared by all seeds of the test and is cleared to transparent black, so
        // the last picture cannot show through.
        context->ClearColour(target.Get(), 0.0f, 0.0f, 0.0f, 0.0f);
        canvas->SetTargetSize(kTargetSize, kTargetSize);
        canvas->PushState(targetState);
        canvas->SetClipRect(-1, -1, 0, 0);
        f.manager.DrawComponentList(tree->roots, 0, 0, 0, 0, kTargetSize, kTargetSize, 1.0f);
        canvas->PopState();
        canvas->EndFrame();
        // The target is bound again so that the pixels are read from it, after EndFrame has closed
        // the canvas's work.
        context->BindFrameBuffer(target.Get());
        const test::RgbaImage actual = test::ReadFramebufferImage(kTargetSize, kTargetSize);
        // A tolerance of 2 allows for small rounding differences between the model's arithmetic
        // and the renderer's.
        const ::testing::AssertionResult match = test::ImagesMatch(expected, actual, 2);
        // The drawn picture is saved only on a mismatch, under the seed's name. The result of
        // writing is dropped, because the check below already reports the failure.
        if (!match)
            (void)test::WritePng(std::filesystem::path(hvn::test::BinaryDir()) / "reference-image-failures"
                                     / ("component-tree-" + std::to_string(seed) + ".png"),
                                 actual);
        EXPECT_TRUE(match);
    }
}

} // namespace
} // namespace hvn
