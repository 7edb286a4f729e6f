/*
 * Turns interface records into component objects on demand and caches the result by interface id.
 * Component and child lookups go through GetInterface, which answers from m_loaded or else picks a
 * record source, decodes and stores the new entry. Unloading runs the image callback over the
 * components before the entry is dropped, and the emptied slot makes the next request decode
 * again. m_loaded grows to fit the highest id stored, so references into it do not survive a
 * resize.
 */
#include "ui/InterfaceStore.h"

#include "core/PooledShared.h"
#include "ui/ComponentFactory.h"
#include "ui/ComponentWithScroll.h"
#include "ui/DecodedInterface.h"

#include <utility>

namespace hvn {

namespace {

struct DecodedInterfacePoolTag;
constexpr int32_t kDecodedInterfacePoolSize = 128;

const SharedPtr<DecodedInterface> kNoInterface;
const ComponentPtr kStoreNoComponent;

} // namespace

ComponentPtr MakeRecordComponent(InterfaceStore* store, uint8_t type, uint16_t contentKind)
{
    return ComponentFactory::Create(store, type, contentKind);
}

// Leaves m_registryRecords null, which is how GetInterface tells the two sources apart. The
// records are held by plain pointer and must stay alive for as long as the store may decode.
InterfaceStore::InterfaceStore(const InterfaceRecordTable* records, ComponentFactory factory,
                               ImageRelease releaseImages)
    : m_records(records),
      m_factory(std::move(factory)),
      m_releaseImages(std::move(releaseImages))
{
}

InterfaceStore::InterfaceStore(const RegistryRecords* records, ComponentFactory factory, ImageRelease releaseImages)
    : m_registryRecords(records),
      m_factory(std::move(factory)),
      m_releaseImages(std::move(releaseImages))
{
}

// Does not go through UnloadAll, so an owner that wants the image callback run must call that
// first.
InterfaceStore::~InterfaceStore() = default;

void InterfaceStore::Adopt(const SharedPtr<DecodedInterface>& decoded)
{
    if (!decoded || decoded->interfaceId < 0)
        return;
    if (m_loaded.Size() <= size_t(decoded->interfaceId))
        m_loaded.Resize(size_t(decoded->interfaceId) + 1);
    m_loaded[size_t(decoded->interfaceId)] = decoded;
}

const SharedPtr<DecodedInterface>& InterfaceStore::LoadedInterface(int32_t interfaceId) const
{
    if (interfaceId < 0 || size_t(interfaceId) >= m_loaded.Size())
        return kNoInterface;
    return m_loaded[size_t(interfaceId)];
}

const SharedPtr<DecodedInterface>& InterfaceStore::GetInterface(ArchiveStatus& status, int32_t interfaceId,
                                                                uint8_t loadFlag)
{
    if (interfaceId < 0) {
        status = ArchiveStatus::NotFound;
        return kNoInterface;
    }
    if (size_t(interfaceId) < m_loaded.Size() && m_loaded[size_t(interfaceId)]) {
        status = ArchiveStatus::Ready;
        return m_loaded[size_t(interfaceId)];
    }
    // Filled only for the registry source, and declared at this level because the records
    // reference below may bind to it and is read throughout the decode.
    InterfaceRecordTable::RecordList registryList;
    if (m_registryRecords != nullptr && size_t(interfaceId) < m_registryRecords->size()) {
        // The registry keeps plain byte vectors; the decoder reads shared blocks.
        for (const Vector<uint8_t>& bytes : (*m_registryRecords)[size_t(interfaceId)])
            registryList.push_back(bytes.IsEmpty() ? DataBlockRef()
                                                   : MakeSharedBlock(std::span<const uint8_t>(bytes.Data(), bytes.Size())));
    }
    static const InterfaceRecordTable::RecordList kNoRecords;
    const InterfaceRecordTable::RecordList& records =
        m_records != nullptr ? m_records->Records(interfaceId) : m_registryRecords != nullptr ? registryList : kNoRecords;
    if (records.empty()) {
        status = ArchiveStatus::NotFound;
        return kNoInterface;
    }
    SharedPtr<DecodedInterface> decoded =
        MakePooledShared<DecodedInterface, kDecodedInterfacePoolSize, DecodedInterfacePoolTag>();
    if (!decoded) {
        // Nothing is cached: a later call tries again.
        status = ArchiveStatus::NotFound;
        return kNoInterface;
    }
    // The factory is copied so that a factory which loads interfaces itself cannot pull the
    // callable out from under this decode.
    const ComponentFactory factory = m_factory;
    DecodeInterface(*decoded, this, interfaceId, loadFlag, records, factory);
    // The size is checked after the decode because a factory that loads other interfaces may
    // already have grown m_loaded. Storing the entry only now also keeps a half-decoded interface
    // out of the cache.
    if (m_loaded.Size() <= size_t(interfaceId))
        m_loaded.Resize(size_t(interfaceId) + 1);
    m_loaded[size_t(interfaceId)] = std::move(decoded);
    status = ArchiveStatus::Ready;
    return m_loaded[size_t(interfaceId)];
}

const ComponentPtr& InterfaceStore::GetComponent(ArchiveStatus& status, int32_t uid)
{
    if (uid == -1) {
        status = ArchiveStatus::NotFound;
        return kStoreNoComponent;
    }
    // The unsigned shift keeps the interface id in 0 to 65535: uid 0x00950003 gives interface 149
    // and component 3, and uid -2 gives interface 65535 rather than a negative id.
    const SharedPtr<DecodedInterface>& decoded = GetInterface(status, int32_t(uint32_t(uid) >> 16), 0);
    if (!decoded)
        return kStoreNoComponent;
    const size_t index = uint32_t(uid) & 0xffff;
    if (index >= decoded->components.Size()) {
        status = ArchiveStatus::NotFound;
        return kStoreNoComponent;
    }
    return decoded->components[index].child;
}

const ComponentPtr& InterfaceStore::GetDynamicChild(ArchiveStatus& status, int32_t uid, int32_t childId)
{
    const ComponentPtr& component = GetComponent(status, uid);
    ComponentWithScroll* container = ComponentRef::IsContainer(component);
    // GetComponent can answer Ready with an empty reference or a plain component, so its status
    // alone does not prove there is a container; both cases become NotFound.
    if (status != ArchiveStatus::Ready || container == nullptr) {
        status = ArchiveStatus::NotFound;
        return kStoreNoComponent;
    }
    const ComponentPtr& child = container->GetDynamicChild(childId);
    status = child ? ArchiveStatus::Ready : ArchiveStatus::NotFound;
    return child;
}

const ComponentPtr& InterfaceStore::GetComponentOrChild(ArchiveStatus& status, int32_t uid, int32_t childId)
{
    return childId != -1 ? GetDynamicChild(status, uid, childId) : GetComponent(status, uid);
}

void InterfaceStore::UnloadInterface(int32_t interfaceId)
{
    if (interfaceId < 0 || size_t(interfaceId) >= m_loaded.Size() || !m_loaded[size_t(interfaceId)])
        return;
    SharedPtr<DecodedInterface>& entry = m_loaded[size_t(interfaceId)];
    // This walks the components, so it must run before the reset. Calling an empty std::function
    // would throw, hence the test.
    if (m_releaseImages) {
        // A component missing either id has no usable uid and is reported as -1.
        auto uidOf = [](const Component& c) {
            return c.interfaceId == Component::kUnset || c.componentIndex == Component::kUnset ? -1 : c.Uid();
        };
        // Deeper components keep their registrations.
        for (const ChildEntry& root : entry->roots) {
            if (!root.child)
                continue;
            m_releaseImages(uidOf(*root.child));
            if (ComponentWithScroll* container = ComponentRef::IsContainer(root.child)) {
                for (const ChildEntry& child : container->StaticChildren())
                    m_releaseImages(uidOf(*child.child));
            }
        }
    }
    // Only the store's reference goes: a caller that copied the pointer keeps the interface alive.
    // The slot itself stays, so m_loaded keeps its length while UnloadAll loops over it.
    entry.Reset();
}

void InterfaceStore::UnloadAll()
{
    for (size_t id = 0; id < m_loaded.Size(); ++id)
        UnloadInterface(int32_t(id));
}

} // namespace hvn
