// Measuring, line breaking and caret placement of 10,000 random marked-up strings compared with
// the independent python layout of tools/text_reference.py over the same synthetic face.
#include "core/ProcessOutput.h"

#include "text/Font.h"
#include "text/FontFace.h"
#include "text/KerningTable.h"
#include "text/TextLayout.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace hvn::test {
namespace {

// The face the python reference describes: advances 4 + (7 b mod 9), the space 5, 'M' 9, line
// height 12, five kerning pairs.
SharedPtr<FontFace> ReferenceFace()
{
    SharedPtr<FontFace> face = FontFace::MakeShared();
    face->version = 0;
    // Advances run from 4 to 12: 'A' is 65, 455 mod 9 is 5, so it advances 9. The loop also gives
    // the space and 'M' 12 each, so their own values have to be set after it.
    for (int32_t b = 0; b < kGlyphCount; ++b)
        face->metrics[size_t(b)].advance = uint8_t(4 + (7 * b) % 9);
    face->metrics[' '].advance = 5;
    face->metrics['M'].advance = 9;
    face->lineHeight = 12;
    face->kerning = std::make_unique<KerningTable>();
    face->kerning->Set('A', 'V', -2);
    face->kerning->Set('a', '-', -1);
    // 60 is the code of '<', which text reaches through an entity such as "<lt>"; 32 in the next
    // pair is the space.
    face->kerning->Set('x', 60, -3);
    face->kerning->Set(32, 'a', 2);
    face->kerning->Set('?', 'b', 1);
    return face;
}

// Two digits make one byte, and an odd last digit is dropped. A pair that doesn't start with a hex
// digit makes std::stoi throw.
std::string FromHex(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    // getline reports no empty field after a final separator: "a|" would give only "a". An empty
    // input still gives no fields.
    if (!text.empty() && text.back() == separator)
        parts.emplace_back();
    return parts;
}

TEST(TextLayoutReference, RandomMarkupAgreesWithThePythonLayout)
{
    const std::vector<std::string> cases = RunCommandLines(
        "python3 " + hvn::test::SourceDir() + "/tools/text_reference.py layout 10000 56");
    // Must equal the count passed on the command line above.
    ASSERT_EQ(cases.size(), 10000u);
    SharedPtr<FontFace> face = ReferenceFace();
    const int32_t points[][2] = { { 0, 0 }, { 17, 5 }, { 33, 14 }, { 100, 30 }, { 25, 100 }, { -4, 13 } };
    int failures = 0;
    for (const std::string& line : cases) {
        const std::vector<std::string> fields = Split(line, '|');
        ASSERT_EQ(fields.size(), 6u) << line;
        const std::string text = FromHex(fields[0]);
        std::ostringstream ours;
        // The fields follow the script's order, as they are compared as one string: width as
        // markup, width as literal text, width with a limit of 5, lines, caret indices.
        ours << Font::MeasureText(text.data(), text.size(), *face, -1, false) << '|'
             << Font::MeasureText(text.data(), text.size(), *face, -1, true) << '|'
             << Font::MeasureText(text.data(), text.size(), *face, 5, false) << '|';
        TextLineList lines;
        (void)TextLayout::BreakLines(lines, text.data(), text.size(), *face, 60, true, false);
        // Hex keeps a ',' or '|' inside a line from looking like a separator.
        for (size_t i = 0; i < lines.Size(); ++i)
            ours << (i != 0 ? "," : "") << ToHex(lines[i].CStr(), lines[i].Length());
        ours << '|';
        for (size_t i = 0; i < std::size(points); ++i)
            ours << (i != 0 ? " " : "")
                 << TextLayout::CaretIndexAtPoint(text.data(), text.size(), 60, 0, *face, points[i][0], points[i][1],
                                                  false);
        // Skips the hex text and its '|': for "6162|..." the rest starts at index 5.
        const std::string expected = line.substr(fields[0].size() + 1);
        // The counter moves only on a mismatch; the first five are printed, later ones just
        // counted for the final check.
        if (ours.str() != expected && ++failures <= 5)
            ADD_FAILURE() << "text " << fields[0] << "\n  ours     " << ours.str() << "\n  expected " << expected;
    }
    EXPECT_EQ(failures, 0);
}

} // namespace
} // namespace hvn::test
