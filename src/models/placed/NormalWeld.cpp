/*
 * Averages the normals of vertices that share a position in a merged model, so that its seams are
 * shaded smoothly. WeldBatchNormals makes three passes with one NormalWeldTable: it sums the
 * normals at each position, scales the shared sums to unit length, then writes them back as bytes.
 * The table only links its nodes; a pool of the calling thread owns them and hands them out again
 * at the next weld.
 */
#include "models/placed/NormalWeld.h"

#include "core/RehashPolicy.h"
#include "models/MeshPart.h"
#include "models/Model.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace hvn {

namespace {

constexpr float kHashX = 73856096.0f;
constexpr float kHashY = 19349652.0f;
constexpr float kHashZ = 83492792.0f;
// About 1/127, so that a stored 127 counts as 1.0 in the sums.
constexpr float kWeldByteToUnit = 0.007874016f;
constexpr float kUnitToByte = 127.0f;
constexpr size_t kNodesPerBlock = 16348;

// One distinct position, with the number of vertices found there and the sum of their normals,
// which the second pass turns into a unit vector in place.
struct WeldNode {
    float x, y, z;
    uint32_t count;
    float sumX, sumY, sumZ;
    WeldNode* next;
};

// Weld nodes of one thread: blocks of kNodesPerBlock made on the first weld and kept until the
// thread ends; every weld starts again from the first node.
class WeldNodePool {
public:
    void Restart()
    {
        m_block = 0;
        m_used = 0;
    }

    // Moves on once the current block is used up and makes the next block only if no earlier weld
    // did. Growing the list of blocks moves pointers, not nodes, so nodes already handed out stay
    // valid. A reused node still holds old values, which the caller must overwrite.
    WeldNode* Take()
    {
        if (m_used == kNodesPerBlock) {
            ++m_block;
            m_used = 0;
        }
        if (m_block == m_blocks.size())
            m_blocks.push_back(std::make_unique<WeldNode[]>(kNodesPerBlock));
        return &m_blocks[m_block][m_used++];
    }

private:
    std::vector<std::unique_ptr<WeldNode[]>> m_blocks;
    size_t m_block = 0;
    size_t m_used = 0;
};

int64_t TruncatedProduct(float value, float multiplier)
{
    // The test below is negated so that NaN, which fails any less-than comparison, gives 0 as
    // well.
    const float product = value * multiplier;
    // Beyond these the conversion would be undefined.
    if (!(std::fabs(product) < 9.2233715e18f))
        return 0;
    return int64_t(product);
}

// Positions to weld entries: one bucket at first, grown to the next prime past twice the count
// whenever an insertion would take the load above 1.
class NormalWeldTable {
public:
    // Restarting the pool hands out the previous table's nodes again, so a thread can use only one
    // table at a time.
    explicit NormalWeldTable(WeldNodePool& pool) : m_pool(pool), m_buckets(1, nullptr) { m_pool.Restart(); }

    // Compares exact floats: 0 and -0 are equal and give the same product of 0, so they share an
    // entry, while a NaN coordinate matches nothing.
    WeldNode* Find(float x, float y, float z) const
    {
        for (WeldNode* node = m_buckets[Bucket(x, y, z, m_buckets.size())]; node != nullptr; node = node->next) {
            if (node->x == x && node->y == y && node->z == z)
                return node;
        }
        return nullptr;
    }

    WeldNode& FindOrInsert(float x, float y, float z)
    {
        if (WeldNode* found = Find(x, y, z))
            return *found;
        // The table grows before the new node's bucket is picked, because the bucket depends on
        // the table's size. References returned earlier survive this, as a rehash relinks nodes
        // without moving them.
        const RehashPolicy::Decision grow = m_policy.NeedsRehash(m_buckets.size(), m_count, 1);
        if (grow.rehash)
            Rehash(grow.bucketCount);
        WeldNode* node = m_pool.Take();
        *node = WeldNode {x, y, z, 0, 0.0f, 0.0f, 0.0f, nullptr};
        WeldNode*& head = m_buckets[Bucket(x, y, z, m_buckets.size())];
        node->next = head;
        head = node;
        ++m_count;
        return *node;
    }

    template <typename Fn>
    void ForEach(Fn&& fn)
    {
        for (WeldNode* head : m_buckets) {
            for (WeldNode* node = head; node != nullptr; node = node->next)
                fn(*node);
        }
    }

    [[nodiscard]] size_t BucketCount() const { return m_buckets.size(); }

private:
    static size_t Bucket(float x, float y, float z, size_t buckets)
    {
        return size_t(WeldPositionHash(x, y, z) % buckets);
    }

