// Trigger scripts found by name hash in the index of archive 12 that the archive stand-in serves,
// loaded through the archive store, decoded and run.

#include "archive/ArchiveStore.h"
#include "archive/DataBlock.h"
#include "script/ScriptTestSupport.h"
#include "script/StoreTriggerIndex.h"
#include "support/ArchiveTreeHarness.h"
#include "support/StandIn.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace hvn {
namespace {

constexpr uint32_t kScriptArchive = 12;

// An empty name gives the tree's root with a trailing slash, which is what the server receives as
// its root.
std::string TreePath(const std::string& name) { return std::string(KILN_SCRIPT_TREE) + "/" + name; }

// Owns a served archive tree and a store that reads from it. Start has to succeed before anything
// else is used, since the tree pointer is null until then.
class StoreHarness {
public:
    // The process id in the path keeps test processes running at the same time apart. A directory
    // left under the same name is removed first, so the cache starts empty.
    StoreHarness()
        : m_home(std::filesystem::temp_directory_path().string() + "/kiln-scripts-" + std::to_string(getpid()))
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_home, ignored);
        std::filesystem::create_directories(m_home + "/cache");
    }
    ~StoreHarness()
    {
        // The store's side goes first, while the server it talks to is still running, and the
        // directory goes last, once neither is using it.
        tree.reset();
        server.Stop();
        std::error_code ignored;
        std::filesystem::remove_all(m_home, ignored);
    }

    bool Start()
    {
        if (!server.Start("archive_server.py", { "--root", TreePath(""), "--lifetime", "120" }))
            return false;
        // Built only after the server has started, because its port is needed here.
        tree = std::make_unique<test::ArchiveTreeHarness>(m_home, server.Port(), TreePath("key.txt"), "scripts",
                                                          std::initializer_list<uint32_t> { kScriptArchive });
        return tree->store != nullptr;
    }

    // Pumps the store until the condition holds; false after the time-out.
    bool TickUntil(const std::function<bool()>& condition, int seconds = 30)
    {
        return tree->TickUntil(condition, seconds);
    }

    kiln_test::StandIn server;
    std::unique_ptr<test::ArchiveTreeHarness> tree;

private:
    std::string m_home;
};

// Script files read through the store; the registry's file table plays this part in the client.
class StoreScriptFiles final : public ScriptFileSource {
public:
    explicit StoreScriptFiles(StoreHarness& h)
        : m_h(h)
    {
    }
    // Turns the store's polled fetch into a blocking call: it repeats the request while pumping
    // the store until the status is no longer Pending. A time-out, a failed fetch or a missing
    // block all give an empty span.
    std::span<const uint8_t> ScriptFile(uint32_t id) override
    {
        ArchiveHandle& handle = *m_h.tree->handles.Find(kScriptArchive);
        ArchiveStatus status = ArchiveStatus::Pending;
        // Lets go of the block from the call before, so a caller should not keep using an earlier
        // span once it asks for another file.
        m_block.Reset();
        if (!m_h.TickUntil([&] {
                status = m_h.tree->store->FetchFile(m_block, handle, id, 0, 0, 0);
                return status != ArchiveStatus::Pending;
            }))
            return {};
        if (status != ArchiveStatus::Ready || !m_block)
            return {};
        // The block stays held in the member after the return, which keeps the bytes behind the
        // span alive.
        return m_block->Bytes();
    }

private:
    StoreHarness& m_h;
    DataBlockRef m_block;
};

TEST(ScriptTriggerEndToEnd, TriggersFindTheirScriptsByTheThreeKeys)
{
    StoreHarness h;
    ASSERT_TRUE(h.Start());
    ArchiveHandle& handle = *h.tree->handles.Find(kScriptArchive);
    // The archive's index has to be ready before the trigger lookups below, which search it by
    // name hash.
    ASSERT_TRUE(h.TickUntil([&] { return h.tree->store->RequireIndex(handle) == ArchiveStatus::Ready; }));

    StoreScriptFiles files(h);
    StoreTriggerIndex index(*h.tree->store, handle);
    kiln_test::RecordingReporter reporter;
    // The cache is given pointers to the file source and the trigger index, so both are declared
    // before it and are destroyed after it.
    ScriptCache cache(&files, nullptr, &index);
    ScriptRunner runner(nullptr, &cache, &reporter);

    struct Case {
        int32_t slot;
        int32_t subject;
        int32_t category;
        uint32_t script;
        int32_t result;
    };
    // Slot 76 is asked for with two subjects, and only 12 has a script of its own; 13 falls
    // through to script 501.
    const Case cases[] = {
        { 76, 12, -1, 500, 1 },  // the subject's own script
        { 76, 13, -1, 501, 2 },  // the catch-all
        { 19, 7, 3, 502, 42 },   // the category's script, which calls another
    };
    for (const Case& c : cases) {
        ScriptRef script;
        ASSERT_EQ(cache.FindTriggerScript(c.slot, c.subject, c.category, script), ArchiveStatus::Ready) << c.slot;
        EXPECT_EQ(script->id, c.script);
        ScriptVMState* state = runner.AcquireState(script);
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(runner.Interpret(*state, ScriptRunner::kDefaultLimit), nullptr);
        // Exactly one int may remain, so a script that left extra values behind would fail even
        // with the right result on top.
        ASSERT_EQ(state->intCount, 1u);
        EXPECT_EQ(state->intStack[0], c.result);
    }
    ScriptRef none;
    // Same slot and subject as the last case, with category 4 in place of 3. It finds nothing, so
    // script 502 was reached through its category and not through a catch-all for slot 19.
    EXPECT_EQ(cache.FindTriggerScript(19, 7, 4, none), ArchiveStatus::NotFound);
    EXPECT_TRUE(reporter.texts.empty());
}

} // namespace
} // namespace hvn
