/*
 * Builds the renderer's description as text lines and hands them one at a time to a callback.
 * FormatRendererDescription works on plain strings and needs no GL, while PrintRendererDescription
 * queries the driver and passes the answers to it. Extension names are first flattened into cells,
 * then laid out in lines of a fixed cell count.
 */
#include "gl/RendererDescription.h"

#include "gl/ProbeDriver.h"

#include <GL/glew.h>

namespace hvn {

namespace {

constexpr int kCellsPerLine = 4;

}

std::vector<std::string> FormatRendererDescription(const std::optional<std::string>& version,
                                                   const std::optional<std::string>& vendor,
                                                   const std::optional<std::string>& renderer,
                                                   const std::vector<std::string>& extensions)
{
    std::vector<std::string> lines;
    lines.push_back(std::string("Backend: ") + "OpenGL" + " " + " (EGL)");
    if (version)
        lines.push_back("Name: " + *version);
    if (vendor)
        lines.push_back("Vendor: " + *vendor);
    if (renderer)
        lines.push_back("Renderer: " + *renderer);

    // The names are joined with spaces and split again, so a name that holds a space becomes
    // several cells and empty names vanish.
    std::vector<std::string> cells;
    for (const std::string& name : extensions) {
        size_t start = 0;
        while (start <= name.size()) {
            size_t space = name.find(' ', start);
            size_t end = space == std::string::npos ? name.size() : space;
            // Two spaces in a row, or one at either end, give an empty range here and add no cell.
            if (end > start)
                cells.push_back(name.substr(start, end - start));
            if (space == std::string::npos)
                break;
            start = space + 1;
        }
    }
    if (cells.empty())
        return lines;

    std::string line = "Capabilities:";
    line += kConsoleColumnSeparator;
    line += cells.front();
    // The heading shares the first cell, so the first line holds two names only.
    int cellsInLine = 2;
    // With five names, the second and third raise the count from 2 to 4 and close a line of the
    // heading and three names; the fourth and fifth open a new line, which the padding below fills
    // with two blank cells.
    for (size_t i = 1; i < cells.size(); ++i) {
        if (cellsInLine > 0)
            line += kConsoleColumnSeparator;
        line += cells[i];
        if (++cellsInLine == kCellsPerLine) {
            lines.push_back(line);
            line.clear();
            cellsInLine = 0;
        }
    }
    // A count of 0 means the last line was pushed full, so no blank line follows.
    if (cellsInLine > 0) {
        for (; cellsInLine < kCellsPerLine; ++cellsInLine) {
            line += kConsoleColumnSeparator;
            line += ' ';
        }
        lines.push_back(line);
    }
    return lines;
}

void PrintRendererDescription(ProbeDriver& driver, const std::function<void(std::string_view)>& printLine)
{
    std::vector<std::string> extensions;
    int32_t count = driver.GetInteger(GL_NUM_EXTENSIONS);
    for (int32_t i = 0; i < count; ++i) {
        // An index for which the driver gives no name is skipped.
        if (auto name = driver.GetExtension(static_cast<uint32_t>(i)))
            extensions.push_back(*name);
    }
    auto lines = FormatRendererDescription(driver.GetString(GL_VERSION), driver.GetString(GL_VENDOR),
                                           driver.GetString(GL_RENDERER), extensions);
    for (const std::string& line : lines)
        printLine(line);
}

}
