#include "RecordingGl.h"

#include <cstdio>

namespace hvn::test {

namespace {

// Lives outside the class because the lambdas in the table capture nothing and so cannot reach an
// instance.
std::vector<std::string> g_calls;

// Pads to at least four digits and grows when needed: 1 gives 0x0001 and 0xFFFFFFFF gives
// 0xFFFFFFFF, which is 10 characters and fits the buffer. Used for enums and bit masks.
std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

std::string Num(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

void Record(std::string call)
{
    g_calls.push_back(std::move(call));
}

}

RecordingGl::RecordingGl()
{
    // Drops calls left by an earlier instance. Table entries not assigned below keep their initial
    // value, so code under test that uses another GL function needs a lambda added here.
    g_calls.clear();
    m_table.Enable = [](uint32_t cap) { Record("Enable(" + Hex(cap) + ")"); };
    m_table.Disable = [](uint32_t cap) { Record("Disable(" + Hex(cap) + ")"); };
    m_table.BlendFuncSeparate = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        Record("BlendFuncSeparate(" + Hex(a) + "," + Hex(b) + "," + Hex(c) + "," + Hex(d) + ")");
    };
    m_table.BlendEquationSeparate = [](uint32_t a, uint32_t b) {
        Record("BlendEquationSeparate(" + Hex(a) + "," + Hex(b) + ")");
    };
    // The four flags are joined without commas: red, green and alpha on with blue off reads
    // ColorMask(1101). std::to_string promotes the bytes to int, so they print as digits.
    m_table.ColorMask = [](uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        Record("ColorMask(" + std::to_string(r) + std::to_string(g) + std::to_string(b) + std::to_string(a) + ")");
    };
    m_table.CullFace = [](uint32_t face) { Record("CullFace(" + Hex(face) + ")"); };
    m_table.PolygonOffset = [](float f, float u) { Record("PolygonOffset(" + Num(f) + "," + Num(u) + ")"); };
    m_table.LineWidth = [](float w) { Record("LineWidth(" + Num(w) + ")"); };
    m_table.PolygonMode = [](uint32_t f, uint32_t m) { Record("PolygonMode(" + Hex(f) + "," + Hex(m) + ")"); };
    m_table.DepthMask = [](uint8_t w) { Record("DepthMask(" + std::to_string(w) + ")"); };
    m_table.DepthFunc = [](uint32_t f) { Record("DepthFunc(" + Hex(f) + ")"); };
    m_table.StencilMask = [](uint32_t m) { Record("StencilMask(" + Hex(m) + ")"); };
    // The reference value is decimal because it is a signed number, while the face, function and
    // mask are hex, as in StencilFuncSeparate(0x0404,0x0207,1,0x00FF).
    m_table.StencilFuncSeparate = [](uint32_t face, uint32_t f, int32_t ref, uint32_t mask) {
        Record("StencilFuncSeparate(" + Hex(face) + "," + Hex(f) + "," + std::to_string(ref) + "," + Hex(mask) + ")");
    };
    m_table.StencilOpSeparate = [](uint32_t face, uint32_t a, uint32_t b, uint32_t c) {
        Record("StencilOpSeparate(" + Hex(face) + "," + Hex(a) + "," + Hex(b) + "," + Hex(c) + ")");
    };
    m_table.Scissor = [](int32_t x, int32_t y, int32_t w, int32_t h) {
        Record("Scissor(" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," +
               std::to_string(h) + ")");
    };
    m_table.Viewport = [](int32_t x, int32_t y, int32_t w, int32_t h) {
        Record("Viewport(" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," +
               std::to_string(h) + ")");
    };
    m_table.DepthRangef = [](float n, float f) { Record("DepthRangef(" + Num(n) + "," + Num(f) + ")"); };
    // Targets are written in hex and object names in decimal, a convention the other bind calls
    // follow; expected strings in tests must match it.
    m_table.BindFramebuffer = [](uint32_t t, uint32_t n) { Record("BindFramebuffer(" + Hex(t) + "," + std::to_string(n) + ")"); };
    m_table.ActiveTexture = [](uint32_t u) { Record("ActiveTexture(" + Hex(u) + ")"); };
    m_table.BindTexture = [](uint32_t t, uint32_t n) { Record("BindTexture(" + Hex(t) + "," + std::to_string(n) + ")"); };
    m_table.BindVertexArray = [](uint32_t n) { Record("BindVertexArray(" + std::to_string(n) + ")"); };
    m_table.BindBufferBase = [](uint32_t t, uint32_t i, uint32_t n) {
        Record("BindBufferBase(" + Hex(t) + "," + std::to_string(i) + "," + std::to_string(n) + ")");
    };
    m_table.BindBuffer = [](uint32_t t, uint32_t n) { Record("BindBuffer(" + Hex(t) + "," + std::to_string(n) + ")"); };
    // Hands out made-up names so callers get distinct non-zero values. The counter is static and
    // is not reset with the list: a first call for two gives 100 and 101, and a later instance
    // continues from 102. Tests should take names from the output array, not assume them.
    m_table.GenVertexArrays = [](int32_t count, uint32_t* names) {
        static uint32_t next = 100;
        for (int32_t i = 0; i < count; ++i)
            names[i] = next++;
        Record("GenVertexArrays(" + std::to_string(count) + ")");
    };
    // Writes down just the first name and leaves out the count, so the array must hold at least
    // one entry.
    m_table.DeleteVertexArrays = [](int32_t, const uint32_t* names) {
        Record("DeleteVertexArrays(" + std::to_string(names[0]) + ")");
    };
    m_table.EnableVertexAttribArray = [](uint32_t i) { Record("EnableVertexAttribArray(" + std::to_string(i) + ")"); };
    m_table.DisableVertexAttribArray = [](uint32_t i) { Record("DisableVertexAttribArray(" + std::to_string(i) + ")"); };
    // The offset is printed as a decimal number of bytes and never dereferenced, so any integer
    // cast to a pointer will do. The same holds for the element draws below.
    m_table.VertexAttribPointer = [](uint32_t i, int32_t size, uint32_t type, uint8_t normalised, int32_t stride,
                                     const void* offset) {
        Record("VertexAttribPointer(" + std::to_string(i) + "," + std::to_string(size) + "," + Hex(type) + "," +
               std::to_string(normalised) + "," + std::to_string(stride) + "," +
               std::to_string(reinterpret_cast<uintptr_t>(offset)) + ")");
    };
    m_table.DrawElements = [](uint32_t mode, int32_t count, uint32_t type, const void* offset) {
        Record("DrawElements(" + Hex(mode) + "," + std::to_string(count) + "," + Hex(type) + "," +
               std::to_string(reinterpret_cast<uintptr_t>(offset)) + ")");
    };
    m_table.DrawRangeElements = [](uint32_t mode, uint32_t start, uint32_t end, int32_t count, uint32_t type,
                                   const void* offset) {
        Record("DrawRangeElements(" + Hex(mode) + "," + std::to_string(start) + "," + std::to_string(end) + "," +
               std::to_string(count) + "," + Hex(type) + "," + std::to_string(reinterpret_cast<uintptr_t>(offset)) +
               ")");
    };
    m_table.UseProgram = [](uint32_t n) { Record("UseProgram(" + std::to_string(n) + ")"); };
    m_table.PixelStorei = [](uint32_t n, int32_t v) { Record("PixelStorei(" + Hex(n) + "," + std::to_string(v) + ")"); };
    m_table.ClearColor = [](float r, float g, float b, float a) {
        Record("ClearColor(" + Num(r) + "," + Num(g) + "," + Num(b) + "," + Num(a) + ")");
    };
    m_table.Clear = [](uint32_t mask) { Record("Clear(" + Hex(mask) + ")"); };
    m_table.Hint = [](uint32_t t, uint32_t m) { Record("Hint(" + Hex(t) + "," + Hex(m) + ")"); };
    m_table.DrawArrays = [](uint32_t mode, int32_t first, int32_t count) {
        Record("DrawArrays(" + Hex(mode) + "," + std::to_string(first) + "," + std::to_string(count) + ")");
    };
    // Each sub-draw is added as first+count. Mode 4 with firsts {0, 6} and counts {3, 3} gives
    // MultiDrawArrays(0x0004,0+3,6+3); with n = 0 the mode stands alone.
    m_table.MultiDrawArrays = [](uint32_t mode, const int32_t* firsts, const int32_t* counts, int32_t n) {
        std::string call = "MultiDrawArrays(" + Hex(mode);
        for (int32_t i = 0; i < n; ++i)
            call += "," + std::to_string(firsts[i]) + "+" + std::to_string(counts[i]);
        Record(call + ")");
    };
    // The type is moved ahead of the list, unlike in the GL signature, and each sub-draw reads
    // count@offset. Counts {3, 6} at offsets {0, 12} with type 0x1405 give
    // MultiDrawElements(0x0004,0x1405,3@0,6@12).
    m_table.MultiDrawElements = [](uint32_t mode, const int32_t* counts, uint32_t type, const void* const* offsets,
                                   int32_t n) {
        std::string call = "MultiDrawElements(" + Hex(mode) + "," + Hex(type);
        for (int32_t i = 0; i < n; ++i)
            call += "," + std::to_string(counts[i]) + "@" + std::to_string(reinterpret_cast<uintptr_t>(offsets[i]));
        Record(call + ")");
    };
    // The float and double forms are recorded under separate names, so a test can tell which one
    // was called.
    m_table.ClearDepthf = [](float d) { Record("ClearDepthf(" + Num(d) + ")"); };
    m_table.ClearDepth = [](double d) { Record("ClearDepth(" + Num(d) + ")"); };
    m_table.BeginQuery = [](uint32_t t, uint32_t n) { Record("BeginQuery(" + Hex(t) + "," + std::to_string(n) + ")"); };
    m_table.EndQuery = [](uint32_t t) { Record("EndQuery(" + Hex(t) + ")"); };
    m_table.ClearStencil = [](int32_t v) { Record("ClearStencil(" + std::to_string(v) + ")"); };
    // Source corners come before destination corners. These are corner positions, not sizes,
    // unlike the width and height recorded for Scissor and Viewport.
    m_table.BlitFramebuffer = [](int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1, int32_t dx0, int32_t dy0,
                                 int32_t dx1, int32_t dy1, uint32_t mask, uint32_t filter) {
        Record("BlitFramebuffer(" + std::to_string(sx0) + "," + std::to_string(sy0) + "," + std::to_string(sx1) + "," +
               std::to_string(sy1) + "," + std::to_string(dx0) + "," + std::to_string(dy0) + "," +
               std::to_string(dx1) + "," + std::to_string(dy1) + "," + Hex(mask) + "," + Hex(filter) + ")");
    };
    // The location is signed, so a call with -1 is recorded as well, even though real GL would
    // ignore it.
    m_table.Uniform1i = [](int32_t location, int32_t v) {
        Record("Uniform1i(" + std::to_string(location) + "," + std::to_string(v) + ")");
    };
}

RecordingGl::~RecordingGl()
{
    g_calls.clear();
}

// Returns the live list, not a copy, so a test can clear it after its setup and then check just
// the calls that follow. Copy the strings if they must outlast the instance.
std::vector<std::string>& RecordingGl::Calls()
{
    return g_calls;
}

}
