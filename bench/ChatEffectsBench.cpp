// Chat with effects by script (291) on an 80-character line: the effect prefixes read, the text
// coded and the message queued on a connected game connection, beside HuffmanCodec::Encode of
// the same line alone. The difference is the prefix parsing and the message around the code.

#include "BenchRatio.h"

#include "core/PacketBuffer.h"
#include "core/String.h"
#include "net/HuffmanCodec.h"
#include "net/MessageTables.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"
#include "script/Script.h"
#include "script/ScriptCache.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptErrorReporter.h"
#include "script/ScriptOpTable.h"
#include "script/ScriptRunner.h"
#include "script/ScriptSources.h"
#include "script/ScriptStatus.h"
#include "script/ScriptVMState.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace hvn;

constexpr uint16_t kChatWithEffects = 291;

// 80 characters after the effect prefixes.
const std::string kLine = "see you at the bridge in five minutes, bring the rope and two lanterns for night";

class ChatEffectsLengths : public HuffmanTableSource {
public:
    bool FetchTable(Vector<uint8_t>& lengths) override
    {
        // These bit lengths fit a prefix code: 1/4 + 26/64 + 229/1024 is about 0.88, below 1. The
        // benchmark line has 15 spaces, 64 small letters and a comma, so it takes 30 + 384 + 10 =
        // 424 bits, or 53 bytes.
        for (int c = 0; c < 256; ++c)
            lengths.PushBack(c == ' ' ? 2 : c >= 'a' && c <= 'z' ? 6 : 10);
        return true;
    }
};

// The answers are fixed: game mode, an idle login and no script hooks waiting. A request to change
// the mode is ignored, so the state stays the same throughout.
class ChatEffectsHost : public ConnectionHost {
public:
    int32_t CurrentMode() const override { return Game; }
    void ChangeMode(int32_t) override {}
    bool LoginIdle() const override { return true; }
    bool SessionLoginReading() const override { return false; }
    bool ScriptHooksPending() const override { return false; }
};

class ChatEffectsNoFiles final : public ScriptFileSource {
public:
    // Empty for every id; the one script the benchmark uses is built in memory.
    std::span<const uint8_t> ScriptFile(uint32_t) override { return {}; }
};

// A listening loopback socket the game connection connects to; nothing is read from it, the
// queued messages are dropped unsent.
class ChatEffectsListener {
public:
    // The zeroed address asks for port 0, so the system chooses a free port and getsockname reads
    // it back. If a step fails, m_port stays 0, which the benchmark takes as having no listener.
    ChatEffectsListener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // Nothing accepts the connection; the backlog is enough for the system to complete the TCP
        // handshake.
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(m_fd, 1) != 0
            || getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~ChatEffectsListener()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    // The object owns its descriptor, and a copy would close it a second time.
    ChatEffectsListener(const ChatEffectsListener&) = delete;
    ChatEffectsListener& operator=(const ChatEffectsListener&) = delete;
    [[nodiscard]] uint16_t Port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

void KilnChatWithEffects(benchmark::State& state)
{
    ChatEffectsLengths lengths;
    HuffmanCodec codec(&lengths);
    ChatEffectsListener listener;
    ChatEffectsHost host;
    ServerProtTable table(ServerProtSizeKinds());
    ServerConnectionManager manager(host, table);
    ServerConnection& game = *manager.Game();
    if (listener.Port() == 0) {
        state.SkipWithError("no loopback listener");
        return;
    }
    game.Connect("127.0.0.1", listener.Port(), 0);
    // Connecting may not finish at once, so it is polled, but at most 400 times so that a failure
    // cannot hang the run.
    for (int i = 0; i < 400 && game.IsConnecting(); ++i)
        game.PollConnect(0, 10);
    if (!game.IsConnected()) {
        state.SkipWithError("the game connection did not connect");
        return;
    }
    ScriptEnvironment environment;
    // The environment holds the manager's address and, through the closure below, the codec's.
    // Both are declared earlier and so outlive it.
    environment.Client().connections = &manager;
    environment.Lobby().chatCodec = [&codec] { return &codec; };
    ChatEffectsNoFiles files;
    LoggingScriptErrorReporter reporter;
    ScriptCache cache { &files, nullptr, nullptr };
    ScriptRunner runner { nullptr, &cache, &reporter };
    runner.SetEnvironment(&environment);
    ScriptRef script = MakeScriptRecord();
    script->opcodes = { kChatWithEffects };
    script->operands = { 0 };
    ScriptVMState vm;
    if (!vm.Prepare(script))
        std::abort();
    vm.pc = 0;
    vm.runner = &runner;
    // The handler is looked up once and called directly, which leaves the lookup out of the
    // timing.
    const ScriptHandler handler = ScriptOpTable::Entries()[kChatWithEffects].handler;
    // Nine prefix characters and the 80 of the line; the reference codes the 80 alone.
    const std::string prefixed = "red:wave:" + kLine;
    const String text(prefixed.data(), prefixed.data() + prefixed.size());
    size_t queued = 0;
    for (auto _ : state) {
        // Emptying the object stack puts the text in the same slot each time, whatever the handler
        // left there.
        vm.objectCount = 0;
        vm.PushObjectSlot()->AssignString(text);
        if (handler(nullptr, vm) != ScriptStatuses::Ok())
            std::abort();
        // The queue is counted and then emptied unsent; otherwise messages would pile up across
        // iterations.
        queued += game.QueuedMessages();
        game.ClearSendQueue();
    }
    // An Ok status alone does not show that a message was queued, so the total must come to one
    // per iteration.
    if (queued != size_t(state.iterations()))
        state.SkipWithError("a chat message was not queued");
    runner.SetEnvironment(nullptr);
}

void ReferenceEncode(benchmark::State& state)
{
    ChatEffectsLengths lengths;
    HuffmanCodec codec(&lengths);
    // Ample for the 53 bytes the line codes to.
    std::vector<uint8_t> bytes(256);
    for (auto _ : state) {
        // A new view makes each iteration write from the start of the buffer again.
        PacketBuffer out = PacketBuffer::WritableView(bytes.data(), bytes.size());
        const size_t written = codec.Encode(out, kLine.data(), kLine.size());
        if (written == 0)
            std::abort();
        benchmark::DoNotOptimize(bytes.data());
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("ChatWithEffects80", KilnChatWithEffects, ReferenceEncode);
    return hvn::bench::RunPairs(argc, argv);
}
