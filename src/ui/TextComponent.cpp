#include "ui/BasicComponents.h"

#include "text/Font.h"
#include "text/TextPainter.h"
#include "ui/ComponentDraw.h"
#include "ui/DrawServices.h"

namespace hvn {

String TextComponent::ChooseText(DrawServices& services) const
{
    if (itemId != -1)
        return services.ItemText(itemId, itemCount);
    if (services.IsLoadingMessageComponent(*this))
        return String(LoadingMessage(services.Language()));
    return text.text;
}

void TextComponent::Draw(const DrawPass& pass, int32_t x, int32_t y, float)
{
    DrawServices* services = pass.services;
    if (services == nullptr || alpha == 0)
        return;
    // A text without a font of its own (the loading message's usually) takes the interface's
    // default font.
    Font* font = text.fontId != -1 ? services->GetFont(text.fontId) : services->DefaultInterfaceFont();
    if (font == nullptr)
        return;
    const String shown = ChooseText(*services);
    const uint32_t rgba = (colour << 8) | alpha;
    // The shadow is black at the text's opacity.
    const uint32_t shadow = alpha;
    const int32_t maxLines = text.maximumLines;
    CanvasTextTarget target(pass.canvas);
    TextPainter painter(&target);
    painter.DrawInBox(shown.CStr(), shown.Length(), x, y, *font, computedWidth, computedHeight,
                      text.horizontalAlignment, text.verticalAlignment, text.lineHeight, &maxLines, rgba,
                      text.shadow ? &shadow : nullptr, false);
}

} // namespace hvn
