#pragma once

#include "definitions/ConfigDefinitions.h"

#include <cstdint>

namespace hvn {

// Three definition types the renderer, the audio code, the scene and the message handlers fetch
// by id through type numbers kept process-wide (8, 9 and 12 unless changed). Unlike the
// registry's own lookups these do not wait for the registry to be ready: a caller that must not
// see a half-built registry tests its state first. A type without a manager answers that
// type's own empty reference (never null). T is the class the type's creator made.
class DefinitionTypes {
public:
    static inline uint32_t typeA = 8;
    static inline uint32_t typeB = 9;
    static inline uint32_t typeC = 12;

    template <typename T>
    [[nodiscard]] static const SharedRef<T>* GetDefinitionA(const ConfigDefinitions& registry, int32_t id)
    {
        return Lookup<T, 0>(registry, typeA, id);
    }
    template <typename T>
    [[nodiscard]] static const SharedRef<T>* GetDefinitionB(const ConfigDefinitions& registry, int32_t id)
    {
        return Lookup<T, 1>(registry, typeB, id);
    }
    template <typename T>
    [[nodiscard]] static const SharedRef<T>* GetDefinitionC(const ConfigDefinitions& registry, int32_t id)
    {
        return Lookup<T, 2>(registry, typeC, id);
    }

private:
    template <typename T, int Getter>
    [[nodiscard]] static const SharedRef<T>* Lookup(const ConfigDefinitions& registry, uint32_t type, int32_t id)
    {
        // Each getter hands out an empty reference of its own.
        static const SharedRef<T> empty;
        DefinitionTypeManager* manager = registry.Manager(type);
        if (manager == nullptr)
            return &empty;
        KILN_ASSERT(dynamic_cast<TypedDefinitionManager<T>*>(manager) != nullptr);
        return static_cast<const TypedDefinitionManager<T>*>(manager)->Get(id, nullptr);
    }
};

} // namespace hvn
