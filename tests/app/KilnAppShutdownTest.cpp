// The place of every application member in the shutdown: the stage table names what each row
// releases, and the order of those names is the teardown order the launcher and the threads
// rely on. A member the application does not build yet keeps its row (without a step), so
// building it later cannot move it.
#include "app/ClientIdentity.h"
#include "app/KilnApp.h"
#include "login/LaunchArguments.h"
#include "settings/Locale.h"
#include "settings/SettingsStore.h"
#include "settings/SettingsTestSupport.h"

#include "core/ThreadPool.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "core/ThreadRegistry.h"
#include "core/WorkerThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace hvn {
namespace {

using Row = std::pair<int32_t, std::string>;

std::vector<Row> NamedRows()
{
    std::vector<Row> rows;
    for (const TeardownStep<KilnApp>& step : KilnApp::ShutdownSteps()) {
        if (step.member)
            rows.emplace_back(step.stage, step.member);
    }
    return rows;
}

TEST(KilnAppShutdown, EveryMemberIsReleasedAtItsFixedStageAndPlace)
{
    const std::vector<Row> expected = {
        {kNoStage, "probe flag"},
        {kNoStage, "login session"},
        {kNoStage, "PreloadList"},
        {kNoStage, "main-thread bucket pools"},
        {0,  "worker threads"},
        {0,  "ClientIdentity"},
        {0,  "PrefetchTracker"},
        {0,  "prefetch source"},
        {0,  "archive disk cache thread"},
        {2,  "player SettingsStore"},
        {2,  "GraphicsSettings"},
        {2,  "graphics targets"},
        {2,  "LocalPlayerInfo"},
        {2,  "login record"},
        {3,  "HuffmanCodec"},
        {3,  "AssetRequestQueue"},
        {3,  "sound-emitting scene entity pool"},
        {3,  "TextRecordList"},
        {6,  "graphics probe"},
        {6,  "thread pool jobs"},
        {7,  "ScriptRunner"},
        {7,  "SceneManager"},
        {8,  "scene manager's table object"},
        {8,  "ChatLog"},
        {8,  "InterfaceCounters"},
        {8,  "SlotRecordTable"},
        {8,  "TickCallbackLists"},
        {8,  "console step's callable holder"},
        {9,  "SharedRefSlot"},
        {9,  "ComponentEventRelay"},
        {9,  "MiniMenu"},
        {10, "InterfaceManager"},
        {10, "variable store mode link"},
        {10, "VarStore"},
        {10, "variable store events"},
        {10, "player variables"},
        {10, "start-up stage object"},
        {10, "LoginManager"},
        {10, "ComponentIndex"},
        {10, "component index host"},
        {10, "login settings"},
        {10, "totp settings"},
        {10, "login details"},
        {11, "InterfaceModelCacheHolder"},
        {11, "SpriteCache"},
        {11, "PlayerNameList"},
        {12, "ClientStateSync"},
        {12, "OverlayManager"},
        {12, "console"},
        {13, "ServerConnectionManager"},
        {13, "ClientReports"},
        {13, "TickExpiryList"},
        {13, "login host"},
        {14, "ScriptCache"},
        {14, "WorldCamera"},
        {15, "HandlerSharedState"},
        {15, "GroupState"},
        {15, "SessionLogin"},
        {15, "LoginLinks"},
        {15, "login key"},
        {16, "renderer hash maps"},
        {16, "frame draw references"},
        {17, "world map areas"},
        {17, "world map loader"},
        {17, "FontCache"},
        {17, "sprite atlas"},
        {17, "sprite groups"},
        {17, "ConfigDefinitions"},
        {17, "FontArchiveLoader"},
        {17, "definition source"},
        {18, "Renderer"},
        {19, "PrefetchTracker if still held"},
        {20, "ArchiveStore"},
        {21, "ListPairRecord"},
        {21, "input signal listeners"},
        {22, "AudioManager"},
        {22, "font library"},
        {23, "SharedLruCachePair"},
        {25, "archive handles"},
        {26, "dispatcher's default signals"},
        {26, "LoadingScreen"},
        {27, "render device objects"},
        {28, "ErrorReporter"},
        {28, "WorldEndpointList"},
        {28, "endpoint parameters"},
        {28, "process-wide ping service"},
        {29, "launcher connection"},
        {29, "thread pool"},
    };
    const std::vector<Row> rows = NamedRows();
    EXPECT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < std::min(rows.size(), expected.size()); ++i) {
        EXPECT_EQ(rows[i].second, expected[i].second) << "row " << i;
        EXPECT_EQ(rows[i].first, expected[i].first) << expected[i].second;
    }
}

