#pragma once

#include <cstdint>

namespace hvn {

class HookRunner;
class InterfaceManager;
class InterfaceStore;
class PacketBuffer;
class ServerConnection;
struct MenuEntry;

// The option action that uses the component selected in target mode on another interface
// component (action 58). Its option carries the clicked component: the object id in objectId,
// the child id (-1 for none) in param2 and the component's uid in param3.
namespace UseOnComponent {

constexpr int kActionCode = 58;
constexpr int kMessage = 51;
// The clicked component's on-target hook.
constexpr uint8_t kTargetHook = 39;

// Message 51's body: the clicked child id, the clicked component's object id, the selected
// child id, the selected uid, the selected object id and the clicked uid. Each 16-bit value
// travels high byte first with the low byte + 128; the selected uid in the byte order of bits
// 8-15, 0-7, 24-31, 16-23; the clicked uid big-endian.
void WriteMessage(PacketBuffer& body, int32_t clickedChild, int32_t clickedObjectId, int32_t selectedChild,
                  int32_t selectedUid, int32_t selectedObjectId, int32_t clickedUid);

// Does nothing outside target mode or when the clicked component is gone. Otherwise runs the
// clicked component's hook 39 once, at once, with the clicked component first and the selected
// one second (when it has the hook and the selected component still exists), then tells the
// server on `connection` (when not null). Target mode stays on. Main thread only.
void Perform(InterfaceManager& interfaces, InterfaceStore& store, HookRunner& runner, ServerConnection* connection,
             const MenuEntry& option);

} // namespace UseOnComponent

} // namespace hvn
