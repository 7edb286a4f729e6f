#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hvn {

class ConfigDefinitions;
class Type76Definition;
class ZoneSourceMap;
struct SquareFeatureRecord;

// The feature-record definitions (type 76) the records of a square take their parameters from.
// Main thread only.
class FeatureDefinitionLookup {
public:
    virtual ~FeatureDefinitionLookup() = default;
    // The definition of an id, or null when there is none (or the registry is not ready).
    [[nodiscard]] virtual const Type76Definition* Find(int32_t id) = 0;
    // The definition a square's terrain with a second ground surface takes for the one record
    // it gets when its files hold none; null when there is none (or the registry is not ready).
    [[nodiscard]] virtual const Type76Definition* FindDefault() = 0;
};

// The definitions of the registry: none until every type manager is built, none for an id the
// manager does not know or has not loaded.
class ConfigFeatureDefinitions final : public FeatureDefinitionLookup {
public:
    static constexpr uint32_t kFeatureType = 76;

    explicit ConfigFeatureDefinitions(const ConfigDefinitions* registry) : m_registry(registry) {}
    [[nodiscard]] const Type76Definition* Find(int32_t id) override;
    // The registry keeps no default feature-record id (no record of the archive is known to
    // carry one), so there is no default definition and no square gets the extra record.
    [[nodiscard]] const Type76Definition* FindDefault() override { return nullptr; }

private:
    const ConfigDefinitions* m_registry;
};

// Writes the definition's parameters into words 22 to 54 of the record; scaled values are stored
// as the decoder scaled them (floats in their own bit pattern).
void ApplyFeatureDefinition(SquareFeatureRecord& record, const Type76Definition& definition);

// Moves the records from `first` on, read in the coordinates of a source square, to where the
// zone map places their zones in this square: cells visited level by level, zone row then zone
// column (the square's own 8 x 8); a record whose tile lies in the cell's source zone (tile
// offsets within a square only) is turned by the cell's rotation and put at its tile's centre.
// A moved record is tested again by the cells after. Cells without a source move nothing.
void RemapFeatureRecords(std::vector<SquareFeatureRecord>& records, size_t first, const ZoneSourceMap& map);

} // namespace hvn
