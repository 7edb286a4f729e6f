// The record loop of every definition record class over arbitrary bytes: the first byte picks
// the class, the rest is the record. Nothing may read outside the bytes or crash.

#include "core/PacketBuffer.h"
#include "definitions/CoordMapDefinition.h"
#include "definitions/ItemDefinition.h"
#include "definitions/ModelDefinitions.h"
#include "definitions/ParamDefinition.h"
#include "definitions/SequenceDefinition.h"
#include "definitions/SmallDefinitions.h"
#include "definitions/TaskDefinition.h"
#include "definitions/TransformableDefinition.h"
#include "definitions/VariableDefinition.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

using namespace hvn;

// Answers a variable for even ids only, so that both paths of the variable bits run.
class EvenResolver final : public VariableResolver {
public:
    // The kind is ignored and nothing is kept between calls: parity alone decides. Id 4 gets a
    // definition and id 7 an empty reference, as does -3, since -3 % 2 is -1.
    SharedRef<VariableDefinition> FindVariable(const VariableKind&, int32_t id) override
    {
        return id % 2 == 0 ? MakeDefinition<VariableDefinition>(nullptr, id) : SharedRef<VariableDefinition>();
    }
};

// Builds a definition with id 1 for the selector byte; the caller owns it. `bits` is passed on
// only to VariableBitDefinition, the other classes get a null manager.
std::unique_ptr<Definition> Make(uint8_t selector, DefinitionTypeManager* bits)
{
    // Reduces the byte to 0..18, so 25 picks case 6. A new class needs a larger modulus as well as
    // its case, and changing the modulus remaps existing inputs to other classes.
    switch (selector % 19) {
    case 0: return std::make_unique<ItemDefinition>(nullptr, 1);
    case 1: return std::make_unique<TaskDefinition>(nullptr, 1);
    case 2: return std::make_unique<ModelSetDefinition>(nullptr, 1);
    case 3: return std::make_unique<DirectModelDefinition>(nullptr, 1);
    case 4: return std::make_unique<CoordMapDefinition>(nullptr, 1);
    case 5: return std::make_unique<VariableDefinition>(nullptr, 1);
    case 6: return std::make_unique<VariableBitDefinition>(bits, 1);
    case 7: return std::make_unique<ParamDefinition>(nullptr, 1);
    case 8: return std::make_unique<ParamSetDefinition>(nullptr, 1);
    case 9: return std::make_unique<Type1Definition>(nullptr, 1);
    case 10: return std::make_unique<SimpleModelDefinition>(nullptr, 1);
    case 11: return std::make_unique<Type33Definition>(nullptr, 1);
    case 12: return std::make_unique<Type34Definition>(nullptr, 1);
    case 13: return std::make_unique<Type46Definition>(nullptr, 1);
    case 14: return std::make_unique<Type72Definition>(nullptr, 1);
    case 15: return std::make_unique<Type76Definition>(nullptr, 1);
    case 16: return std::make_unique<FlagSetDefinition>(nullptr, 1);
    case 17: return std::make_unique<SequenceDefinition>(nullptr, 1);
    // Remainder 18 lands here.
    default: return std::make_unique<TransformableDefinition>(nullptr, 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Without a first byte there is no selector, and size - 1 below would wrap round.
    if (size == 0)
        return 0;
    // Built on the first non-empty input and shared by later ones. `bits` is given pointers to the
    // other three, so they are declared before it.
    static EvenResolver resolver;
    static ArchiveHandle archive;
    static const DefinitionTypeDescriptor bitType { 69, 0 };
    static VariableBitDefinitionManager bits(DefinitionCacheKind::None, nullptr, &archive, &bitType, 512, &resolver);
    std::unique_ptr<Definition> definition = Make(data[0], &bits);
    // A one-byte input gives an empty record, which is still decoded.
    PacketBuffer record = PacketBuffer::View(data + 1, size - 1);
    // PostDecode runs only on a record that decoded to Ready; any other status just drops the
    // definition.
    if (definition->DecodeRecord(record) == ArchiveStatus::Ready)
        definition->PostDecode();
    return 0;
}
