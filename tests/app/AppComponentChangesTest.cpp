// Server values for interface components in the running client: started against the stand-in
// archive server, the registry loads the served interfaces; property messages played through the
// connection's handler table queue their values, and the application's change queue writes them
// into the components of a loaded interface. A change for an interface the client has not loaded
// is dropped without loading it.

#include "app/AppInterfaces.h"
#include "app/KilnApp.h"
#include "app/Subsystems.h"
#include "core/PacketBuffer.h"
#include "definitions/ConfigDefinitions.h"
#include "net/MessageTables.h"
#include "net/ServerConnectionManager.h"
#include "ui/BasicComponents.h"
#include "ui/DecodedInterface.h"
#include "ui/InterfaceStore.h"
#include "vars/ComponentIndex.h"
#include "vars/WorldMessages.h"

#include "AppServedTreeTest.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace hvn;

namespace {

// One server message ready to play: the opcode that finds its handler, and the body bytes without
// any header.
struct EncodedMessage {
    int opcode = 0;
    std::vector<uint8_t> body;
};

// The named messages of tools/server_messages.py's component change cases.
const std::map<std::string, EncodedMessage>& ChangeMessages()
{
    // The script runs once, on the first call; later calls share the same map, so references into
    // it stay valid for the whole run.
    static const std::map<std::string, EncodedMessage> messages = [] {
        std::map<std::string, EncodedMessage> out;
        std::string text;
        // The deleter closes the pipe with pclose, which popen requires. If popen fails, the map
        // stays empty and the size check at the start of the test reports it.
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(
            popen(("/usr/bin/python3 -c \"import sys; sys.path.insert(0, '" + hvn::test::SourceDir() + "/tools'); "
                  "import server_messages; server_messages.print_component_change_cases()\"").c_str(),
                  "r"),
            pclose);
        if (pipe) {
            char chunk[4096];
            for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0;)
                text.append(chunk, n);
        }
        std::istringstream lines(text);
        std::string name, hex;
        int opcode = 0;
        // Each case is three fields parted by white space: name, decimal opcode, body in hex.
        while (lines >> name >> opcode >> hex) {
            EncodedMessage& m = out[name];
            m.opcode = opcode;
            // Two hex digits make one byte, so "01ff" becomes 0x01, 0xff; a lone last digit is
            // left out.
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                m.body.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        return out;
    }();
    return messages;
}

class AppComponentChangesTest : public kiln_test::AppServedTreeTest {
protected:
    AppComponentChangesTest() : AppServedTreeTest("kiln-appcomponentchanges") {}

