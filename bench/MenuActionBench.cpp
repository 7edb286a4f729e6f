// 10,000 option-menu handler runs over a mix of the message-sending actions (player, NPC,
// ground-item and location options, use-on and walk messages), each going through the menu's
// ActivateOption, beside the same bodies written straight through SendInterfaceMessage on the
// same unconnected connection. Both sides empty the send queue once per pass.

#include "BenchRatio.h"

#include "core/PacketBuffer.h"
#include "net/ServerConnection.h"
#include "text/FontFace.h"
#include "ui/InterfaceMessages.h"
#include "ui/MenuActions.h"
#include "ui/MiniMenu.h"
#include "ui/MiniMenuHost.h"
#include "vars/MouseState.h"

#include <cstdlib>
#include <vector>

namespace {

// A multiple of the ten entries in kCodes, so each code runs exactly 1,000 times per pass.
constexpr int32_t kRuns = 10000;

// A host in the world with a connection and nothing else.
class BenchHost final : public hvn::MiniMenuHost {
public:
    hvn::MouseState* Mouse() override { return &mouse; }
    void WindowToCanvas(float&, float&) const override {}
    int32_t CanvasWidth() const override { return 800; }
    int32_t CanvasHeight() const override { return 600; }
    bool BindingMatches(hvn::MenuBinding, const hvn::MouseEvent*) override { return false; }
    void MenuInputArea(int32_t& x, int32_t& y, int32_t& w, int32_t& h) const override { x = y = w = h = 0; }
    bool MenuOnClickFlag() const override { return false; }
    bool InputBusy() const override { return false; }
    int32_t AppMode() const override { return 30; }
    int32_t Language() const override { return 0; }
    int32_t TickCount() const override { return 0; }
    bool TargetModeActive() const override { return false; }
    void CancelTargetMode() override {}
    int32_t DefaultOptionCursor() const override { return -1; }
    bool AlwaysOpen() const override { return false; }
    void SetSceneMenuOpen(bool) override {}
    bool RunMenuScript(int32_t, const int32_t*, int32_t, int32_t) override { return false; }
    // Succeeds with everything at zero, so a caller that needs a local player gets one at a fixed
    // place.
    bool LocalPlayer(int32_t& p, int32_t& l, float& x, float& y) const override
    {
        p = l = 0;
        x = y = 0.0f;
        return true;
    }
    int32_t KeyModifiers() const override { return 0; }
    // Hands out the host's own connection, the one whose queue Handlers counts and clears; it
    // lives as long as the host.
    hvn::ServerConnection* GameConnection() override { return &connection; }
    void ExecuteTeleport(int32_t, int32_t, int32_t) override {}
    int32_t LocalPlayerIndex() const override { return 1; }
    bool LocalEntityLevel(int32_t& level) const override
    {
        level = 0;
        return true;
    }
    bool PlayerPosition(int32_t, int32_t&, int32_t&, int32_t&) const override { return false; }
    void MarkDestinationAtTile(int32_t, int32_t, int32_t) override {}
    void MarkDestinationAtEntity(const hvn::SharedPtr<hvn::MenuTargetEntity>&, int32_t, int32_t) override {}
    void RunMapElementTrigger(int32_t, int32_t, int32_t) override {}
    hvn::InterfaceManager* Interfaces() override { return nullptr; }
    int32_t IconWidth(int32_t) override { return -1; }
    int32_t MarkerWidth() override { return -1; }

    hvn::MouseState mouse;
    hvn::ServerConnection connection;
};

// The mix: one code of each layout family.
constexpr int32_t kCodes[] = { 44, 2009, 18, 3, 17, 8, 2, 59, 60, 15 };

// The member order matters: the menu is built from the host, and the options point at actions
// obtained from the menu. Destruction runs the other way, so the options go first and the host
// last.
struct Setup {
    BenchHost host;
    hvn::MiniMenu menu { host, [](int32_t) { return hvn::SharedPtr<hvn::FontFace>(); }, -1 };
    std::vector<hvn::MenuEntryPtr> options;

    Setup()
    {
        // The options keep the order of kCodes, so index i picks the same code here as in
        // DirectBodies.
        for (int32_t code : kCodes) {
            hvn::MenuEntryPtr option = hvn::MenuEntry::Create();
            // Only the address is stored, so the action has to stay valid for as long as the
            // option is used.
            option->action = &menu.Action(code);
            // These three values reappear as literals in the bodies of DirectBodies. Change them
            // in both places, or the two sides no longer write the same messages.
            option->param1 = 300;
            option->param2 = 3200;
            option->param3 = 3201;
            option->priorityClass = 1;
            options.push_back(option);
        }
    }
};

void Handlers(benchmark::State& state)
{
    Setup setup;
    for (auto _ : state) {
        // The index cycles through the ten options: i = 0 and i = 10 both run code 44, i = 9 runs
        // code 15.
        for (int32_t i = 0; i < kRuns; ++i)
            setup.menu.ActivateOption(setup.options[size_t(i) % setup.options.size()], 10.0f, 10.0f);
        // Each run has to queue one message. A handler that returned early without sending would
        // leave the count short of 10,000, and the benchmark stops rather than time work that was
        // not done.
        if (setup.host.connection.QueuedMessages() != size_t(kRuns))
            std::abort();
        // Without this the second pass would count 20,000 messages and abort.
        setup.host.connection.ClearSendQueue();
    }
    state.SetItemsProcessed(state.iterations() * kRuns);
}

// Repeats the work of the handlers without the menu: the opcode is looked up from the code, and
// the lambda writes the body into the buffer that SendInterfaceMessage passes to it.
void DirectBodies(benchmark::State& state)
{
    using namespace hvn::MenuActions;
    hvn::ServerConnection connection;
    // A default Selection, shared by the use-on bodies; no target is selected in this benchmark.
    const Selection none;
    for (auto _ : state) {
        for (int32_t i = 0; i < kRuns; ++i) {
            const int32_t code = kCodes[size_t(i) % std::size(kCodes)];
            // Looked up on each run, inside the timed loop, so its cost counts towards the
            // reference.
            const int opcode = OpcodeOf(code);
            (void)hvn::SendInterfaceMessage(connection, opcode, [&](hvn::PacketBuffer& b) {
                // The default branch stands for code 15, the only entry of kCodes without a case
                // of its own. A code added to the mix needs a case here, or it would be written as
                // a use-on-player message.
                switch (code) {
                case 44: WritePlayerOption(b, 300, 0); break;
                case 2009: WriteNpcOption(b, 300, 0); break;
                case 18: WriteGroundItemOption(b, 300, 0, 0, 3200, 3201); break;
                case 3: WriteLocationOption(b, 300, 0, 3200, 3201); break;
                case 17: WriteUseOnGroundItem(b, 300, 0, 0, 3200, 3201, none); break;
                case 8: WriteUseOnNpc(b, 300, 0, none); break;
                case 2: WriteUseOnLocation(b, 300, 0, 3200, 3201, none); break;
                case 59: WriteUseOnTile(b, 3200, 3201, none); break;
                case 60: WriteWalkHere(b, 3200, 3201); break;
                default: WriteUseOnPlayer(b, 0, none, 300); break;
                }
            });
        }
        // The same check as in Handlers, so both sides are known to have queued the same number of
        // messages.
        if (connection.QueuedMessages() != size_t(kRuns))
            std::abort();
        connection.ClearSendQueue();
    }
    state.SetItemsProcessed(state.iterations() * kRuns);
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("MenuHandlers10k", Handlers, DirectBodies);
    return hvn::bench::RunPairs(argc, argv);
}
