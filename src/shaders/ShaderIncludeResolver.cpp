#include "shaders/ShaderIncludeResolver.h"

#include "core/Base64.h"
#include "shaders/ShaderSourceStream.h"
#include "shaders/ZlibInflate.h"

#include <cstring>

namespace hvn {

namespace {

// Every file of the stored library has at most 17 direct includes; the budget only stops a
// damaged or hostile table from growing a text without end.
constexpr int kIncludeBudget = 100;
constexpr char kIncludeKeyword[] = "#include";
constexpr size_t kIncludeKeywordLength = sizeof(kIncludeKeyword) - 1;

// Base64 of a stored body into a zero-filled buffer of 3 x length / 4 bytes. A character above
// 127 or a group of four that starts without a value means the body cannot be decoded; inside a
// group the first character without a value ("=" padding) ends the text.
bool DecodeBody(const char* text, Vector<uint8_t>& bytes)
{
    const Base64Codec& codec = Base64Codec::Instance();
    size_t length = std::strlen(text);
    for (size_t i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(text[i]) > 127)
            return false;
    }
    size_t valid = 0;
    for (size_t group = 0; group < length; group += 4) {
        if (codec.DecodeValue(static_cast<unsigned char>(text[group])) < 0)
            return false;
        size_t end = group + 4 < length ? group + 4 : length;
        size_t i = group;
        while (i < end && codec.DecodeValue(static_cast<unsigned char>(text[i])) >= 0)
            ++i;
        valid = i;
        if (i < end)
            break;
    }
    bytes.Resize(3 * length / 4);
    if (!bytes.IsEmpty())
        std::memset(bytes.Data(), 0, bytes.Size());
    (void)codec.Decode(text, valid, bytes.Data(), bytes.Size());
    return true;
}

String DecodeText(const char* base64)
{
    const Base64Codec& codec = Base64Codec::Instance();
    size_t length = std::strlen(base64);
    Vector<uint8_t> bytes;
    bytes.Resize(3 * length / 4 + 1);
    size_t written = codec.Decode(base64, length, bytes.Data(), bytes.Size());
    return String(reinterpret_cast<const char*>(bytes.Data()), reinterpret_cast<const char*>(bytes.Data()) + written);
}

}

ShaderIncludeResolver& ShaderIncludeResolver::Instance()
{
    static ShaderIncludeResolver* resolver = new ShaderIncludeResolver(EmbeddedShaderFiles());
    return *resolver;
}

ShaderIncludeResolver::ShaderIncludeResolver(ShaderFileTable table)
    : m_table(table)
{
    m_cache.Resize(table.count);
    m_expanding.Resize(table.count);
    for (size_t i = 0; i < table.count; ++i)
        m_expanding[i] = 0;
}

const char* ShaderIncludeResolver::GetFileName(size_t index) const
{
    if (m_table.count == 0)
        return "";
    return m_table.entries[index < m_table.count ? index : 0].name;
}

String ShaderIncludeResolver::DecodeName(size_t index) const
{
    return DecodeText(m_table.entries[index].name);
}

size_t ShaderIncludeResolver::FindFile(const char* first, const char* last) const
{
    // The decoded names are kept after the first lookup: decoding all 113 for every directive
    // made a cold start several times slower than inflating the bodies.
    if (m_names.Size() != m_table.count) {
        m_names.Resize(m_table.count);
        for (size_t i = 0; i < m_table.count; ++i)
            m_names[i] = DecodeName(i);
    }
    const size_t length = size_t(last - first);
    for (size_t i = 0; i < m_table.count; ++i) {
        const String& name = m_names[i];
        if (name.Length() == length && std::memcmp(name.CStr(), first, length) == 0)
            return m_expanding[i] ? m_table.count : i;
    }
    return m_table.count;
}

const char* ShaderIncludeResolver::Expand(size_t index)
{
    if (index >= m_table.count)
        return "";
    if (m_cache[index].IsEmpty())
        Build(index);
    return m_cache[index].CStr();
}

void ShaderIncludeResolver::Build(size_t index)
{
    String text;
    Vector<uint8_t> bytes;
    if (DecodeBody(m_table.entries[index].body, bytes)) {
        if (!InflateToString(bytes.Data(), bytes.Size(), text))
            text.Clear();
    }

    // A file being expanded counts as unknown to its own includes, so a cycle stops at the
    // directive that would close it instead of recursing without end.
    m_expanding[index] = 1;
    size_t position = 0;
    int budget = kIncludeBudget;
    for (;;) {
        size_t hash = text.FindRange(kIncludeKeyword, position, kIncludeKeywordLength);
        if (hash == String::kNotFound)
            break;
        const char* begin = text.CStr();
        const char* end = begin + text.Length();
        const char* openQuote = static_cast<const char*>(
            hash + kIncludeKeywordLength <= text.Length()
                ? std::memchr(begin + hash + kIncludeKeywordLength, '"', size_t(end - (begin + hash + kIncludeKeywordLength)))
                : nullptr);
        if (!openQuote)
            break;
        const char* closeQuote = static_cast<const char*>(std::memchr(openQuote + 1, '"', size_t(end - (openQuote + 1))));
        if (!closeQuote)
            break;
        size_t found = FindFile(openQuote + 1, closeQuote);
        if (found == m_table.count)
            break;
        size_t directiveLength = size_t(closeQuote + 1 - (begin + hash));
        const char* inserted = Expand(found);
        text.Replace(hash, directiveLength, inserted);
        // The inserted text is already expanded; the search passes over it from its start.
        position = hash;
        if (--budget == 0)
            break;
    }
    m_expanding[index] = 0;
    m_cache[index] = std::move(text);
}

String ShaderIncludeResolver::GetStageSource(size_t index, const DeviceCapabilities& capabilities)
{
    if (index >= m_table.count)
        return String();
    String name = DecodeName(index);
    size_t length = name.Length();
    if (length < 3)
        return String();
    const char* suffix = name.CStr() + length - 3;
    ShaderStageType stage;
    if (std::strcmp(suffix, ".fs") == 0)
        stage = ShaderStageType::Fragment;
    else if (std::strcmp(suffix, ".vs") == 0)
        stage = ShaderStageType::Vertex;
    else
        return String();
    ShaderSourceStream stream(stage, capabilities);
    stream << Expand(index);
    std::string source = stream.str();
    return String(source.data(), source.data() + source.size());
}

}