    // Plays a named message through the handler table the game connection dispatches with.
    HandlerStatus Play(KilnApp& app, const std::string& name)
    {
        // A name the script did not print makes at() throw, which fails the test rather than
        // playing an empty message.
        const EncodedMessage& m = ChangeMessages().at(name);
        const auto* entry = app.GetConnections()->Table().Find(m.opcode);
        EXPECT_NE(entry, nullptr) << name;
        // EXPECT_NE does not stop the function, so this return keeps a missing entry from being
        // dereferenced below.
        if (entry == nullptr)
            return HandlerStatus::Error;
        PacketBuffer in = PacketBuffer::View(m.body.data(), m.body.size());
        return entry->handler(in, int(m.body.size()), nullptr);
    }
};

// Loads interface 7, queues nine changes, checks that nothing has moved, then applies the queue
// once and checks each component. Two of the changes name an interface that is not loaded and must
// vanish without loading it.
TEST_F(AppComponentChangesTest, PropertyMessagesChangeALoadedInterfaceAndDropTheOthers)
{
    ASSERT_EQ(ChangeMessages().size(), 8u) << "the cases did not print";
    const std::string tree = KILN_APP_DEFINITION_TREE;
    GiveTreeKey(tree);
    ASSERT_TRUE(server.Start("archive_server.py", {"--root", tree + "/defs"}));
    KilnApp app;
    StartApp(app, server.Port());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The loop ends on a full load or after 60 seconds, so the assertion after it decides which
    // one happened. Loading advances through Tick, and the short sleep leaves time for the server
    // to answer.
    while ((app.GetDefinitions() == nullptr || !app.GetDefinitions()->IsFullyLoaded())
           && std::chrono::steady_clock::now() < deadline) {
        app.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(app.GetDefinitions() != nullptr && app.GetDefinitions()->IsFullyLoaded());
    ASSERT_NE(app.GetInterfaces(), nullptr);
    const Subsystems& s = app.SubsystemObjects();
    ASSERT_NE(s.componentIndex, nullptr);
    ComponentIndex& queue = *s.componentIndex;

    InterfaceStore& store = app.GetInterfaces()->Store();
    ArchiveStatus status = ArchiveStatus::Pending;
    // The shared pointer is held to the end of the test, which keeps the component references
    // taken below valid.
    const SharedPtr<DecodedInterface> interface = store.GetInterface(status, 7, 0);
    ASSERT_EQ(status, ArchiveStatus::Ready);
    ASSERT_EQ(interface->components.Size(), 4u);
    // The size check above makes indices 1 to 3 valid. A cast to a reference throws when the
    // component is of another kind, so a changed fixture fails here and not in the later checks.
    auto& text = dynamic_cast<TextComponent&>(*interface->components[1].child);
    auto& graphic = dynamic_cast<GraphicComponent&>(*interface->components[2].child);
    auto& model = dynamic_cast<ModelComponent&>(*interface->components[3].child);
    // The starting values are pinned so that the later differences can only come from the queued
    // messages.
    ASSERT_STREQ(text.text.text.CStr(), "Before");
    ASSERT_EQ(model.modelId, 100);
    ASSERT_FALSE(store.LoadedInterface(2)) << "interface 2 is in the archive but not loaded";

    // The two unloaded cases are expected to be handled as well: a handler only queues its value,
    // and whether the interface is loaded matters first in ApplyDue.
    for (const char* name : {"colour", "font", "graphic", "hide", "model", "animation", "unloaded-colour",
                             "unloaded-model"})
        EXPECT_EQ(Play(app, name), HandlerStatus::Handled) << name;
    // The keyed text message has no place in the handler table; its handler queues the same way.
    const uint8_t keyedText[] = {0x01, 0x00, 0x07, 0x00, 'A', 'f', 't', 'e', 'r', 0};
    // The array's size counts the closing zero, so the text reaches the handler with its
    // terminator.
    PacketBuffer keyed = PacketBuffer::View(keyedText, sizeof keyedText);
    ASSERT_EQ(KeyedStringMessage(keyed, queue), HandlerStatus::Handled);

    // Nothing changes before the queue's pass.
    EXPECT_NE(text.colour, 0xF8F8F8u);
    EXPECT_STREQ(text.text.text.CStr(), "Before");
    EXPECT_EQ(model.modelId, 100);
    // Eight messages played through the table plus the keyed text make nine.
    EXPECT_EQ(queue.Counter(), 9u);

    queue.ApplyDue();
    EXPECT_EQ(queue.Size(), 0u) << "applied or dropped, none kept";
    EXPECT_STREQ(text.text.text.CStr(), "After");
    EXPECT_EQ(text.colour, 0xF8F8F8u);
    EXPECT_EQ(text.text.fontId, 495);
    EXPECT_EQ(graphic.graphic.spriteId, 1234);
    // The hidden state is checked in two places, on the component itself and on its entry in the
    // interface's list, because the change has to reach both.
    EXPECT_EQ(graphic.hidden, 1);
    EXPECT_EQ(interface->components[2].hidden, 1);
    EXPECT_EQ(model.modelId, 65000);
    EXPECT_EQ(model.modelSourceKind, 1);
    EXPECT_EQ(model.ownerNameHash, -1);
    EXPECT_EQ(model.animationId, 808);
    EXPECT_EQ(model.modelDirty, 1);
    EXPECT_FALSE(store.LoadedInterface(2)) << "a change does not load its interface";
    app.Shutdown();
}

} // namespace
