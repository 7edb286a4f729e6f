#pragma once

#include "core/String.h"
#include "definitions/DualSourceCache.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace hvn {

// How a value read into a text template is shown. Values of a definition-object kind show the
// name text that the definition named by the value's first word gives the int value; values of
// a definition kind show the name of the definition whose id is the int value. Everything else,
// and any value whose name comes out empty, shows the int value in decimal. No definition is
// asked while the registry is not ready: the value then shows its number.
//
// Installed as the record cache's formatter; called on the main thread.
class ValueTextFormatter {
public:
    // True while the definition registry is ready.
    using ReadyCheck = std::function<bool()>;
    // The name text that definition `definitionId` gives `value`; empty when it has none or does
    // not exist.
    using NameForValue = std::function<String(int32_t kind, int32_t definitionId, int32_t value)>;
    // The name of the definition with id `value` of the kind's definition type; empty when absent.
    using DefinitionName = std::function<String(int32_t kind, int32_t value)>;

    struct Lookups {
        ReadyCheck ready;
        NameForValue nameForValue;
        DefinitionName definitionName;
    };

    // The kinds of each group by kind id. A lookup left empty answers the empty name.
    ValueTextFormatter(Lookups lookups, std::vector<int32_t> objectKinds, std::vector<int32_t> definitionKinds);

    // The formatter signature of DualSourceCache: `words` are the argument's parameter words.
    [[nodiscard]] String operator()(const ValueKind& kind, const std::vector<int32_t>& words, uint32_t value) const;

private:
    [[nodiscard]] String NameOf(const ValueKind& kind, const std::vector<int32_t>& words, int32_t value) const;

    Lookups m_lookups;
    std::vector<int32_t> m_objectKinds;
    std::vector<int32_t> m_definitionKinds;
};

} // namespace hvn
