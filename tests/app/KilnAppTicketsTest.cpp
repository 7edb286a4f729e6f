// The application's completion-ticket registry: the handlers reach it, and the end of each
// loading phase moves the server cycle on and releases the status box's loading message.

#include "app/KilnApp.h"
#include "app/StatusBox.h"
#include "handlers/HandlerContext.h"
#include "scene/CompletionTicketRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace hvn {
namespace {

// Calls the loading-phase hook directly through the handler context, with no server or network
// traffic, and compares the ticket cycle and the status box before and after.
TEST(KilnAppTickets, TheEndOfALoadingPhaseMovesTheHandlersCycleOn)
{
    // The process id keeps test processes running at the same time out of each other's directory.
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("kiln-apptickets-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    const char* previousHome = std::getenv("HOME");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const std::string savedHome = previousHome != nullptr ? previousHome : "";
    setenv("HOME", home.c_str(), 1);
    {
        // The inner scope destroys the application before HOME changes back and its directory is
        // deleted.
        KilnApp app;
        ASSERT_TRUE(app.InitInput());
        ASSERT_TRUE(app.CreateConnections());
        HandlerContext& context = *app.SubsystemObjects().handlerContext;
        CompletionTicketRegistry* tickets = context.tickets;
        ASSERT_NE(tickets, nullptr);
        EXPECT_EQ(tickets, app.SubsystemObjects().completionTickets.get());
        ASSERT_TRUE(context.sessionHooks.loadingPhaseDone);

        const uint32_t start = tickets->CurrentCycle();
        // Without this hold, the Released check after the hook could pass even if the hook
        // released nothing.
        app.GetStatusBox().SetHoldLoading(true);
        ASSERT_FALSE(app.GetStatusBox().Released());
        context.sessionHooks.loadingPhaseDone();
        EXPECT_EQ(tickets->CurrentCycle(), start + 1);
        EXPECT_TRUE(app.GetStatusBox().Released()) << "the held loading message may go";
        // A second phase end, with no new hold, must still advance the cycle: from start 5, say,
        // to 6 and then 7.
        context.sessionHooks.loadingPhaseDone();
        EXPECT_EQ(tickets->CurrentCycle(), start + 2);
        app.Shutdown();
    }
    setenv("HOME", savedHome.c_str(), 1);
    // With an error code, remove_all reports a filesystem failure there instead of throwing, so
    // failed cleanup does not fail the test.
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}

} // namespace
} // namespace hvn
