#pragma once

// What the benchmarks that run the whole client in game over the served test world share: the
// tree's master-index key given to the client's settings, the world's centre tile, the client
// started against the archive stand-in and connected in game to tools/game_server.py (which only
// listens), so that its frames draw the world, and the percentile of frame times.
//
// The tree is the one tools/world_content.py world writes (world.json and key.txt at its top).

#include "app/KilnApp.h"
#include "handlers/HandlerContext.h"
#include "login/LocalPlayerInfo.h"
#include "login/PlayerRecords.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"
#include "settings/Locale.h"
#include "settings/SettingsStore.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace hvn::bench {

// The value at the given fraction of the sorted values (0.5 the median, 0.99 the p99), rounded
// to the nearest index.
inline double ServedWorldPercentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(fraction * double(values.size() - 1) + 0.5));
    return values[index];
}

// The calling thread's processor time (user and system) in milliseconds.
inline double ServedWorldThreadMilliseconds()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    auto milliseconds = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime);
}

// Prints the slowest 1 % of the frames (at least three) with the main thread's processor time
// in each: a slow frame whose processor time is most of it is the main thread's own work; one
// whose processor time is small waited (for the render thread, a lock, the scheduler).
inline void PrintSlowestFrames(const char* label, const std::vector<double>& wallMs, const std::vector<double>& cpuMs)
{
    std::vector<size_t> order(wallMs.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const size_t count = std::min(order.size(), std::max<size_t>(3, order.size() / 100));
    std::partial_sort(order.begin(), order.begin() + std::ptrdiff_t(count), order.end(),
                      [&](size_t a, size_t b) { return wallMs[a] > wallMs[b]; });
    std::printf("slowest %s frames (frame ms / main thread processor ms, frame index):", label);
    for (size_t i = 0; i < count; ++i)
        std::printf(" %.2f/%.2f #%zu", wallMs[order[i]], i < cpuMs.size() ? cpuMs[order[i]] : 0.0, order[i]);
    std::printf("\n");
}

// Puts the tree's key into the client's "init" settings, as the launcher would.
inline bool GiveServedWorldKey(const std::string& tree)
{
    std::ifstream keyFile(tree + "/key.txt");
    std::string exponent;
    std::string modulus;
    if (!(keyFile >> exponent >> modulus))
        return false;
    SettingsStore init;
    init.Open(GameById(0).displayName, 1, "init");
    init.WaitLoaded();
    const bool ok = init.SetBytes("MasterIndexExponent", exponent.c_str(), exponent.size()) &&
                    init.SetBytes("MasterIndexModulus", modulus.c_str(), modulus.size());
    init.Close();
    return ok;
}

// The centre tile of the world, from the builder's world.json ("centreTile": [x, z]).
inline bool ServedWorldCentreTile(const std::string& tree, int32_t& x, int32_t& z)
{
    std::ifstream in(tree + "/world.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = text.find("\"centreTile\"");
    if (at == std::string::npos)
        return false;
    return std::sscanf(text.c_str() + text.find('[', at), "[ %d , %d", &x, &z) == 2;
}

// Starts the client against the archive stand-in on `archivePort`, connects it to the game
// stand-in on `gamePort` and puts it in game with a local player record. The handler context,
// or null when the client did not start (then it is already shut down when it had started).
inline HandlerContext* StartServedWorldClient(KilnApp& app, int archivePort, int gamePort)
{
    StartOptions options;
    const std::string port = std::to_string(archivePort);
    for (const char* word : {"kiln", "27", "1", "35", "http://127.0.0.1:9", "37", "127.0.0.1"})
        options.arguments.emplace_back(word);
    for (const char* id : {"41", "42"}) {
        options.arguments.emplace_back(id);
        options.arguments.emplace_back(port.c_str());
    }
    if (!app.Init(options))
        return nullptr;
    app.SetRunning(true);
    app.Tick();
    HandlerContext* context = app.SubsystemObjects().handlerContext.get();
    if (context == nullptr) {
        app.Shutdown();
        return nullptr;
    }
    ServerConnection& connection = *app.GetConnections()->Game();
    connection.Connect("127.0.0.1", uint16_t(gamePort), 0);
    for (int i = 0; i < 400 && connection.IsConnecting(); ++i)
        connection.PollConnect(0, 10);
    app.SubsystemObjects().playerRecords->player = std::make_unique<LocalPlayerInfo>();
    // As once the root interface is loaded: from here each frame draws as well as ticks. Left in
    // the start-up presentation, a frame only ran the ticks that were due, else slept a
    // millisecond, and nothing was drawn.
    app.LeaveStartupPresentation();
    app.SetMode(AppMode::Game);
    return context;
}

inline void FocusedFrame(KilnApp& app, float dt);

// A second of the client's frames before the caller asks for an area, as a real client spends
// longer than that at its login screen: the stored settings' load arrives in one of them, and
// its Texturing level makes the material atlases' storage again (on the software renderer, a
// clear of the whole texture that the main thread waits for), which is start-up work, not
// streaming.
inline void SettleServedWorldClient(KilnApp& app)
{
    for (int frame = 0; frame < 70; ++frame)
        FocusedFrame(app, 0.02f);
}

// One frame of the client paced as a focused window's: the offscreen client never has keyboard
// focus, so it would take the background cap, and the graphics settings put the caps back
// whenever they are applied.
inline void FocusedFrame(KilnApp& app, float dt)
{
    app.SetFrameCaps(app.ForegroundFrameCap(), app.ForegroundFrameCap());
    app.Frame(dt);
}

} // namespace hvn::bench
