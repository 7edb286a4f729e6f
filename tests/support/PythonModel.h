#pragma once
// Runs one of the independent Python models of tools/ over a script and answers its output lines.
// The script goes through a temporary file, which is removed afterwards; no output (the model
// missing or failing) answers no lines, which the caller's line count check reports.

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/TreePaths.h"

namespace kiln_test {

// `tool` is a path below tools/ of the source tree, e.g. "movement_reference.py".
inline std::vector<std::string> RunPythonModel(const std::string& tool, const std::string& script)
{
    char path[] = "/tmp/kiln-model-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return {};
    close(fd);
    std::ofstream(path) << script;
    std::vector<std::string> lines;
    const std::string command = std::string("/usr/bin/python3 ") + hvn::test::SourceDir() + "/tools/" + tool + " " + path;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::string line;
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            line += buffer;
            if (line.back() == '\n') {
                line.pop_back();
                lines.push_back(line);
                line.clear();
            }
        }
        if (!line.empty())
            lines.push_back(line);
        pclose(pipe);
    }
    unlink(path);
    return lines;
}

} // namespace kiln_test