TEST(KilnAppShutdown, TableReachesEveryStageButTwentyFourAndNamesEveryStep)
{
    std::set<int32_t> stages;
    for (const TeardownStep<KilnApp>& step : KilnApp::ShutdownSteps()) {
        stages.insert(step.stage);
        // A step that runs says what it releases, so a recording of the teardown can name it.
        if (step.run) {
            EXPECT_NE(step.member, nullptr) << "a step of stage " << step.stage;
        }
    }
    std::set<int32_t> expected { kNoStage };
    for (int32_t stage = 0; stage <= 29; ++stage) {
        if (stage != 24)
            expected.insert(stage);
    }
    EXPECT_EQ(stages, expected);
}

// A start that never happened (or stopped before any subsystem was built) still shuts down:
// every row skips what was never made, and the table runs to its end.
TEST(KilnAppShutdown, ShutdownOfAnApplicationThatNeverStartedReleasesNothingAndEnds)
{
    KilnApp app;
    app.Shutdown();
    EXPECT_EQ(app.GetArchiveStore(), nullptr);
    EXPECT_EQ(app.GetLoadingScreen(), nullptr);
    EXPECT_EQ(app.Launcher(), nullptr);
}


// Parses launch arguments given as "id value" pairs into the application's parameters.
void ParseInto(KilnApp& app, std::vector<std::string> pairs)
{
    std::vector<String> arguments {String("kiln")};
    for (const std::string& item : pairs)
        arguments.emplace_back(item.c_str());
    (void)ParseLaunchArguments(app.Params(), arguments);
}

TEST(KilnAppShutdown, ClientIdentityIsMadeOnlyFromParametersThatCanStartTheClient)
{
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        bool made;
    } cases[] = {
        {"complete",          {"27", "1", "35", "http://lobby.example", "5", "2", "40", "https://web.example", "9", "abc"}, true},
        {"no first world",    {"35", "http://lobby.example", "5", "2"},                                                   false},
        {"no server address", {"27", "1", "5", "2"},                                                                      false},
        {"nothing parsed",    {},                                                                                         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KilnApp app;
        if (!c.arguments.empty())
            ParseInto(app, c.arguments);
        EXPECT_EQ(app.CreateClientIdentity(), c.made);
        EXPECT_EQ(app.GetClientIdentity() != nullptr, c.made);
    }
    KilnApp app;
    ParseInto(app, cases[0].arguments);
    ASSERT_TRUE(app.CreateClientIdentity());
    const ClientIdentity& identity = *app.GetClientIdentity();
    EXPECT_STREQ(identity.kindName.CStr(), "client");
    EXPECT_EQ(identity.game, &GameById(2));
    EXPECT_EQ(identity.language, app.Params().Language());
    EXPECT_EQ(identity.environment, app.Params().Environment());
    EXPECT_STREQ(identity.webAddress.CStr(), "https://web.example");
    EXPECT_STREQ(identity.launchText.CStr(), "abc");
}

struct MemberPresence {
    int32_t stage;
    bool identity;
    bool playerSettings;
    bool operator==(const MemberPresence&) const = default;
};

// The identity goes with the prefetch at stage 0, after the workers; the player store goes at
// stage 2, after its "uid" read, and what was written to it before the shutdown is in its file
// afterwards. A store replaced at start-up hands its values on through the file.
TEST(KilnAppShutdown, IdentityAndPlayerStoreGoAtTheirStagesAndTheStoresValuesAreKept)
{
    (void)test::TestHome();
    SettingsStore::SetWaitLimit(std::chrono::seconds(60));
    KilnApp app;
    ParseInto(app, {"27", "1", "35", "http://lobby.example", "5", "3"});
    ASSERT_TRUE(app.CreateClientIdentity());
    app.OpenPlayerSettings();
    SettingsStore* first = app.GetPlayerSettings();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->SetBytes("colour", "7", 1));
    app.OpenPlayerSettings();
    SettingsStore* second = app.GetPlayerSettings();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetValueSize("colour"), 1u);
    EXPECT_TRUE(second->SetBytes("volume", "40", 2));

    std::vector<MemberPresence> seen;
    RunTeardown(KilnApp::ShutdownSteps(), app, [&](int32_t stage) {
        seen.push_back({stage, app.GetClientIdentity() != nullptr, app.GetPlayerSettings() != nullptr});
    });
    SettingsStore::SetWaitLimit(SettingsStore::kDefaultWaitLimit);

    std::vector<MemberPresence> expected = {{0, true, true}, {1, false, true}, {2, false, true}};
    for (int32_t stage = 3; stage <= 29; ++stage) {
        if (stage != 24)
            expected.push_back({stage, false, false});
    }
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], expected[i]) << "stage " << seen[i].stage << ": identity " << seen[i].identity
                                        << ", player store " << seen[i].playerSettings;
    }
    const std::string file = test::TestHome() + "/Halvern/" + GameById(3).displayName + "/Settings.qcache";
    // The load stored the placeholder identifier beside what the test wrote.
    EXPECT_EQ(test::SqliteQuery(file, "SELECT KEY||'='||DATA FROM player ORDER BY KEY;"),
              "colour=7\nuid=" + std::string(48, 'F') + "\nvolume=40");
}

