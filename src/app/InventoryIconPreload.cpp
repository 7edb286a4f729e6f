#include "app/InventoryIconPreload.h"

#include "core/Assertions.h"
#include "core/PacketBuffer.h"
#include "renderer/icons/ObjectSprite.h"
#include "storage/FileSystemSqlRequest.h"
#include "storage/FileSystemSqlStore.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteRef.h"
#include "ui/PreloadList.h"

namespace hvn {

ItemIconAtlasKey ItemIconAtlasKey::Decode(int64_t key)
{
    const ObjectSpriteKey fields = ObjectSpriteKey::Decode(static_cast<uint64_t>(key));
    ItemIconAtlasKey icon;
    icon.itemId = fields.itemId;
    icon.outlineMode = fields.outlineMode;
    icon.resourceSet = fields.resourceSet;
    icon.outlineColour = fields.outlineColour;
    return icon;
}

InventoryIconPreload::~InventoryIconPreload() = default;

void InventoryIconPreload::Step(InventoryIconPreloadHost& host, PreloadList& list, uint64_t nowMs)
{
    if (m_readTarget && m_readTarget->keysArrived) {
        m_readTarget->keysArrived = false;
        m_done = false;
    }
    if (!m_done)
        DrawIcons(host, list);
    // Icons drawn during play join the list only once the warm-up is done: while it runs it walks
    // the keys by index, and a draw moving a key to the newest end would make it skip one key and
    // draw another twice. The frame runs this step before the interfaces draw, so a warm-up that
    // starts again (a device reset, late saved keys) shuts in-play additions out from its first
    // frame on.
    list.SetEnabled(m_done);
    if (m_done)
        SaveCheck(list, nowMs);
}

void InventoryIconPreload::DrawIcons(InventoryIconPreloadHost& host, PreloadList& list)
{
    if (!host.DefinitionsSettled())
        return;
    if (!m_component)
        m_component = host.CreateIconComponent();
    // Without a component nothing can be drawn, so icons wait for one; an empty list has nothing
    // to draw and is done all the same.
    if (!m_component && !list.Keys().empty())
        return;

    host.PushClearedCanvasState();
    size_t index = m_progressIndex;
    size_t ready = m_progressIndex;
    bool unbroken = true;
    uint32_t handled = 0;
    while (index < list.Keys().size() && handled < kIconsPerFrame) {
        int64_t key = list.Keys()[index];
        m_component->SetIcon(ItemIconAtlasKey::Decode(key));
        if (host.FindItem(ItemIconAtlasKey::Decode(key).itemId) == ArchiveStatus::NotFound) {
            // The item is gone: its key would block the list forever. The next key moves into
            // this place and is handled in the same frame.
            list.RemoveAt(index);
            continue;
        }
        ++index;
        if (m_component->DrawIntoAtlas() == ArchiveStatus::Ready) {
            ++ready;
            if (unbroken)
                m_progressIndex = index;
        } else {
            unbroken = false;
        }
        // Keep the drawn icon resident until the list lets it go.
        SpriteRefPtr entry = list.Atlas().Find(key);
        if (entry && entry->pinCount <= 0)
            entry->pinCount += 1;
        ++handled;
    }
    host.PopCanvasState();

    size_t total = list.Keys().size();
    if (total == 0) {
        m_percentage = 100;
    } else {
        m_percentage = static_cast<uint32_t>(ready * 100 / total);
    }
    m_done = m_percentage == 100;
    if (m_done)
        m_component.reset();
}

void InventoryIconPreload::SaveCheck(PreloadList& list, uint64_t nowMs)
{
    if (nowMs <= m_lastCheckMs + kSaveCheckMs)
        return;
    m_lastCheckMs = nowMs;
    if (!list.IsDirty())
        return;
    (void)Save(list);
    list.ClearDirty();
}

std::string InventoryIconPreload::EncodeRecord(const PreloadList& list)
{
    const auto& keys = list.Keys();
    std::string bytes(4 + 8 * keys.size(), '\0');
    PacketBuffer out = PacketBuffer::WritableView(bytes.data(), bytes.size());
    out.WriteU8(kRecordMagic);
    out.WriteU8(kRecordVersion);
    // The list never holds more than PreloadList::kCapacity keys, well inside 16 bits.
    out.WriteU16(static_cast<uint32_t>(keys.size() & 0xFFFF));
    for (int64_t key : keys) {
        auto bits = static_cast<uint64_t>(key);
        uint8_t little[8];
        for (int i = 0; i < 8; ++i)
            little[i] = static_cast<uint8_t>(bits >> (8 * i));
        out.WriteBytes(little, sizeof little);
    }
    KILN_VERIFY(!out.HasError());
    return bytes;
}

bool InventoryIconPreload::Save(const PreloadList& list)
{
    if (!m_store)
        return false;
    FileSystemSqlRequest request;
    request.kind = FileSystemSqlRequest::Write;
    request.key = kStoreKey;
    request.data = EncodeRecord(list);
    m_store->QueueRequest(request);
    return true;
}

bool InventoryIconPreload::Restore(PreloadList& list)
{
    if (!m_store)
        return false;
    m_readTarget = std::make_shared<ReadTarget>();
    m_readTarget->list = &list;
    std::weak_ptr<ReadTarget> target = m_readTarget;
    m_store->QueueRead(
        kStoreKey,
        [target](const std::string&, const std::string& value) {
            std::shared_ptr<ReadTarget> alive = target.lock();
            if (!alive)
                return;
            const size_t before = alive->list->Keys().size();
            (void)alive->list->ReadStored(value);
            alive->keysArrived = alive->keysArrived || alive->list->Keys().size() > before;
        },
        // A list never saved, or a store that cannot be read, leaves the list as it is.
        [](const std::string&, int, const std::string&) {});
    return true;
}

void InventoryIconPreload::OnDeviceReset()
{
    m_done = false;
    m_progressIndex = 0;
    m_percentage = 0;
}

} // namespace hvn
