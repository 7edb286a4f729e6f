#pragma once

#include <string>

namespace hvn {

class RenderContext;

// Writes the back buffer of the context's default framebuffer as an RGBA PNG, rows top to
// bottom. Runs where the context issues GL: at once on a direct context, on its render thread
// otherwise (hand it to RenderContext::Submit). A failed write is reported; nothing else fails.
void WriteBackBufferPng(RenderContext& context, const std::string& path);

} // namespace hvn
