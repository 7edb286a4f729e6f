/*
 * Gives the camera tests three things: hand-placed entities on pooled scene nodes, reference cases
 * printed by a script, and straight curves with predictable lengths. CameraCases runs the script
 * and parses its output on first use; FindCase searches that list, and BufferOf wraps a case's
 * bytes for decoding. A fixture derived from EntityTest needs the base SetUp to acquire the pools
 * before MakeEntity takes a node from them.
 */
#pragma once

#include "camera/CameraCurve.h"
#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "core/Vector3d.h"
#include "scene/SceneEntity.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace hvn::camera_test {

// An entity the tests place and turn by hand.
class TestEntity : public SceneEntity {
public:
    TestEntity(SceneNode* node, int32_t type, int32_t index, int32_t level)
        : SceneEntity(node, SceneRef {}, 2, level), m_type(type), m_index(index)
    {
        // Links the node back to its entity, so the node passed in must not be null.
        node->owner = this;
    }
    Vector3f GetPosition() override { return position; }
    int32_t GetEntityType() const override { return m_type; }
    int32_t GetEntityIndex() const override { return m_index; }

    Vector3f position;

private:
    int32_t m_type;
    int32_t m_index;
};

// Holds the node pools and the entities of one test.
class EntityTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SceneNodePools::Acquire()); }
    void TearDown() override
    {
        // Teardown runs in reverse of setup: the fixture lets go of its entities while their nodes
        // still exist, then releases the nodes, and the pools last.
        entities.clear();
        for (SceneNode* node : nodes)
            SceneNode::Release(node);
        SceneNodePools::Release();
    }
    SharedPtr<TestEntity> MakeEntity(int32_t type, int32_t index, int32_t level = 0)
    {
        nodes.push_back(AllocateSceneNode());
        entities.push_back(MakeHeapShared<TestEntity>(nodes.back(), type, index, level));
        return entities.back();
    }

    std::vector<SharedPtr<TestEntity>> entities;
    std::vector<SceneNode*> nodes;
};

// One line of tools/server_messages.py camera-cases: kind, name, body and key=value lists.
struct CameraCase {
    std::string kind;
    std::string name;
    std::vector<uint8_t> body;
    std::map<std::string, std::vector<double>> values;
};

inline std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    // Two digits make one byte, so "7fc0" gives 127 and 192. Testing i + 1 drops an odd last digit
    // and leaves empty input empty.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline const std::vector<CameraCase>& CameraCases()
{
    // A function-local static, so the script runs once per process however many cases the tests
    // look up.
    static const std::vector<CameraCase> cases = [] {
        std::vector<CameraCase> result;
        const std::string command = "/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/server_messages.py camera-cases";
        // The deleter closes the pipe on every return path and is not called for a null pipe,
        // where the list stays empty.
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        if (!pipe)
            return result;
        std::string text;
        char chunk[4096];
        size_t n = 0;
        while ((n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0)
            text.append(chunk, n);
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            CameraCase c;
            std::string hex;
            words >> c.kind >> c.name >> hex;
            c.body = FromHex(hex);
            std::string word;
            while (words >> word) {
                const size_t eq = word.find('=');
                if (eq == std::string::npos)
                    continue;
                // Indexing creates the list even if nothing follows the equals sign, and a
                // repeated key appends to it. "segments=0,0,1" becomes the values 0, 0 and 1.
                std::vector<double>& list = c.values[word.substr(0, eq)];
                std::istringstream items(word.substr(eq + 1));
                std::string item;
                while (std::getline(items, item, ','))
                    list.push_back(std::stod(item));
            }
            result.push_back(std::move(c));
        }
        return result;
    }();
    return cases;
}

inline const CameraCase& FindCase(const std::string& kind, const std::string& name)
{
    for (const CameraCase& c : CameraCases()) {
        if (c.kind == kind && c.name == name)
            return c;
    }
    // Static so that the returned reference stays valid. ADD_FAILURE does not stop the test, which
    // goes on with an empty body and no values.
    static const CameraCase missing;
    ADD_FAILURE() << "no camera case " << kind << " " << name;
    return missing;
}

inline PacketBuffer BufferOf(const std::vector<uint8_t>& bytes, size_t n)
{
    // Passing n below the size yields a truncated message; n must not exceed it.
    return PacketBuffer::FromBytes(bytes.data(), n);
}

// A straight piece from a to b with handles at the thirds.
inline CurvePiece StraightPiece(const Vector3d& a, const Vector3d& b)
{
    return CurvePiece(a, a + (b - a) * (1.0 / 3.0), a + (b - a) * (2.0 / 3.0), b);
}

// A curve of straight pieces through the points, rolls 0, 1, 2, ...
inline CameraCurve StraightCurve(const std::vector<Vector3d>& points)
{
    CameraCurve curve;
    // Three points give two pieces and rolls 0, 1, 2. Writing i + 1 keeps an empty list from
    // wrapping the unsigned size.
    for (size_t i = 0; i + 1 < points.size(); ++i)
        curve.pieces.push_back(StraightPiece(points[i], points[i + 1]));
    for (size_t i = 0; i < points.size(); ++i)
        curve.rolls.push_back(double(i));
    return curve;
}

inline double Distance(const Vector3d& a, const Vector3d& b)
{
    return Vector3d::Length(a - b);
}

} // namespace hvn::camera_test
