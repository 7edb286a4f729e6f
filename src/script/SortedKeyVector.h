#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hvn {

// Elements {key, 8-byte value} kept in ascending key order with unique keys. Main thread only.
class SortedKeyVector {
public:
    struct Element {
        int32_t key = 0;
        uint64_t value = 0;
    };

    // The element with element.key: inserted at its sorted place unless the key is present, in
    // which case the present element is answered unchanged. hint is a position where the key is
    // expected (the place after the previous insert, say); a wrong hint only costs a search. The
    // pointer stays valid until the next insert.
    Element* Insert(size_t hint, const Element& element);
    // Null when the key is absent.
    [[nodiscard]] const Element* Find(int32_t key) const;

    [[nodiscard]] size_t Size() const { return m_elements.size(); }
    [[nodiscard]] const Element& At(size_t i) const { return m_elements[i]; }

private:
    std::vector<Element> m_elements;
};

} // namespace hvn
