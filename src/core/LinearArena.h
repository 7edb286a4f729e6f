#pragma once

#include <cstdint>

namespace hvn {

// Hands out offsets into a buffer that its owner grows and resets: each request is aligned, and
// the running byte count moves past it. Used by one thread (the owner's).
class LinearArena {
public:
    virtual ~LinearArena() = default;

    // Answers the request's offset: the bytes used so far rounded up to align (a power of two).
    // The used count becomes that offset plus size rounded up to align.
    virtual uint64_t Allocate(uint64_t size, uint64_t align)
    {
        uint64_t mask = align - 1;
        uint64_t offset = (m_used + mask) & ~mask;
        m_used = offset + ((size + mask) & ~mask);
        return offset;
    }

    virtual void OnReset() { }

    uint64_t Used() const { return m_used; }
    void Reset()
    {
        OnReset();
        m_used = 0;
    }

protected:
    uint64_t m_used = 0;
};

}