    void Rehash(size_t buckets)
    {
        std::vector<WeldNode*> next(buckets, nullptr);
        for (WeldNode* head : m_buckets) {
            while (head != nullptr) {
                WeldNode* node = head;
                // The rest of the old chain must be read before node->next is overwritten.
                head = head->next;
                WeldNode*& slot = next[Bucket(node->x, node->y, node->z, buckets)];
                node->next = slot;
                slot = node;
            }
        }
        m_buckets.swap(next);
    }

    WeldNodePool& m_pool;
    std::vector<WeldNode*> m_buckets;
    size_t m_count = 0;
    RehashPolicy m_policy;
};

bool Weldable(const MeshPart& part)
{
    const MeshGeometry* g = part.geometry.Get();
    return g != nullptr && g->batchGroup != 0 && g->noRenderData == 0 && !g->attributes.IsEmpty();
}

size_t WeldVertexCount(const MeshGeometry& g)
{
    // Only vertices with both a normal and a position count: 100 attributes and 90 positions give
    // 90.
    return std::min(g.attributes.Size(), g.positions.Size());
}

bool SameNormal(const VertexAttributes& a, const VertexAttributes& b)
{
    return a.normal[0] == b.normal[0] && a.normal[1] == b.normal[1] && a.normal[2] == b.normal[2];
}

} // namespace

uint64_t WeldPositionHash(float x, float y, float z)
{
    const int64_t h = TruncatedProduct(x, kHashX) ^ TruncatedProduct(y, kHashY) ^ TruncatedProduct(z, kHashZ);
    return uint64_t(h);
}

void WeldBatchNormals(Model& model)
{
    thread_local WeldNodePool pool;
    NormalWeldTable table(pool);

    for (const MeshPartRef& meshPart : model.meshParts) {
        if (!Weldable(*meshPart))
            continue;
        const MeshGeometry& g = *meshPart->geometry;
        for (size_t i = 0, n = WeldVertexCount(g); i < n; ++i) {
            const VertexPosition& p = g.positions[i];
            const int8_t* normal = g.attributes[i].normal;
            WeldNode& entry = table.FindOrInsert(p.x, p.y, p.z);
            entry.count += 1;
            entry.sumX += float(normal[0]) * kWeldByteToUnit;
            entry.sumY += float(normal[1]) * kWeldByteToUnit;
            entry.sumZ += float(normal[2]) * kWeldByteToUnit;
        }
    }

    // Normals (127, 0, 0) and (0, 127, 0) sum to (1, 1, 0), scale to (0.707, 0.707, 0) and end as
    // bytes (89, 89, 0). Opposite normals leave a zero sum, which the last pass skips.
    table.ForEach([](WeldNode& entry) {
        if (entry.count <= 1)
            return;
        const float length = std::sqrt(entry.sumX * entry.sumX + entry.sumY * entry.sumY + entry.sumZ * entry.sumZ);
        if (length > 0.0f) {
            const float scale = 1.0f / length;
            entry.sumX *= scale;
            entry.sumY *= scale;
            entry.sumZ *= scale;
        }
    });

    std::vector<uint8_t> flat;
    for (const MeshPartRef& meshPart : model.meshParts) {
        if (!Weldable(*meshPart))
            continue;
        MeshGeometry& g = *meshPart->geometry;
        const size_t vertices = WeldVertexCount(g);
        // Flat triangles are found before any normal of this part is written, since the averages
        // would change the comparison.
        flat.assign(g.attributes.Size(), 0);
        const Vector<uint16_t>& indices = g.indexLists[0];
        for (size_t t = 0; t + 2 < indices.Size(); t += 3) {
            const uint16_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
            if (a >= g.attributes.Size() || b >= g.attributes.Size() || c >= g.attributes.Size())
                continue;
            // One flat triangle is enough to keep a vertex's normal, even where other triangles
            // use it too, because marks are not cleared within a part.
            if (SameNormal(g.attributes[a], g.attributes[b]) && SameNormal(g.attributes[a], g.attributes[c]))
                flat[a] = flat[b] = flat[c] = 1;
        }
        for (size_t i = 0; i < vertices; ++i) {
            if (flat[i] != 0)
                continue;
            const VertexPosition& p = g.positions[i];
            const WeldNode* entry = table.Find(p.x, p.y, p.z);
            if (entry == nullptr || entry->count < 2)
                continue;
            if (entry->sumX == 0.0f && entry->sumY == 0.0f && entry->sumZ == 0.0f)
                continue;
            int8_t* normal = g.attributes[i].normal;
            // The cast drops the fraction towards zero, so 89.8 becomes 89 and -89.8 becomes -89.
            normal[0] = int8_t(int32_t(entry->sumX * kUnitToByte));
            normal[1] = int8_t(int32_t(entry->sumY * kUnitToByte));
            normal[2] = int8_t(int32_t(entry->sumZ * kUnitToByte));
        }
    }
}

} // namespace hvn
