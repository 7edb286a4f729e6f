/*
 * Looks up interface style values by the 32-bit hash of a dotted key name, first in one skin and
 * then up its chain of parents. A name table maps a small index to a name, and a parallel table
 * holds the hash of each name, so lookups by index do no hashing. A skin sorts its entries once
 * when it is built, and searches rely on that order. The registry keeps skins ordered by id. Its
 * Link step resolves parent ids into links, so it belongs after the skins are added.
 */
#include "ui/Skin.h"

#include "core/ReportHook.h"

#include <algorithm>
#include <atomic>

namespace hvn {

namespace {

// The position of a name is its index, and the constants in SkinKey are written against these
// positions: "button.sprite" is the thirteenth name, so kButtonSprite is 12. Inserting or moving a
// name means renumbering the constants after it. A name too few still compiles and leaves an empty
// name at the end. The sprites of check and list.button are followed by rgb and alpha alone, so
// the offsets of the ten-key groups do not fit them.
constexpr std::array<std::string_view, SkinKey::kCount> kNames = {
    "button.tint.rgb",
    "button.tint.alpha",
    "button.text.font",
    "button.text.rgb",
    "button.text.alpha",
    "button.text.enableshadow",
    "button.text.align.horizontal",
    "button.text.align.vertical",
    "button.text.sizeoffset.left",
    "button.text.sizeoffset.right",
    "button.text.sizeoffset.top",
    "button.text.sizeoffset.bottom",
    "button.sprite",
    "button.sprite.edge.horizontal",
    "button.sprite.edge.vertical",
    "button.sprite.edge.left",
    "button.sprite.edge.top",
    "button.sprite.edge.right",
    "button.sprite.edge.bottom",
    "button.sprite.enabletiling",
    "button.sprite.rgb",
    "button.sprite.alpha",
    "check.tint.rgb",
    "check.tint.alpha",
    "check.sprite",
    "check.sprite.rgb",
    "check.sprite.alpha",
    "check.text.font",
    "check.text.rgb",
    "check.text.alpha",
    "check.text.enableshadow",
    "check.alignment",
    "check.buttonsize",
    "list.tint.rgb",
    "list.tint.alpha",
    "list.dropdown.numentries",
    "list.dropdown.buttonsize",
    "list.dropdown.buttonoffset",
    "list.button.sprite",
    "list.button.sprite.rgb",
    "list.button.sprite.alpha",
    "list.text.font",
    "list.text.rgb",
    "list.text.alpha",
    "list.text.enableshadow",
    "list.text.align.horizontal",
    "list.text.align.vertical",
    "list.entryheight",
    "list.interaction.disabled.text",
    "list.interaction.mouseover.text",
    "list.interaction.selected.text",
    "list.interaction.disabled.bg",
    "list.interaction.mouseover.bg",
    "list.interaction.selected.bg",
    "list.header.sprite",
    "list.header.sprite.edge.horizontal",
    "list.header.sprite.edge.vertical",
    "list.header.sprite.edge.left",
    "list.header.sprite.edge.top",
    "list.header.sprite.edge.right",
    "list.header.sprite.edge.bottom",
    "list.header.sprite.enabletiling",
    "list.header.sprite.rgb",
    "list.header.sprite.alpha",
    "list.body.sprite",
    "list.body.sprite.edge.horizontal",
    "list.body.sprite.edge.vertical",
    "list.body.sprite.edge.left",
    "list.body.sprite.edge.top",
    "list.body.sprite.edge.right",
    "list.body.sprite.edge.bottom",
    "list.body.sprite.enabletiling",
    "list.body.sprite.rgb",
    "list.body.sprite.alpha",
    "list.scrollbar.button.sprite",
    "list.scrollbar.button.sprite.edge.horizontal",
    "list.scrollbar.button.sprite.edge.vertical",
    "list.scrollbar.button.sprite.edge.left",
    "list.scrollbar.button.sprite.edge.top",
    "list.scrollbar.button.sprite.edge.right",
    "list.scrollbar.button.sprite.edge.bottom",
    "list.scrollbar.button.sprite.enabletiling",
    "list.scrollbar.button.sprite.rgb",
    "list.scrollbar.button.sprite.alpha",
    "list.scrollbar.background.sprite",
    "list.scrollbar.background.sprite.edge.horizontal",
    "list.scrollbar.background.sprite.edge.vertical",
    "list.scrollbar.background.sprite.edge.left",
    "list.scrollbar.background.sprite.edge.top",
    "list.scrollbar.background.sprite.edge.right",
    "list.scrollbar.background.sprite.edge.bottom",
    "list.scrollbar.background.sprite.enabletiling",
    "list.scrollbar.background.sprite.rgb",
    "list.scrollbar.background.sprite.alpha",
    "list.scrollbar.handle.sprite",
    "list.scrollbar.handle.sprite.edge.horizontal",
    "list.scrollbar.handle.sprite.edge.vertical",
    "list.scrollbar.handle.sprite.edge.left",
    "list.scrollbar.handle.sprite.edge.top",
    "list.scrollbar.handle.sprite.edge.right",
    "list.scrollbar.handle.sprite.edge.bottom",
    "list.scrollbar.handle.sprite.enabletiling",
    "list.scrollbar.handle.sprite.rgb",
    "list.scrollbar.handle.sprite.alpha",
    "input.tint.rgb",
    "input.tint.alpha",
    "input.text.font",
    "input.text.rgb",
    "input.text.alpha",
    "input.text.enableshadow",
    "input.text.align.horizontal",
    "input.text.align.vertical",
    "input.caret.rgb",
    "input.errorcaret.rgb",
    "input.selection.rgb",
    "input.sprite",
    "input.sprite.edge.horizontal",
    "input.sprite.edge.vertical",
    "input.sprite.edge.left",
    "input.sprite.edge.top",
    "input.sprite.edge.right",
    "input.sprite.edge.bottom",
    "input.sprite.enabletiling",
    "input.sprite.rgb",
    "input.sprite.alpha",
    "input.scrollbar.button.sprite",
    "input.scrollbar.button.sprite.edge.horizontal",
    "input.scrollbar.button.sprite.edge.vertical",
    "input.scrollbar.button.sprite.edge.left",
    "input.scrollbar.button.sprite.edge.top",
    "input.scrollbar.button.sprite.edge.right",
    "input.scrollbar.button.sprite.edge.bottom",
    "input.scrollbar.button.sprite.enabletiling",
    "input.scrollbar.button.sprite.rgb",
    "input.scrollbar.button.sprite.alpha",
    "input.scrollbar.background.sprite",
    "input.scrollbar.background.sprite.edge.horizontal",
    "input.scrollbar.background.sprite.edge.vertical",
    "input.scrollbar.background.sprite.edge.left",
    "input.scrollbar.background.sprite.edge.top",
    "input.scrollbar.background.sprite.edge.right",
    "input.scrollbar.background.sprite.edge.bottom",
    "input.scrollbar.background.sprite.enabletiling",
    "input.scrollbar.background.sprite.rgb",
    "input.scrollbar.background.sprite.alpha",
    "input.scrollbar.handle.sprite",
    "input.scrollbar.handle.sprite.edge.horizontal",
    "input.scrollbar.handle.sprite.edge.vertical",
    "input.scrollbar.handle.sprite.edge.left",
    "input.scrollbar.handle.sprite.edge.top",
    "input.scrollbar.handle.sprite.edge.right",
    "input.scrollbar.handle.sprite.edge.bottom",
    "input.scrollbar.handle.sprite.enabletiling",
    "input.scrollbar.handle.sprite.rgb",
    "input.scrollbar.handle.sprite.alpha",
    "panel.spacing",
    "grid.spacing",
};

// Reads kNames, which is a compile-time constant and so is ready before any table filled at
// start-up.
std::array<int32_t, SkinKey::kCount> MakeHashes()
{
    std::array<int32_t, SkinKey::kCount> hashes {};
    for (size_t i = 0; i < hashes.size(); ++i)
        hashes[i] = SkinKeyHash(kNames[i]);
    return hashes;
}

// Filled before main and read-only after.
const std::array<int32_t, SkinKey::kCount> kHashes = MakeHashes();

// The number of Skin objects alive, which Find uses as the limit on how many parents it visits. It
// guards no other data, so relaxed ordering is enough.
std::atomic<int32_t> g_liveSkins {0};

} // namespace

// The sum is kept unsigned because signed overflow is undefined, and it is turned into int32_t
// only at the end. For "ab" it gives 97 * 31 + 98 = 3105.
int32_t SkinKeyHash(std::string_view name)
{
    uint32_t h = 0;
    // Bytes count as signed, so a key with a byte of 0x80 or above hashes as skin data does.
    for (char c : name)
        h = h * 31u + uint32_t(int32_t(int8_t(c)));
    return int32_t(h);
}

// The view points at a string literal, so it stays valid for the whole run.
std::string_view SkinKey::Name(int32_t index)
{
    return index >= 0 && index < kCount ? kNames[size_t(index)] : std::string_view();
}

int32_t SkinKey::Hash(int32_t index)
{
    return index >= 0 && index < kCount ? kHashes[size_t(index)] : 0;
}

Skin::Skin(int32_t id, int32_t parentId, std::vector<Entry> entries)
    : m_id(id)
    , m_parentId(parentId)
    , m_entries(std::move(entries))
{
    // The sort must be stable: equal keys stay in the order they were given, and the pass below
    // depends on that to tell which came last.
    std::stable_sort(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    // Keep the last of equal keys: walk backwards and keep the first seen.
    std::vector<Entry> unique;
    unique.reserve(m_entries.size());
    // The test comes before the decrement, so the unsigned index reaches 0 and stops without
    // wrapping.
    for (size_t i = m_entries.size(); i-- > 0;) {
        // Equal keys are neighbours after the sort, so comparing with the last one kept is enough.
        // Entries (5, a), (5, b), (9, c) are kept as (9, c), (5, b), and (5, a) is dropped.
        if (unique.empty() || unique.back().key != m_entries[i].key)
            unique.push_back(m_entries[i]);
    }
    // The backward walk left the keys descending; FindHere needs them ascending.
    std::reverse(unique.begin(), unique.end());
    m_entries = std::move(unique);
    // Copying is deleted, so one increment here is matched by one decrement in the destructor.
    g_liveSkins.fetch_add(1, std::memory_order_relaxed);
}

Skin::~Skin()
{
    g_liveSkins.fetch_sub(1, std::memory_order_relaxed);
}

int32_t Skin::LiveCount()
{
    return g_liveSkins.load(std::memory_order_relaxed);
}

// Binary search over the sorted entries. Keys compare as unsigned here and in the constructor's
// sort; both must agree or entries would be missed. The pointer leads into m_entries and is good
// only as long as this skin lives.
const int32_t* Skin::FindHere(uint32_t keyHash) const
{
    auto at = std::lower_bound(m_entries.begin(), m_entries.end(), keyHash,
                               [](const Entry& entry, uint32_t key) { return entry.key < key; });
    return at != m_entries.end() && at->key == keyHash ? &at->value : nullptr;
}

// The result names the skin that held the key, which may be an ancestor. It does not keep that
// skin alive, so the caller must use it while something else still owns the skin.
Skin::Found Skin::Find(uint32_t keyHash, bool followParent) const
{
    if (const int32_t* value = FindHere(keyHash))
        return {this, value};
    // A parent id of -1 means the skin has no parent.
    if (!followParent || m_parentId == -1)
        return {};
    // Without a loop a chain has fewer links than there are skins.
    int32_t linksLeft = LiveCount();
    SharedPtr<Skin> parent = m_parent.Lock();
    while (parent) {
        // With two live skins that name each other as parent, the budget is 2: the walk visits the
        // other skin, then this one again, and stops at the third step. A straight chain of two
        // visits one parent and never gets that far.
        if (linksLeft-- <= 0) {
            Report("Skin", __FILE__, __LINE__, "skin %d: parent chain loops; key %08x not found", m_id, keyHash);
            return {};
        }
        if (const int32_t* value = parent->FindHere(keyHash))
            return {parent.Get(), value};
        if (parent->m_parentId == -1)
            return {};
        // The next parent is locked before the assignment releases the current one, whose m_parent
        // is being read.
        parent = parent->m_parent.Lock();
    }
    return {};
}

Skin::Found Skin::FindIndex(int32_t index, bool followParent) const
{
    // Checked here instead of going through SkinKey::Hash, whose 0 for a bad index would then be
    // searched for like a real key.
    if (index < 0 || index >= SkinKey::kCount)
        return {};
    return Find(uint32_t(kHashes[size_t(index)]), followParent);
}

// An empty optional means no skin searched has the key, which keeps it apart from a stored value
// of 0.
std::optional<int32_t> Skin::Value(int32_t index, bool followParent) const
{
    Found found = FindIndex(index, followParent);
    return found.value ? std::optional<int32_t>(*found.value) : std::nullopt;
}

// Higher bits are dropped without a check: a stored 300 comes back as 44.
std::optional<uint8_t> Skin::Byte(int32_t index, bool followParent) const
{
    Found found = FindIndex(index, followParent);
    return found.value ? std::optional<uint8_t>(uint8_t(*found.value)) : std::nullopt;
}

// Inserts in id order, which Get depends on. A skin with an id already held replaces the old one,
// but children linked to the old one do not follow until Link runs again. A null pointer is
// ignored.
void SkinRegistry::Add(const SharedPtr<Skin>& skin)
{
    if (!skin)
        return;
    auto at = std::lower_bound(m_skins.begin(), m_skins.end(), skin->Id(),
                               [](const SharedPtr<Skin>& held, int32_t id) { return held->Id() < id; });
    if (at != m_skins.end() && (*at)->Id() == skin->Id())
        *at = skin;
    else
        m_skins.insert(at, skin);
}

// Overwrites every parent link, so it can be run again after further Adds. A parent id of -1
// clears the link.
void SkinRegistry::Link()
{
    for (const SharedPtr<Skin>& skin : m_skins)
        skin->SetParent(skin->ParentId() == -1 ? SharedPtr<Skin>() : Get(skin->ParentId()));
}

SharedPtr<Skin> SkinRegistry::Get(int32_t id) const
{
    auto at = std::lower_bound(m_skins.begin(), m_skins.end(), id,
                               [](const SharedPtr<Skin>& held, int32_t key) { return held->Id() < key; });
    return at != m_skins.end() && (*at)->Id() == id ? *at : SharedPtr<Skin>();
}

} // namespace hvn
