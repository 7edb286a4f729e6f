/*
 * Declares the interface types by name, so that headers can hold pointers and references to them
 * without including each other. The ComponentPtr and ComponentWeakPtr aliases build on the two
 * pointer templates declared first. Code that creates or dereferences one of these types still
 * needs its full header.
 */
#pragma once

#include <cstdint>

namespace hvn {

template <typename T>
class SharedPtr;
template <typename T>
class WeakPtr;

class Component;
class ComponentWithScroll;
// Keep class or struct the same as in the definition: some ABIs encode the keyword in mangled
// names, so a mismatch can fail to link.
struct ChildEntry;
class ChildIdIndex;
struct ChildIdBucket;
struct ComponentHook;
class HookTable;
class ComponentHooks;
class KeyTriggerTable;
class ComponentParameters;
class GraphicProperties;
class TextProperties;
struct Scrollbar;
class ContainerComponent;
class PanelComponent;
class GridComponent;
class RectangleComponent;
class LineComponent;
class TextComponent;
class GraphicComponent;
class ModelComponent;
class TextInputComponent;
class ListComponent;
class HuePickerComponent;
class ColourGridPickerComponent;
class PickerColourTable;
class ComponentFactory;
class ComponentServices;
class DrawServices;
class ObjectSprites;
class ButtonComponent;
class CheckboxComponent;
class ChildDrawer;
struct DrawPass;
class DecodedInterface;
class InterfaceStore;
class InterfaceRecordTable;
class InterfaceManager;
class MiniMenu;
class MiniMenuHost;
struct MenuAction;
struct MenuGroup;
class MenuTargetEntity;
class FontHolder;
class SkinnedMenuStyle;
class InterfaceLink;
class InterfaceHost;
class FocusTarget;
class HookRequestList;
class HookRunner;
class ChangeLog;
struct HookRequest;

using ComponentPtr = SharedPtr<Component>;
using ComponentWeakPtr = WeakPtr<Component>;

} // namespace hvn
