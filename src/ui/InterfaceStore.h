#pragma once

#include "archive/ArchiveStatus.h"
#include "core/SharedPtr.h"
#include "core/Vector.h"
#include "ui/Component.h"
#include "ui/InterfaceRecordTable.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace hvn {

class ComponentServices;
class SkinRegistry;

class DecodedInterface;
class PacketBuffer;

// The single place where interfaces become objects: decodes an interface from its component
// records the first time it is asked for, keeps it, and answers component lookups by uid and
// dynamic child id. Answers Ready or NotFound, never Pending: the records are already in the
// record table when an interface is asked for.
//
// Returned references point into the store or at shared empty objects (which callers must not
// change); they stay valid until the next interface is loaded, so callers copy a ComponentPtr
// they hold longer.
//
// Main thread only.
class InterfaceStore {
public:
    // Makes the component object for a record's (type, content kind); empty for a type it does not
    // make.
    using ComponentFactory = std::function<ComponentPtr(InterfaceStore*, uint8_t type, uint16_t contentKind)>;
    // Releases the image registrations a component made (by its uid) when its interface unloads.
    using ImageRelease = std::function<void(int32_t uid)>;

    // The definition registry's file table of the interface archive: per interface id, one record
    // per component index (the registry's FileTable for archive 3).
    using RegistryRecords = std::vector<std::vector<Vector<uint8_t>>>;

    InterfaceStore(const InterfaceRecordTable* records, ComponentFactory factory, ImageRelease releaseImages = {});
    // Reads the records the definition registry loaded in its staged build.
    InterfaceStore(const RegistryRecords* records, ComponentFactory factory, ImageRelease releaseImages = {});
    ~InterfaceStore();
    InterfaceStore(const InterfaceStore&) = delete;
    InterfaceStore& operator=(const InterfaceStore&) = delete;

    // The interface with this id, decoded on first use; the load flag is recorded only then.
    // NotFound (and the empty reference) for a negative id, an id without records, or when no
    // memory is left for the interface.
    [[nodiscard]] const SharedPtr<DecodedInterface>& GetInterface(ArchiveStatus& status, int32_t interfaceId,
                                                                  uint8_t loadFlag);
    // The interface with this id if it is loaded, else the empty reference; never decodes.
    [[nodiscard]] const SharedPtr<DecodedInterface>& LoadedInterface(int32_t interfaceId) const;
    // The component uid & 0xffff of interface uid >> 16 (taken unsigned). Ready with an empty
    // reference for an index whose record describes no component; NotFound for uid -1 or an index
    // beyond the interface's records.
    [[nodiscard]] const ComponentPtr& GetComponent(ArchiveStatus& status, int32_t uid);
    // A container's dynamic child; NotFound when the component is not a container or has none.
    [[nodiscard]] const ComponentPtr& GetDynamicChild(ArchiveStatus& status, int32_t uid, int32_t childId);
    // Child id -1: the component itself.
    [[nodiscard]] const ComponentPtr& GetComponentOrChild(ArchiveStatus& status, int32_t uid, int32_t childId);
    // Releases the image registrations of the roots and their direct static children, then drops
    // the store's reference. Nothing for an id that is not loaded.
    void UnloadInterface(int32_t interfaceId);
    // Unloads every loaded interface, so that each is decoded afresh when next asked for.
    void UnloadAll();
    // Puts a decoded interface in place as if it had been loaded, for tools and tests that build
    // their components themselves.
    void Adopt(const SharedPtr<DecodedInterface>& decoded);

    // The definition registry's skins, read by the components' ApplySkin; null until set.
    void SetSkins(const SkinRegistry* skins) { m_skins = skins; }
    [[nodiscard]] const SkinRegistry* Skins() const { return m_skins; }
    // What the focus-holding components reach the interface through (the interface manager);
    // null while there is none.
    void SetServices(ComponentServices* services) { m_services = services; }
    [[nodiscard]] ComponentServices* Services() const { return m_services; }

    // Fills target from an interface's records. Per record, a record that is cut short or
    // malformed, whose type the factory does not make, or whose parent names no container reached
    // from a root, leaves its entry empty and is reported; the other records still decode.
    // Children are attached to their parents after all records are read.
    static void DecodeInterface(DecodedInterface& target, InterfaceStore* store, int32_t interfaceId,
                                uint8_t loadFlag, const InterfaceRecordTable::RecordList& records,
                                const ComponentFactory& factory);

private:
    const InterfaceRecordTable* m_records = nullptr;
    const RegistryRecords* m_registryRecords = nullptr;
    ComponentFactory m_factory;
    ImageRelease m_releaseImages;
    const SkinRegistry* m_skins = nullptr;
    ComponentServices* m_services = nullptr;
    Vector<SharedPtr<DecodedInterface>> m_loaded;
};

// The store's usual factory callable: ComponentFactory::Create.
[[nodiscard]] ComponentPtr MakeRecordComponent(InterfaceStore* store, uint8_t type, uint16_t contentKind);

} // namespace hvn
