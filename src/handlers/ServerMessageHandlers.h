#pragma once

#include "core/Vector.h"
#include "handlers/HandlerContext.h"
#include "net/ServerConnectionManager.h"

namespace hvn {

// Binds the handlers of this library into the server and zone message tables, each as a callable
// that holds the context pointer. Entries whose handlers do not exist yet stay empty; opcode 58
// never has one. Main thread only, during start-up.
class ServerMessageHandlers final : public ServerHandlerInstaller {
public:
    explicit ServerMessageHandlers(HandlerContext& context)
        : m_context(&context)
    {
    }

    // 10, 28, 40, 47, 59, 99, 131, 136, 137, 144, 166, 170, 172, 173, 175, 183, 184, 191; the
    // value tables' 128, 139, 147, 155, 164, 169, 181, 182, 185, 188, 189, 190; the containers'
    // 49, 67, 108; the option menu's 132; the group delta 179 and the coded chat line 113. Also
    // makes the shared work array. The session's 100, 122, 130, 141, 145 and 174, the world
    // list's 150 and 177, the client identifier's 127, the console completion 140, and the
    // text messages 102, 106, 180 and 194 (which zone entry 6 shares), and the diagnostic 176;
    // the world's messages (BindWorldHandlers).
    void BindCoreHandlers(ServerProtTable& table) override;
    // The sub-interface messages 19, 20, 25, 42, 81, 87, 126; the component properties 9, 12, 16,
    // 23, 39, 55, 63, 66, 78, 82, 88, 91, 93, 96, 101, 111, 115, 125, 129, 138, 165, 167; the
    // interface values 0, 11, 15, 62, 114; the script run 1.
    void InstallInterfaceHandlers(ServerProtTable& table) override;
    // 26, 33, 43, 50, 52, 57, 65, 71, 83, 90, 97, 103, 107, 110, 112, 133.
    void InstallVariableHandlers(ServerProtTable& table) override;
    // 6 and 80; zone entry 4 and the copies of the zone messages' server entries, which stay
    // empty while those have no handler.
    void InstallZoneHandlers(ServerProtTable& table, ZoneProtTable& zone) override;

    // The server opcode whose handler zone entry `subOpcode` copies; -1 for entry 4, which has
    // its own.
    [[nodiscard]] static int ZoneCopySource(int subOpcode);

    static constexpr size_t kWorkArrayBytes = 400;
    using WorkArray = ByteSmallVector<kWorkArrayBytes>;
    // The scratch bytes that the handlers of the interface and scene messages 14, 21, 46, 51,
    // 72, 74, 86, 92, 134 and 186 share: one array for the whole process, made the first time the
    // core handlers are bound and gone at process exit. Main thread only.
    [[nodiscard]] static WorkArray& SharedWorkArray();

private:
    // The friends and ignore lists 13 and 77, the game message 2, the walk text 4 and the typed
    // chat lines 14, 21, 51, 92 and 186.
    void BindSocialHandlers(ServerProtTable& table);
    // The world's messages, bound before the zone table copies them: the placed-object changes
    // 8, 41, 45, 48, 79; the tile items 105, 117, 68, 98; the zone clear 56; the area sound 7;
    // the projectiles 163 and 123; the tile effect 121; the light fades 158 and 171; the sounds
    // and music 5, 18, 75, 178, 27, 70, 94, 154, 157, 76, 161; the characters 31, 168 and 160;
    // the new scenes 84 and 64, the camera messages 17, 38, 69, 22, 116 and 29, and the scene
    // settings override 156; the small state messages 32, 73, 95, 104, 135, 152, 159, 162, 187,
    // 192, 60, 148, 193, 35 and 53; the marker icons 54 and the tile paths 34.
    void BindWorldHandlers(ServerProtTable& table);

    HandlerContext* m_context;
};

} // namespace hvn
