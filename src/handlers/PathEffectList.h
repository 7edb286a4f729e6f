#pragma once

#include <cstdint>
#include <list>
#include <memory>

namespace hvn {

// The values a message gives a path effect, in the order the list's Add takes them.
struct PathEffectArguments {
    int32_t definitionId = 0;
    // The effect becomes active once the application cycle reaches it.
    int32_t startCycle = 0;
    int32_t secondCycle = 0;
    // 24-bit values of the message.
    int32_t valueA = 0;
    int32_t valueB = 0;
    uint8_t flag = 0;
    int32_t valueD = 0;
    int32_t valueE = 0;
    int32_t startX = 0;
    int32_t startZ = 0;
    // The message's point plus its offset.
    int32_t endX = 0;
    int32_t endZ = 0;
    int32_t valueC = 0;
    // 255 for no angle, else 1/256 turns.
    uint8_t angleByte = 0;
    // The scene level of the entity.
    int32_t level = 0;
};

// A path effect as the list keeps it: its arguments and the angle made from the byte.
struct PathEffect {
    PathEffectArguments values;
    float angle = 0.0f;

    // -1.0 for the byte 255, else the byte as 1/256 turns in radians.
    [[nodiscard]] static float AngleFromByte(uint8_t angleByte);
};

// The scene around the list until the scene subsystem keeps it: whether the current scene has a
// node for these effects, and the dispose call of an entity pushed out of the list.
// Main thread only.
class PathEffectScene {
public:
    virtual ~PathEffectScene() = default;
    [[nodiscard]] virtual bool HasEffectNode() const = 0;
    virtual void Dispose(PathEffect& effect) = 0;
};

// The application's server-created path effects, oldest first, at most 100: the 101st pushes the
// oldest out before it is added. Without a current scene effect node nothing is added.
//
// Main thread only.
class PathEffectList {
public:
    static constexpr size_t kCapacity = 100;

    explicit PathEffectList(PathEffectScene& scene)
        : m_scene(scene)
    {
    }

    void Add(const PathEffectArguments& arguments);

    [[nodiscard]] size_t Size() const { return m_effects.size(); }
    [[nodiscard]] const std::list<std::unique_ptr<PathEffect>>& Effects() const { return m_effects; }

private:
    PathEffectScene& m_scene;
    std::list<std::unique_ptr<PathEffect>> m_effects;
};

} // namespace hvn
