#pragma once

// Forward declarations of the variable and input-state types, for headers that only pass them around.
namespace hvn {

class ChangeableComponent;
class ClientVarDomain;
class ByteValueWriter;
class ComponentIndex;
class GroupState;
class MiniMenuSkin;
class MouseRecorder;
class StatTable;
class ControllerState;
class KeyboardState;
class KeyTranslationTable;
class MouseState;
class PlayerVarDomain;
class ServerSlotTable;
class VarDomain;
class VarDomainDescriptor;
class VarStore;
class VarTypeRegistry;
struct ComponentChange;
struct GroupMember;
struct StatType;
struct VarBitRef;
struct VarRef;
struct VarType;
struct KeyEvent;
struct MouseEvent;

}
