#pragma once

// Forward declarations of the server message handler types.
namespace hvn {

class HandlerContext;
class KeyedCharacterList;
class ServerMessageHandlers;
struct MinimapState;
struct ServerSlot;
struct ZoneBase;
template <typename... Args>
class OnceCallable;

} // namespace hvn
