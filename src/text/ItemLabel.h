#pragma once

#include <cstdint>

namespace hvn {

class String;

// The item a component shows: its id (-1 for none) and count (-1 for none).
class ItemLabelSource {
public:
    virtual ~ItemLabelSource() = default;
    [[nodiscard]] virtual int32_t ItemId() const = 0;
    [[nodiscard]] virtual int32_t ItemCount() const = 0;
};

// What a label needs of an item definition.
struct ItemLabelRecord {
    const String* name = nullptr;
    bool stackable = false;
};

// The item definitions as the label sees them: whether the registry is ready, and the record of
// an id (false when there is no record).
class ItemLabelDefinitions {
public:
    virtual ~ItemLabelDefinitions() = default;
    [[nodiscard]] virtual bool IsReady() const = 0;
    [[nodiscard]] virtual bool FindItem(int32_t id, ItemLabelRecord& record) const = 0;
};

// The label of a component that shows an item: its name, and with a count worth showing the
// name in orange and the count in yellow with thousands separators. Main thread.
class ItemLabel {
public:
    // False (out untouched) when the source has no item; an item without a definition record
    // gives an empty label.
    static bool Build(String& out, const ItemLabelSource& source, const ItemLabelDefinitions& definitions);
};

} // namespace hvn
