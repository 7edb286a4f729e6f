#pragma once

#include "core/Vector.h"

#include <cstdint>
#include <memory>
#include <span>

namespace hvn {

class PacketBuffer;

// The record a mode condition looks at: its mode and its level.
struct RuleSubject {
    int32_t mode = 0;
    int32_t level = 0;
};

// One entry of the list a pair condition searches: the condition compares the first and the
// fourth fields.
struct RuleEntry {
    int32_t first = 0;
    int32_t second = 0;
    int32_t third = 0;
    int32_t fourth = 0;
};

// What flag conditions test against: one capability byte per flag (set when not 0) and the remap
// bit under which mode 0 counts as 2 and mode 3 as 5.
struct RuleContext {
    std::span<const uint8_t> flags;
    bool remap = false;
};

// One condition of a start-up rule, in one of three kinds:
//   0  mode: mode (signed byte), minimum level (byte), flag indexes (byte n, n bytes)
//   1  pair: first key (byte), second key (byte)
//   2  flags: flag indexes (byte n, n bytes)
// Any thread may use a condition it holds; conditions are immutable once read.
class RuleCondition {
public:
    virtual ~RuleCondition() = default;

    // A kind byte and that kind's payload; null for any other kind byte (only the kind byte is
    // consumed) and when the payload runs past the buffer (the buffer's error flag is then set).
    [[nodiscard]] static std::unique_ptr<RuleCondition> Read(PacketBuffer& in);
    // A kind-2 payload without the kind byte before it; null when it runs past the buffer.
    [[nodiscard]] static std::unique_ptr<RuleCondition> ReadFlagList(PacketBuffer& in);

    // Every kind takes the same arguments and reads only some of them. `subject` may be null.
    [[nodiscard]] virtual bool Test(const RuleSubject* subject, std::span<const RuleEntry> entries, int32_t count,
                                    const RuleContext& context) const = 0;
    // The payload without the kind byte: EncodedSize() bytes.
    virtual void Write(PacketBuffer& out) const = 0;
    [[nodiscard]] virtual uint32_t EncodedSize() const = 0;
    [[nodiscard]] virtual int32_t Kind() const = 0;

protected:
    // True when every listed flag is set in the context (a flag past the context's table is not).
    [[nodiscard]] static bool AllFlagsSet(std::span<const uint32_t> flags, const RuleContext& context);
};

class ModeCondition final : public RuleCondition {
public:
    [[nodiscard]] bool Test(const RuleSubject* subject, std::span<const RuleEntry> entries, int32_t count,
                            const RuleContext& context) const override;
    void Write(PacketBuffer& out) const override;
    [[nodiscard]] uint32_t EncodedSize() const override { return uint32_t(flags.Size()) + 3; }
    [[nodiscard]] int32_t Kind() const override { return 0; }

    int32_t mode = 0;
    int32_t minimumLevel = 0;
    Vector<uint32_t> flags;
};

class PairCondition final : public RuleCondition {
public:
    [[nodiscard]] bool Test(const RuleSubject* subject, std::span<const RuleEntry> entries, int32_t count,
                            const RuleContext& context) const override;
    void Write(PacketBuffer& out) const override;
    [[nodiscard]] uint32_t EncodedSize() const override { return 2; }
    [[nodiscard]] int32_t Kind() const override { return 1; }

    int32_t firstKey = 0;
    int32_t secondKey = 0;
};

class FlagListCondition final : public RuleCondition {
public:
    [[nodiscard]] bool Test(const RuleSubject* subject, std::span<const RuleEntry> entries, int32_t count,
                            const RuleContext& context) const override;
    void Write(PacketBuffer& out) const override;
    [[nodiscard]] uint32_t EncodedSize() const override { return uint32_t(flags.Size()) + 1; }
    [[nodiscard]] int32_t Kind() const override { return 2; }

    Vector<uint32_t> flags;
};

} // namespace hvn
