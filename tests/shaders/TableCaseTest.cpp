/*
 * Expands shader file tables read from case files with ShaderIncludeResolver and compares the text
 * with the packer's expansion stored beside them. LoadedTable parses a table and owns the strings
 * its entries point at, so the tests declare it before the resolver built from it and it is
 * destroyed after. Further tests pin the limit on include directives and the answers for an index
 * past the end.
 */
#include "core/String.h"
#include "shaders/ShaderIncludeResolver.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace hvn {
namespace {

// Binary mode keeps line endings as stored, since expansions are compared byte for byte. A file
// that can't be opened records a failure and reads as empty, without stopping the test.
std::string TableCaseReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A table written by the packer's case mode: one "name<TAB>body" line per file.
struct LoadedTable {
    std::vector<std::string> names;
    std::vector<std::string> bodies;
    std::vector<ShaderFileEntry> entries;

    explicit LoadedTable(const std::string& text)
    {
        // Relies on every line, the last included, ending in a newline: end + 1 is the start of
        // the next one.
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            std::string line = text.substr(start, end - start);
            size_t tab = line.find('\t');
            names.push_back(line.substr(0, tab));
            bodies.push_back(line.substr(tab + 1));
            start = end + 1;
        }
        // Entries are built only once both vectors are full: growth moves the strings, and a short
        // string keeps its characters inside itself, so an earlier c_str() would dangle.
        for (size_t i = 0; i < names.size(); ++i)
            entries.push_back({names[i].c_str(), bodies[i].c_str()});
    }

    // Points into this object's entries and copies nothing.
    [[nodiscard]] ShaderFileTable Table() const { return {entries.data(), entries.size()}; }
};

std::string CasePath(const std::string& name) { return std::string(KILN_SHADER_CASES_DIR) + "/" + name; }

struct TableCase {
    const char* name;
    // What file 0 must expand to, independent of the packer; nullptr where only the packer's
    // expansion is compared.
    const char* fileZero;
};

// clang-format off
const TableCase kTableCaseCases[] = {
    {"high_byte",           ""},
    {"outside_alphabet",    ""},
    {"truncated",           ""},
    {"dictionary",          ""},
    {"empty",               ""},
    {"unknown_after_known", "a\nB\n\nb\n#include\"Missing.inc\"\nc\n#include\"B.inc\"\n"},
    {"cycle",               "a\nb\n#include\"A.inc\"\ny\n\nz\n"},
    {"self_include",        "a\n#include\"A.inc\"\nz\n"},
    {"blanks",              "B\n\nB\n\n"},
    {"no_closing_quote",    "#include\"B.inc\n"},
    {"budget",              nullptr},
};
// clang-format on

TEST(ShaderTableCases, EveryFileExpandsAsThePackerExpandsIt)
{
    for (const TableCase& c : kTableCaseCases) {
        SCOPED_TRACE(c.name);
        LoadedTable table(TableCaseReadFile(CasePath(std::string(c.name) + ".table")));
        ASSERT_GE(table.entries.size(), 2u);
        ShaderIncludeResolver resolver(table.Table());
        // Twice: a failed decode leaves its slot empty and must fail the same way again.
        for (int round = 0; round < 2; ++round) {
            for (size_t i = 0; i < table.entries.size(); ++i) {
                std::string expected = TableCaseReadFile(CasePath(std::string(c.name) + "." + std::to_string(i) + ".expected"));
                EXPECT_EQ(std::string(resolver.Expand(i)), expected) << "file " << i << " round " << round;
            }
        }
        if (c.fileZero) {
            // A new resolver expands file 0 with no earlier expansions behind it.
            ShaderIncludeResolver fresh(table.Table());
            EXPECT_EQ(std::string(fresh.Expand(0)), c.fileZero);
        }
    }
}

// One hundred directives each become an "x" line; the next one stays in the text as written and
// ends it.
TEST(ShaderTableCases, BudgetStopsAfterOneHundredDirectives)
{
    LoadedTable table(TableCaseReadFile(CasePath("budget.table")));
    ShaderIncludeResolver resolver(table.Table());
    std::string text = resolver.Expand(0);
    std::string expected;
    for (int i = 0; i < 100; ++i)
        expected += "x\n";
    expected += "#include\"B.inc\"\n";
    EXPECT_EQ(text, expected);
}

// Index 2 is the first past the end of this table; its text is empty, while its name is that of
// file 0.
TEST(ShaderTableCases, IndexPastTheTableIsEmptyAndNamesFallBackToFileZero)
{
    LoadedTable table(TableCaseReadFile(CasePath("blanks.table")));
    ShaderIncludeResolver resolver(table.Table());
    EXPECT_STREQ(resolver.Expand(2), "");
    EXPECT_STREQ(resolver.Expand(1000), "");
    EXPECT_STREQ(resolver.GetFileName(1), table.names[1].c_str());
    EXPECT_STREQ(resolver.GetFileName(2), table.names[0].c_str());
}

}
}
