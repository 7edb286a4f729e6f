// The dynamic child lists of containers, their index, free-id search and draw orders.

#include "ui/ComponentWithScroll.h"
#include "ui/SortedVector.h"

namespace hvn {

namespace {

const ComponentPtr kNoComponent;

// An unset id becomes -1, which sorts before the real ids and which AddDynamicChild refuses.
int32_t IdKey(uint16_t id) { return id == Component::kUnset ? -1 : int32_t(id); }

int32_t ScriptKey(const ChildEntry& entry) { return IdKey(entry.child->dynamicChildId); }
int32_t StaticKey(const ChildEntry& entry) { return IdKey(entry.child->componentIndex); }

// The first gap in an ascending run of keys: the key after the lower key of the first pair more
// than 1 apart, or the run's length when it has no gap.
template <typename Keys>
int32_t FirstFreeAfterRun(size_t first, size_t last, Keys keyAt)
{
    // Keys 0, 1, 4 give 2 and keys 0, 1, 2 give 3. The length is a correct answer only when the
    // run starts at offset 0 of its page, which both callers check first.
    for (size_t i = first; i + 1 < last; ++i) {
        if (keyAt(i + 1) - keyAt(i) > 1)
            return ChildIdIndex::KeyOf(keyAt(i)) + 1;
    }
    return int32_t(last - first);
}

int32_t PageSize(uint32_t page) { return page == 0 ? ChildIdIndex::kFirstPageSize : ChildIdIndex::kPageSize; }

} // namespace

const ComponentPtr& ComponentWithScroll::GetDynamicChild(int32_t id) const
{
    // The unsigned comparison rejects negative ids along with those above the limit.
    if (uint32_t(id) > uint32_t(ChildIdIndex::kLookupLimit))
        return kNoComponent;
    // The own list is tried first, so direct children are found even in a container that has no
    // index of its own.
    size_t at = VectorLowerBound(m_scriptChildren, id, ScriptKey);
    if (at < m_scriptChildren.Size() && ScriptKey(m_scriptChildren[at]) == id)
        return m_scriptChildren[at].child;
    if (m_index.IsEmpty())
        return kNoComponent;
    const ComponentPtr* found = m_index.Find(id);
    return found != nullptr ? *found : kNoComponent;
}

bool ComponentWithScroll::AddDynamicChild(const ComponentPtr& child)
{
    if (!child)
        return false;
    const int32_t id = IdKey(child->dynamicChildId);
    // Ids without a bucket could be inserted but never found again through the root.
    if (!ChildIdIndex::CanIndex(id))
        return false;
    // Also becomes true when the id belongs to a child of this very container, which is a
    // replacement and allowed; so the flag is looked at only once the list below has no entry for
    // the id.
    bool usedUnderRoot = false;
    if (IsDynamic()) {
        ComponentPtr root = dynamicRoot.Lock();
        if (!root)
            return false;
        if (ComponentWithScroll* container = ComponentRef::IsContainer(root))
            usedUnderRoot = static_cast<bool>(container->GetDynamicChild(id));
    }
    if (m_scriptChildren.IsEmpty() && m_scriptChildren.Capacity() < 50)
        m_scriptChildren.Reserve(50);

    // Children added in ascending id order skip the search: with 7 as the last id, 8 goes straight
    // to the end.
    size_t at = !m_scriptChildren.IsEmpty() && ScriptKey(m_scriptChildren.Back()) < id
                    ? m_scriptChildren.Size()
                    : VectorLowerBound(m_scriptChildren, id, ScriptKey);
    if (at < m_scriptChildren.Size() && ScriptKey(m_scriptChildren[at]) == id) {
        m_scriptChildren[at] = ChildEntry { child->hidden, child };
        // The newcomer takes the old child's place in the draw order, so a replacement does not
        // change what overlaps what.
        for (ChildEntry& entry : m_scriptDrawOrder) {
            if (ScriptKey(entry) == id) {
                entry = ChildEntry { child->hidden, child };
                break;
            }
        }
    } else {
        if (usedUnderRoot)
            return false;
        VectorInsertAt(m_scriptChildren, at, ChildEntry { child->hidden, child });
        // A child added after the draw order was built is drawn above its siblings.
        if (!m_scriptDrawOrder.IsEmpty())
            m_scriptDrawOrder.PushBack(ChildEntry { child->hidden, child });
    }
    IndexDynamicChild(id, child);
    ChildrenChanged();
    return true;
}

void ComponentWithScroll::IndexDynamicChild(int32_t id, const ComponentPtr& child)
{
    ComponentPtr hold;
    ComponentWithScroll* root = IndexRoot(hold);
    if (root == nullptr)
        return;
    // The index is built on first use. The children the root already lists must go in too, because
    // free-id searches read the index instead of the list once it is not empty.
    if (root->m_index.IsEmpty()) {
        root->m_index.Create();
        for (const ChildEntry& entry : root->m_scriptChildren)
            root->m_index.Register(ScriptKey(entry), entry.child);
    }
    root->m_index.Register(id, child);
}

bool ComponentWithScroll::RemoveDynamicChild(int32_t id)
{
    size_t at = VectorLowerBound(m_scriptChildren, id, ScriptKey);
    if (at == m_scriptChildren.Size() || ScriptKey(m_scriptChildren[at]) != id)
        return false;
    // Held until the lists and the index no longer name it; its own descendants leave the index
    // when it is destroyed.
    ComponentPtr removed = m_scriptChildren[at].child;
    VectorEraseAt(m_scriptChildren, at);
    // The draw order is not sorted by id, so it is searched from the start for the same object.
    for (size_t i = 0; i < m_scriptDrawOrder.Size(); ++i) {
        if (m_scriptDrawOrder[i].child.Get() == removed.Get()) {
            VectorEraseAt(m_scriptDrawOrder, i);
            break;
        }
    }
    ComponentPtr hold;
    if (ComponentWithScroll* root = IndexRoot(hold))
        root->m_index.Unregister(id, removed.Get());
    ChildrenChanged();
    return true;
}

void ComponentWithScroll::ClearDynamicChildren()
{
    if (m_scriptChildren.IsEmpty())
        return;
    // Must run while the list is still full, as it finds the descendants by walking it.
    UnregisterDynamicChildren();
    // The lists are emptied before the children go: a child's destructor must not find itself
    // still listed here.
    Vector<ChildEntry> dropped = std::move(m_scriptChildren);
    // The draw order holds references too; freeing it first leaves the next line to let go of the
    // children.
    m_scriptDrawOrder.ClearAndFree();
    dropped.ClearAndFree();
    ChildrenChanged();
}

int32_t ComponentWithScroll::FindFreeChildId(uint32_t page)
{
    if (page >= uint32_t(ChildIdIndex::kBucketCount))
        return -1;
    if (IsDynamic()) {
        ComponentPtr root = dynamicRoot.Lock();
        ComponentWithScroll* container = ComponentRef::IsContainer(root);
        // A root that is itself dynamic lost its own root: it cannot answer either.
        if (container == nullptr || container->IsDynamic())
            return -1;
        // The root answers because ids are unique across its dynamic descendants, not just within
        // this container.
        return container->FindFreeChildId(page);
    }
    if (m_scriptChildren.IsEmpty())
        return 0;
    return m_index.IsEmpty() ? FindFreeInList(page) : FindFreeInBucket(page);
}

int32_t ComponentWithScroll::FindFreeInList(uint32_t page) const
{
    // Page 0 covers the ids below kFirstPagedId and later pages kPageSize ids each, so page 3
    // starts two page sizes after kFirstPagedId. The upper bound is the first id past the page.
    const int32_t low = page == 0 ? 0 : ChildIdIndex::kFirstPagedId + int32_t(page - 1) * ChildIdIndex::kPageSize;
    const int32_t high = page == 0 ? ChildIdIndex::kFirstPagedId : low + ChildIdIndex::kPageSize;
    const size_t first = VectorLowerBound(m_scriptChildren, low, ScriptKey);
    const size_t last = VectorLowerBound(m_scriptChildren, high, ScriptKey);
    // Offset 0 is free when the page is empty or its first used id comes later. Past this check
    // the run begins at the page's first id, as FirstFreeAfterRun requires.
    if (first == last || ScriptKey(m_scriptChildren[first]) > low)
        return 0;
    const int32_t candidate =
        FirstFreeAfterRun(first, last, [this](size_t i) { return ScriptKey(m_scriptChildren[i]); });
    return candidate < PageSize(page) ? candidate : -1;
}

int32_t ComponentWithScroll::FindFreeInBucket(uint32_t page)
{
    ChildIdBucket& bucket = m_index.Bucket(int32_t(page));
    // The gap search runs again only after the bucket was marked dirty; otherwise the cached
    // answer is used.
    if (bucket.dirty != 0) {
        const Vector<ChildIdBucket::Entry>& keys = bucket.entries;
        if (keys.IsEmpty() || keys[0].key > 0)
            bucket.cachedFreeKey = 0;
        else
            bucket.cachedFreeKey = FirstFreeAfterRun(0, keys.Size(), [&keys](size_t i) { return keys[i].key; });
        bucket.dirty = 0;
    }
    // The cached key of a full page is the page size itself, which is no free offset.
    return bucket.cachedFreeKey < PageSize(page) ? bucket.cachedFreeKey : -1;
}

bool ComponentWithScroll::ReorderChild(const ComponentPtr& child, bool toFront)
{
    if (!child)
        return false;
    const bool isStatic = !child->IsDynamic();
    Vector<ChildEntry>& sorted = isStatic ? m_staticChildren : m_scriptChildren;
    Vector<ChildEntry>& order = isStatic ? m_staticDrawOrder : m_scriptDrawOrder;
    auto keyOf = isStatic ? StaticKey : ScriptKey;
    const int32_t key = IdKey(isStatic ? child->componentIndex : child->dynamicChildId);
    const size_t at = VectorLowerBound(sorted, key, keyOf);
    // Comparing the object as well as the id keeps a child of another container with the same id
    // from matching.
    if (at == sorted.Size() || sorted[at].child.Get() != child.Get())
        return false;
    // The hidden byte comes from the sorted entry, and the copy keeps the child referenced while
    // its old entry is erased below.
    const ChildEntry moved { sorted[at].hidden, child };
    // The first reorder builds the whole list from the sorted one: with A, B, C, moving B to the
    // front gives B, A, C and to the end A, C, B.
    if (order.IsEmpty()) {
        order.Reserve(sorted.Size());
        if (toFront)
            order.PushBack(moved);
        for (size_t i = 0; i < sorted.Size(); ++i) {
            if (i != at)
                order.PushBack(sorted[i]);
        }
        if (!toFront)
            order.PushBack(moved);
        return true;
    }
    for (size_t i = 0; i < order.Size(); ++i) {
        if (order[i].child.Get() == child.Get()) {
            VectorEraseAt(order, i);
            break;
        }
    }
    if (toFront)
        VectorInsertAt(order, 0, ChildEntry(moved));
    else
        order.PushBack(moved);
    return true;
}

void ComponentWithScroll::SetHiddenOfStatic(uint16_t index, uint8_t hiddenByte)
{
    const size_t at = VectorLowerBound(m_staticChildren, IdKey(index), StaticKey);
    if (at < m_staticChildren.Size() && StaticKey(m_staticChildren[at]) == IdKey(index))
        m_staticChildren[at].hidden = hiddenByte;
    // Both lists store their own copy of the byte, and consumers walk the draw order once it
    // exists, so updating the sorted list alone would have no effect on them.
    for (ChildEntry& entry : m_staticDrawOrder) {
        if (entry.child->componentIndex == index)
            entry.hidden = hiddenByte;
    }
}

void ComponentWithScroll::SetHiddenOfScript(uint16_t id, uint8_t hiddenByte)
{
    for (Vector<ChildEntry>* list : { &m_scriptChildren, &m_scriptDrawOrder }) {
        for (ChildEntry& entry : *list) {
            if (entry.child->dynamicChildId == id) {
                entry.hidden = hiddenByte;
                break;
            }
        }
    }
}

} // namespace hvn
