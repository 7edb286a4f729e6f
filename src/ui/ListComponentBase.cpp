#include "ui/ListComponentBase.h"

#include "textures/images/DecodedImage.h"

namespace hvn {

void ListComponentBase::ClearEntries()
{
    // Clear destroys the elements (a text gives its buffer back, an image reference releases its
    // count) and keeps every buffer, the heap blocks of the small lists included.
    entries.Clear();
    entryGraphics.Clear();
    valueIndex.Clear();
    selection.Clear();
    pendingChanges.Clear();
}

} // namespace hvn
