/*
 * Makes the records that a model build starts from: a list owning copies of the component files,
 * the input that takes this list over, and pooled inputs and empty models. The list is moved from
 * the caller through the factory into the input.
 */
#include "models/build/ModelBuildInput.h"

#include "assets/AssetPoolSizes.h"
#include "core/PoolCapacities.h"
#include "core/PooledShared.h"
#include "models/Model.h"

#include <cstring>

namespace hvn {

namespace {

// Declared without a body: these serve only as template arguments that tell the pools apart.
struct ModelBuildInputPoolTag;
struct ModelPoolTag;

} // namespace

void ByteBufferList::Append(const void* bytes, size_t length, uint64_t tag)
{
    Entry& entry = m_entries.EmplaceBack();
    entry.data.Resize(length);
    // An empty file skips the copy, as memcpy must not get a null pointer even for zero bytes; its
    // entry and tag are still kept.
    if (length != 0)
        std::memcpy(entry.data.begin(), bytes, length);
    entry.tag = tag;
}

ModelBuildInput::ModelBuildInput(ByteBufferList&& files, uint8_t bindTexturesFlag, uint8_t level, SharedPtr<Model> model)
    : components(std::move(files))
    , bindTextures(bindTexturesFlag)
    , buildLevel(level)
    , target(std::move(model))
{
}

ModelBuildInput::~ModelBuildInput() = default;

SharedPtr<ModelBuildInput> MakeModelBuildInput(ByteBufferList&& files, uint8_t bindTextures, uint8_t level,
                                               SharedPtr<Model> target)
{
    return MakePooledShared<ModelBuildInput, AssetPoolSize::kModelBuildInput, ModelBuildInputPoolTag>(
        std::move(files), bindTextures, level, std::move(target));
}

SharedPtr<Model> MakePooledModel()
{
    return MakePooledShared<Model, PoolCapacity::kModel, ModelPoolTag>();
}

} // namespace hvn
