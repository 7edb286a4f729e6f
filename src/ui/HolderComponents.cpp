/*
 * Gives both holder components one job, passing their place on screen to the shared anchor in
 * Update; no override here calls its base class, and the empty Draw is what keeps them invisible.
 */
#include "ui/HolderComponents.h"

#include "ui/ComponentServices.h"
#include "ui/InterfaceStore.h"

namespace hvn {

namespace {

// A holder without a store, services or anchor publishes nothing. At x 100, y 50 and width 200 the
// anchor is (300, 38).
void PublishAnchor(const Component& holder, int32_t absoluteX, int32_t absoluteY)
{
    ComponentServices* services = holder.store != nullptr ? holder.store->Services() : nullptr;
    HolderAnchor* anchor = services != nullptr ? services->Anchor() : nullptr;
    if (anchor == nullptr)
        return;
    anchor->x = absoluteX + holder.computedWidth;
    anchor->y = absoluteY - 12;
}

} // namespace

void ContainerHolderComponent::Update(int32_t absoluteX, int32_t absoluteY, bool, bool, bool, uint8_t)
{
    PublishAnchor(*this, absoluteX, absoluteY);
}

void ContainerHolderComponent::Draw(const DrawPass&, int32_t, int32_t, float) {}

void TextHolderComponent::Update(int32_t absoluteX, int32_t absoluteY, bool, bool, bool, uint8_t)
{
    PublishAnchor(*this, absoluteX, absoluteY);
}

void TextHolderComponent::Draw(const DrawPass&, int32_t, int32_t, float) {}

} // namespace hvn
