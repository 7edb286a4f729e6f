// The interface manager: the root interface, open sub-interfaces, setting overrides and modes.

#include "ui/InterfaceManager.h"

#include "core/ReportHook.h"
#include "ui/ComponentHooks.h"
#include "ui/DecodedInterface.h"
#include "ui/FocusTarget.h"
#include "ui/InterfaceHost.h"
#include "ui/InterfaceMessages.h"
#include "ui/InterfaceLink.h"
#include "ui/InterfaceStore.h"

#include <algorithm>

namespace hvn {

InterfaceManager::InterfaceManager(InterfaceHost& host, InterfaceStore& store, HookRunner& runner)
    : m_host(host),
      m_store(store),
      m_runner(runner)
{
    m_mainList.Reserve(16);
    m_tickList.Reserve(192);
    m_releaseList.Reserve(16);
    m_store.SetServices(this);
    // The callback captures this object and only raises a flag, so a size change arriving in the
    // middle of a walk lays nothing out there. The destructor has to empty the callback again.
    m_host.SetWindowChangeCallback([this] { RequestRelayout(); });
}

InterfaceManager::~InterfaceManager()
{
    // The window outlives the manager: it must not call back into a destroyed object.
    m_host.SetWindowChangeCallback({});
    // The holder is not told: it may be a component that is itself going away with its interface.
    m_hovered = ComponentWeakPtr();
    m_focusComponent = ComponentWeakPtr();
    m_focusTarget = nullptr;
    // The store keeps a single services pointer. Another object may have registered itself since,
    // so only this manager's own registration is withdrawn.
    if (m_store.Services() == this)
        m_store.SetServices(nullptr);
}

SharedPtr<FontFace> InterfaceManager::FaceOfFont(int32_t fontId)
{
    return m_host.FaceOfFont(fontId);
}

Clipboard* InterfaceManager::SystemClipboard()
{
    return m_host.SystemClipboard();
}

void InterfaceManager::SetInput(KeyboardState* keyboard, MouseState* mouse, ControllerState* controller)
{
    m_keyboard = keyboard;
    m_mouse = mouse;
    m_controller = controller;
}

void InterfaceManager::OnAppModeChange(int32_t oldMode, int32_t newMode)
{
    // The new root id must be assigned after CloseAll, which sets it to -1. Only the id is set
    // here; the root tree reference stays empty.
    if (newMode == 10 || newMode == 20) {
        CloseAll();
        m_scriptSettings.switchSLatch = 0;
        m_rootId = newMode == 10 ? m_loginScreenRoot : m_lobbyRoot;
        m_heldComponent.Reset();
    } else if (newMode == 30 && oldMode != 35) {
        CloseAll();
    }
    CancelTargetModeIfActive();
}

// Switches the root by id and empties the tree reference. The previous root is not unloaded and
// open links stay in the table, unlike in CloseAll.
void InterfaceManager::SetRootInterface(int32_t interfaceId)
{
    InitModelComponents(interfaceId);
    m_rootId = interfaceId;
    m_root.Reset();
    m_heldComponent.Reset();
}

InterfaceManager::LinkPtr InterfaceManager::FindLink(uint32_t parentUid) const
{
    auto found = m_links.find(parentUid);
    return found == m_links.end() ? LinkPtr() : found->second;
}

bool InterfaceManager::OpenSubInterface(const LinkPtr& link, bool byScript)
{
    const uint32_t key = link->parentUid;
    ArchiveStatus parentStatus = ArchiveStatus::NotFound;
    // A copy: the store's answer points into its tables, which closing may change.
    const ComponentPtr parent = m_store.GetComponent(parentStatus, int32_t(key));
    if (parentStatus != ArchiveStatus::Ready || !parent) {
        Report(nullptr, __FILE__, __LINE__, "Interface %d: refused to open it in component %08x, which does not exist",
               link->interfaceId, unsigned(key));
        return false;
    }

    // A component holds one link at a time, so the old one goes first. Its keys must be erased
    // before the new link is stored, because both use the same key and a later erase would remove
    // the new link. Reopening the same interface passes unload as false, which keeps it loaded.
    if (LinkPtr old = FindLink(key)) {
        std::vector<uint32_t> keys;
        CloseLink(old, old->interfaceId != link->interfaceId, byScript, keys);
        EraseKeys(keys);
    }
    m_links[key] = link;
    if (!byScript)
        m_lastOpenCount = m_host.ServerUpdateCount();

    ArchiveStatus status = ArchiveStatus::NotFound;
    const SharedPtr<DecodedInterface> tree = m_store.GetInterface(status, link->interfaceId, 0);
    // The sub-interface is laid out within the parent component's computed size. When the tree is
    // not ready this is skipped, but the link still stays in the table and becomes open.
    if (status == ArchiveStatus::Ready && tree)
        LayoutComponents(OpenList(*tree), parent->computedWidth, parent->computedHeight, byScript);
    InitModelComponents(link->interfaceId);
    m_continueMarker.Reset();
    link->state = InterfaceLink::Open;

    // Opens made by a script run neither the load hooks nor the broadcast to the root. For the
    // others, the state is already Open when the hooks look at the link.
    if (!byScript) {
        m_runner.RunInterfaceLoadHooks(link->interfaceId);
        if (m_root)
            BroadcastHookToInterface(m_rootId, 41);
    }
    return true;
}

void InterfaceManager::EraseKeys(const std::vector<uint32_t>& keys)
{
    for (uint32_t key : keys)
        m_links.erase(key);
}

// Closes a link and the script-opened links nested in it, appending the parent uid of each to
// keys. The table entries stay until the caller passes keys to EraseKeys, so a caller can close
// several links before erasing any. An empty link is ignored.
void InterfaceManager::CloseLink(const LinkPtr& link, bool unload, bool quiet, std::vector<uint32_t>& keys)
{
    if (!link)
        return;
    // Recorded before the hooks and the recursion below, so links that lie inside one another in a
    // circle are closed once and the recursion ends.
    keys.push_back(link->parentUid);
    link->state = InterfaceLink::Closed;
    if (unload)
        m_store.UnloadInterface(link->interfaceId);
    DropSettingOverrides(link->interfaceId);
    m_host.MenuRemoveInterfaceOptions(link->interfaceId);
    if (!quiet && m_rootId != -1)
        BroadcastHookToInterface(m_rootId, 41);

    // Script-opened links nested in the closed interface close with it. The table is walked
    // over a copy, since the recursion appends keys and the hooks may open links.
    std::vector<LinkPtr> nested;
    for (const auto& [parentUid, other] : m_links) {
        if (std::find(keys.begin(), keys.end(), parentUid) != keys.end())
            continue;
        // The upper half of the uid names the containing interface: parent uid 0x00420007 gives
        // 0x42, so that link is nested in interface 66. Links of other types stay open.
        if (other->type == InterfaceLink::kByScript && int32_t(parentUid >> 16) == link->interfaceId)
            nested.push_back(other);
    }
    for (const LinkPtr& other : nested) {
        // Tested again because an earlier turn of this loop may already have closed this link
        // deeper in the recursion.
        if (std::find(keys.begin(), keys.end(), other->parentUid) == keys.end())
            CloseLink(other, unload, quiet, keys);
    }
}

void InterfaceManager::CloseSubInterface(const LinkPtr& link, bool unload, bool quiet)
{
    std::vector<uint32_t> keys;
    CloseLink(link, unload, quiet, keys);
    EraseKeys(keys);
}

void InterfaceManager::MoveSubInterface(const LinkPtr& link, uint32_t newParentUid)
{
    // The entry is filed under the old uid, so it must be erased before parentUid changes. The
    // caller needs its own reference to the link, as FindLink returns, since the erase destroys
    // the table's.
    m_links.erase(link->parentUid);
    m_links[newParentUid] = link;
    link->parentUid = newParentUid;
    if (m_rootId != -1)
        BroadcastHookToInterface(m_rootId, 41);
}

void InterfaceManager::CloseModalInterfaces()
{
    if (SharedPtr<ServerConnection> connection = m_host.ActiveConnection())
        SendCloseModal(*connection);
    // Collected first because closing runs code that may change the table during iteration.
    // Closing one modal link can also close others nested in it, hence the check against keys
    // below.
    std::vector<LinkPtr> modal;
    for (const auto& [parentUid, link] : m_links) {
        if (link->type == InterfaceLink::kModal)
            modal.push_back(link);
    }
    std::vector<uint32_t> keys;
    for (const LinkPtr& link : modal) {
        if (std::find(keys.begin(), keys.end(), link->parentUid) == keys.end())
            CloseLink(link, true, true, keys);
    }
    m_continueMarker.Reset();
    EraseKeys(keys);
}

void InterfaceManager::CloseAll()
{
    // The root goes first. With its id at -1, CloseLink skips the broadcast to the root even
    // though the links below are closed with quiet false.
    if (m_rootId != -1) {
        m_store.UnloadInterface(m_rootId);
        m_rootId = -1;
        m_root.Reset();
        m_heldComponent.Reset();
    }
    std::vector<LinkPtr> links;
    for (const auto& [parentUid, link] : m_links)
        links.push_back(link);
    std::vector<uint32_t> keys;
    for (const LinkPtr& link : links) {
        if (std::find(keys.begin(), keys.end(), link->parentUid) == keys.end())
            CloseLink(link, true, false, keys);
    }
    m_continueMarker.Reset();
    EraseKeys(keys);
}

// Does nothing when the interface is not ready, so callers may pass an id that is still loading.
// It goes through the whole component table, not just the roots, and skips empty entries.
void InterfaceManager::InitModelComponents(int32_t interfaceId)
{
    ArchiveStatus status = ArchiveStatus::NotFound;
    const SharedPtr<DecodedInterface> tree = m_store.GetInterface(status, interfaceId, 0);
    if (status != ArchiveStatus::Ready || !tree)
        return;
    for (const ChildEntry& entry : tree->components) {
        if (entry.child && entry.child->type == 6)
            entry.child->ResetModelState();
    }
}

SettingsPair InterfaceManager::GetComponentSettings(const Component& component) const
{
    const uint32_t uid = uint32_t(component.Uid());
    const size_t bit = OverrideFilterBit(uid);
    // A clear bit proves that the uid has no override and saves the map lookup. A set bit may come
    // from another uid with the same hash, so the maps decide. Uid 0x00420007 hashes to 51753,
    // which is bit 41 of word 808.
    if ((m_overrideFilter[bit / 64] >> (bit % 64) & 1) != 0) {
        auto outer = m_overrides.find(uid);
        if (outer != m_overrides.end()) {
            // Overrides of a component itself are filed under child -1, so an unset child id has
            // to be translated before the lookup.
            const int32_t child = component.dynamicChildId == Component::kUnset ? -1 : component.dynamicChildId;
            auto inner = outer->second.find(child);
            if (inner != outer->second.end())
                return inner->second;
        }
    }
    return SettingsPair { component.settings, component.targetParameter };
}

void InterfaceManager::SetSettingsOverride(int32_t uid, int32_t childId, uint32_t settings)
{
    MarkOverride(uint32_t(uid));
    auto& inner = m_overrides[uint32_t(uid)];
    auto found = inner.find(childId);
    // A new pair for the component itself takes its target parameter from the decoded component,
    // so overriding the settings alone does not lose it. With a decoded parameter of 12, settings
    // 0x800 are stored as {0x800, 12}; for child 3 they become {0x800, -1}. An existing pair keeps
    // its other half.
    if (found == inner.end()) {
        SettingsPair pair;
        ArchiveStatus status = ArchiveStatus::NotFound;
        const ComponentPtr& component = m_store.GetComponent(status, uid);
        if (childId == -1 && status == ArchiveStatus::Ready && component)
            pair.targetParameter = component->targetParameter;
        found = inner.emplace(childId, pair).first;
    }
    found->second.settings = settings;
}

void InterfaceManager::SetTargetParameterOverride(int32_t uid, int32_t childId, int32_t targetParameter)
{
    MarkOverride(uint32_t(uid));
    auto& inner = m_overrides[uint32_t(uid)];
    auto found = inner.find(childId);
    // The mirror of SetSettingsOverride: here the decoded settings word fills the other half for
    // child -1, while a new pair for any other child starts with settings 0.
    if (found == inner.end()) {
        SettingsPair pair;
        ArchiveStatus status = ArchiveStatus::NotFound;
        const ComponentPtr& component = m_store.GetComponent(status, uid);
        if (childId == -1 && status == ArchiveStatus::Ready && component)
            pair.settings = component->settings;
        found = inner.emplace(childId, pair).first;
    }
    found->second.targetParameter = targetParameter;
}

bool InterfaceManager::FindSettingsOverride(int32_t uid, int32_t childId, SettingsPair& out) const
{
    auto outer = m_overrides.find(uint32_t(uid));
    if (outer == m_overrides.end())
        return false;
    auto inner = outer->second.find(childId);
    if (inner == outer->second.end())
        return false;
    // Only this lookup treats the empty pair as absent. GetComponentSettings returns it, so a
    // stored {0, -1} still hides the decoded values.
    if (inner->second.settings == 0 && inner->second.targetParameter == -1)
        return false;
    out = inner->second;
    return true;
}

// Replaces both halves at once, so nothing is taken from the decoded component or from an earlier
// override.
void InterfaceManager::StoreSettingsOverride(int32_t uid, int32_t childId, const SettingsPair& pair)
{
    MarkOverride(uint32_t(uid));
    m_overrides[uint32_t(uid)][childId] = pair;
}

void InterfaceManager::DropSettingOverrides(int32_t interfaceId)
{
    for (auto it = m_overrides.begin(); it != m_overrides.end();) {
        if (int32_t(it->first >> 16) == interfaceId)
            it = m_overrides.erase(it);
        else
            ++it;
    }
    // Uids can share a filter bit, so clearing just the bits of the dropped ones could hide a
    // surviving override from GetComponentSettings. The filter is therefore rebuilt from what is
    // left.
    m_overrideFilter.fill(0);
    for (const auto& [uid, inner] : m_overrides)
        MarkOverride(uid);
}

const Vector<ChildEntry>& InterfaceManager::OpenList(const DecodedInterface& tree)
{
    // The alternative roots replace the normal ones as soon as there is at least one; the two
    // lists are never combined.
    return tree.alternativeRoots.IsEmpty() ? tree.roots : tree.alternativeRoots;
}

bool InterfaceManager::InterfaceOnPath(int32_t interfaceId) const
{
    return std::find(m_path.begin(), m_path.end(), interfaceId) != m_path.end();
}

} // namespace hvn