// The scene manager goes at stage 7, after the script runner; the scenes it made are emptied
// first, so one that another holder keeps holds no hierarchy any more.
TEST(KilnAppShutdown, TheSceneManagerGoesAtStageSevenAndEmptiesItsScenesFirst)
{
    ASSERT_TRUE(SceneNodePools::Acquire());
    {
        KilnApp app;
        app.CreateSceneManager();
        ASSERT_NE(app.GetSceneManager(), nullptr);
        SceneRef kept = app.GetSceneManager()->CreateScene({}, 0, 0, 3, 3);
        ASSERT_TRUE(kept);
        SceneNode* loose = AllocateSceneNode();
        kept->Root()->AddChild(*loose);

        std::vector<std::pair<int32_t, bool>> seen;
        RunTeardown(KilnApp::ShutdownSteps(), app, [&](int32_t stage) {
            if (stage >= 6 && stage <= 8)
                seen.emplace_back(stage, app.GetSceneManager() != nullptr);
        });
        const std::vector<std::pair<int32_t, bool>> expected {{6, true}, {7, true}, {8, false}};
        EXPECT_EQ(seen, expected);
        EXPECT_TRUE(kept->Rows().empty());
        EXPECT_EQ(kept->Root()->ChildCount(), 0u);
        EXPECT_EQ(loose->parent, nullptr);
        SceneNode::Release(loose);
    }
    SceneNodePools::Release();
}

// A named worker busy in 1 ms turns and pools' jobs still running when the shutdown starts: the
// worker is stopped and joined with the others at stage 0, and by stage 7, where the objects jobs
// may reach start to go, every job has finished. Run under ThreadSanitizer as well.
TEST(KilnAppShutdown, ABusyWorkerAndPoolJobsInFlightAreDoneBeforeTheObjectsTheyReachGo)
{
    class BusyWorker final : public WorkerThread {
    public:
        void OnUpdate(uint64_t, float) override
        {
            turns.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::atomic<int> turns {0};
    };
    auto worker = std::make_shared<BusyWorker>();
    worker->SetPeriod(0);
    ASSERT_TRUE(ThreadRegistry::Instance().StartThread("BusyWorker", worker));
    for (int i = 0; i < 5000 && worker->turns.load() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(worker->turns.load(), 3);

    // Jobs on both process-wide pools (the bakes of animations run on the background one), whose
    // last ones end after the other pool's.
    constexpr int kJobs = 16;
    std::atomic<int> finished {0};
    const std::pair<ThreadPool*, int> pools[] = { { &ThreadPool::Instance(), 20 }, { &ThreadPool::Background(), 60 } };
    for (const std::pair<ThreadPool*, int>& entry : pools) {
        const int turns = entry.second;
        for (int i = 0; i < kJobs; ++i) {
            (void)entry.first->Submit([&finished, turns] {
                for (int turn = 0; turn < turns; ++turn)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                finished.fetch_add(1, std::memory_order_acq_rel);
            });
        }
    }

    KilnApp app;
    bool workerGoneAtStageOne = false;
    int finishedAtStageSeven = -1;
    RunTeardown(KilnApp::ShutdownSteps(), app, [&](int32_t stage) {
        if (stage == 1)
            workerGoneAtStageOne = worker->HasExited() && ThreadRegistry::Instance().RunningCount() == 0;
        if (stage == 7)
            finishedAtStageSeven = finished.load(std::memory_order_acquire);
    });
    EXPECT_TRUE(workerGoneAtStageOne);
    EXPECT_EQ(finishedAtStageSeven, 2 * kJobs);
}

} // namespace
} // namespace hvn
