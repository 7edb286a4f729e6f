// The scene node hierarchy's lazy world matrices against eager recomputation, and the ground fit
// of a placement against its four ground samples alone.
//
// Hierarchy: 1,000 parents with 14 children each (15,000 nodes). Each iteration moves every
// parent once and then reads every node's world matrix. The reference keeps the same local
// matrices and, after each move, recomputes every world matrix of the whole set with
// Matrix44::Multiply, as a hierarchy without dirty bits would have to. The allocation check
// adds eight children to a node and counts the allocator's blocks.
#include "BenchRatio.h"

#include "core/Allocator.h"
#include "core/GroundFit.h"
#include "core/Matrix44.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

namespace {

using hvn::AllocateSceneNode;
using hvn::Matrix44;
using hvn::SceneNode;

constexpr int kParents = 1000;
constexpr int kChildrenEach = 14;

// Nodes are stored as blocks of 15 in `all`: a parent, then its 14 children. EagerHierarchy works
// out parents from that layout by index arithmetic alone, so a change to the push order here must
// be matched there.
struct Hierarchy {
    std::vector<SceneNode*> parents;
    std::vector<SceneNode*> all;

    Hierarchy()
    {
        // The fixed seed gives both halves of the pair the same positions.
        std::mt19937 random(5);
        std::uniform_real_distribution<float> position(-1000.0f, 1000.0f);
        for (int p = 0; p < kParents; ++p) {
            SceneNode* parent = AllocateSceneNode();
            parent->SetLocalPosition({position(random), position(random), position(random)});
            parents.push_back(parent);
            all.push_back(parent);
            for (int c = 0; c < kChildrenEach; ++c) {
                SceneNode* child = AllocateSceneNode(0);
                child->SetLocalPosition({position(random), 0.0f, position(random)});
                // The two numbers are the sine and cosine of 22.5 degrees, which makes this a unit
                // quaternion turning the child 45 degrees about y.
                child->SetRotation({0.0f, 0.38268343f, 0.0f, 0.92387953f});
                parent->AddChild(*child);
                all.push_back(child);
            }
        }
    }
    ~Hierarchy()
    {
        // Walking backwards releases a parent's children before the parent itself.
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            SceneNode::Release(*it);
    }
};

void LazyHierarchy(benchmark::State& state)
{
    Hierarchy h;
    float checksum = 0.0f;
    for (auto _ : state) {
        for (SceneNode* parent : h.parents)
            parent->Translate({1.0f, 0.0f, 0.0f});
        // A parent precedes its children in `all`, so its matrix has been brought up to date by
        // the time they are read. Summing one element of each result and handing the sum to
        // DoNotOptimize keeps the reads from being optimised away.
        for (SceneNode* node : h.all)
            checksum += node->UpdateWorldMatrix().m[12];
    }
    benchmark::DoNotOptimize(checksum);
}

// The same nodes' local matrices, with every world matrix recomputed after each move.
void EagerHierarchy(benchmark::State& state)
{
    Hierarchy h;
    std::vector<Matrix44> locals(h.all.size());
    std::vector<Matrix44> worlds(h.all.size());
    std::vector<int> parentOf(h.all.size(), -1);
    for (size_t i = 0; i < h.all.size(); ++i) {
        // Starts as the world matrix. For a child it is then multiplied by the inverse of the
        // parent's world matrix, which leaves the local one, because world = local * parent world
        // in this operand order.
        locals[i] = h.all[i]->UpdateWorldMatrix();
        // Index 15 has remainder 0 and is a parent, keeping -1; index 16 has remainder 1, so its
        // parent is 16 - 1 = 15.
        if (i % (kChildrenEach + 1) != 0) {
            parentOf[i] = int(i - i % (kChildrenEach + 1));
            Matrix44 inverse = h.all[size_t(parentOf[i])]->UpdateWorldMatrix();
            Matrix44::Inverse(inverse);
            Matrix44::Multiply(locals[i], locals[i], inverse);
        }
    }
    float checksum = 0.0f;
    for (auto _ : state) {
        for (int p = 0; p < kParents; ++p) {
            // Parents have no rotation, so adding to the x translation matches the Translate call
            // of the lazy half.
            locals[size_t(p * (kChildrenEach + 1))].m[12] += 1.0f;
            // Runs once per moved parent: 1,000 passes over 15,000 nodes for one iteration.
            // Ascending order matters, since a child reads the world matrix its parent received
            // earlier in the same pass.
            for (size_t i = 0; i < h.all.size(); ++i) {
                if (parentOf[i] < 0)
                    worlds[i] = locals[i];
                else
                    Matrix44::Multiply(worlds[i], locals[i], worlds[size_t(parentOf[i])]);
            }
        }
        for (const Matrix44& m : worlds)
            checksum += m.m[12];
    }
    benchmark::DoNotOptimize(checksum);
}

std::vector<std::vector<int32_t>> Ground()
{
    std::mt19937 random(9);
    std::uniform_int_distribution<int32_t> height(-2000, 2000);
    std::vector<std::vector<int32_t>> grid(66, std::vector<int32_t>(66, 0));
    for (auto& column : grid) {
        for (int32_t& h : column)
            h = height(random);
    }
    return grid;
}

void Placement(benchmark::State& state)
{
    const auto grid = Ground();
    Matrix44 m;
    int32_t rotation = 0;
    for (auto _ : state) {
        // The mask cycles the rotation through 0, 1, 2, 3, so the timing averages over the four
        // orientations.
        hvn::BuildPlacementMatrix(m, 1024, 1536, 0.3f, 0.3f, rotation++ & 3, grid, 0);
        benchmark::DoNotOptimize(m);
    }
}

void FourSamples(benchmark::State& state)
{
    const auto grid = Ground();
    int32_t sum = 0;
    int32_t rotation = 0;
    for (auto _ : state) {
        // Taken once per iteration so that the four samples share one rotation, as a single
        // placement's would. Their offsets, 512 and 768 either way, are half of the 1024 and 1536
        // passed to both halves.
        const int32_t r = rotation++ & 3;
        sum += hvn::GroundHeightUnderFootprint(512, -768, 1024, 1536, r, grid, 0);
        sum += hvn::GroundHeightUnderFootprint(-512, -768, 1024, 1536, r, grid, 0);
        sum += hvn::GroundHeightUnderFootprint(512, 768, 1024, 1536, r, grid, 0);
        sum += hvn::GroundHeightUnderFootprint(-512, 768, 1024, 1536, r, grid, 0);
        benchmark::DoNotOptimize(sum);
    }
}

void ReportChildAllocations()
{
    SceneNode* parent = AllocateSceneNode();
    std::vector<SceneNode*> children;
    for (int i = 0; i < 9; ++i)
        children.push_back(AllocateSceneNode(0));
    // Read after the nine nodes exist and the vector has grown, so the differences cover the
    // AddChild calls alone.
    const uint64_t before = hvn::SystemAllocator::AllocationCount();
    for (int i = 0; i < 8; ++i)
        parent->AddChild(*children[size_t(i)]);
    const uint64_t eight = hvn::SystemAllocator::AllocationCount() - before;
    parent->AddChild(*children[8]);
    // With counts of 40, 42 and 43 at the three readings, this prints 2 for the first eight and 1
    // for the ninth.
    const uint64_t ninth = hvn::SystemAllocator::AllocationCount() - before - eight;
    std::printf("allocations adding 8 children: %llu; the 9th child: %llu\n", static_cast<unsigned long long>(eight),
                static_cast<unsigned long long>(ninth));
    for (SceneNode* child : children)
        SceneNode::Release(child);
    SceneNode::Release(parent);
}

} // namespace

int main(int argc, char** argv)
{
    // The pools are acquired before the first node is allocated and released after RunPairs
    // returns, when the hierarchies local to the benchmarks are gone.
    if (!hvn::SceneNodePools::Acquire())
        return 1;
    ReportChildAllocations();
    hvn::bench::RegisterPair("MoveParentsReadMatrices", LazyHierarchy, EagerHierarchy);
    hvn::bench::RegisterPair("PlacementVsFourSamples", Placement, FourSamples);
    const int result = hvn::bench::RunPairs(argc, argv);
    hvn::SceneNodePools::Release();
    return result;
}
