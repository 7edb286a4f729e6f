#pragma once
// A game connection to the stand-in game server of tools/ for tests of the messages the tick
// builds: the test writes the server's steps, connects the manager's game connection (opcodes
// unmasked), pumps until the server has recorded what it expects and reads the record back.

#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"

#include "support/StandIn.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kiln_test {

// The application as the connections see it: always in game.
class GameModeHost : public hvn::ConnectionHost {
public:
    int32_t CurrentMode() const override { return Game; }
    void ChangeMode(int32_t) override {}
    bool LoginIdle() const override { return true; }
    bool SessionLoginReading() const override { return false; }
    bool ScriptHooksPending() const override { return false; }
};

// One client message as the stand-in recorded it.
struct RecordedMessage {
    int opcode = 0;
    std::string body; // lower-case hex, empty for no body

    bool operator==(const RecordedMessage&) const = default;
};

class GameStandIn {
public:
    explicit GameStandIn(hvn::ServerProtTable& table)
        : m_manager(m_host, table)
    {
        char folder[] = "/tmp/kiln-game-standin-XXXXXX";
        if (mkdtemp(folder) != nullptr)
            m_dir = folder;
    }
    ~GameStandIn()
    {
        m_server.Stop();
        std::remove((m_dir + "/script.json").c_str());
        std::remove((m_dir + "/record.txt").c_str());
        rmdir(m_dir.c_str());
    }

    // Starts the stand-in with the steps (a JSON list body) and connects the game connection.
    bool Serve(const std::string& steps)
    {
        std::ofstream(m_dir + "/script.json") << "{\"seed\": null, \"steps\": [" << steps << "]}";
        if (!m_server.Start("game_server.py", {"--script", m_dir + "/script.json", "--record", m_dir + "/record.txt"}))
            return false;
        hvn::ServerConnection& c = *m_manager.Game();
        c.Connect("127.0.0.1", uint16_t(m_server.Port()), 0);
        for (int i = 0; i < 400 && c.IsConnecting(); ++i)
            c.PollConnect(0, 10);
        return c.IsConnected();
    }

    hvn::ServerConnectionManager& Manager() { return m_manager; }
    hvn::ServerConnection& Connection() { return *m_manager.Game(); }

    // The recorded messages of one opcode (all when opcode is -1).
    std::vector<RecordedMessage> Recorded(int opcode = -1) const
    {
        std::vector<RecordedMessage> out;
        std::ifstream in(m_dir + "/record.txt");
        std::string line;
        while (std::getline(in, line)) {
            RecordedMessage m;
            char body[20000] = {};
            if (std::sscanf(line.c_str(), "%d %19999s", &m.opcode, body) != 2)
                continue;
            m.body = body[0] == '-' ? "" : body;
            if (opcode == -1 || m.opcode == opcode)
                out.push_back(m);
        }
        return out;
    }

    // Flushes and pumps until n messages of the opcode are recorded, at most about four seconds.
    bool AwaitRecorded(int opcode, size_t n)
    {
        for (int i = 0; i < 800; ++i) {
            (void)Connection().Flush();
            m_manager.Pump(true);
            if (Recorded(opcode).size() >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Pumps (reading server messages) until the condition holds, at most about four seconds.
    template <typename Condition>
    bool PumpUntil(Condition condition)
    {
        for (int i = 0; i < 800; ++i) {
            if (condition())
                return true;
            (void)Connection().Flush();
            m_manager.Pump(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return condition();
    }

private:
    GameModeHost m_host;
    hvn::ServerConnectionManager m_manager;
    StandIn m_server;
    std::string m_dir;
};

} // namespace kiln_test
