#pragma once
// Shared pieces of the script tests: the independent assembler run on a source text, an in-memory
// file source, a recording error reporter and a runner wired to them.

#include "core/PacketBuffer.h"
#include "script/Script.h"
#include "script/ScriptCache.h"
#include "script/ScriptDecoder.h"
#include "script/ScriptErrorReporter.h"
#include "script/ScriptRunner.h"
#include "script/ScriptSources.h"
#include "script/ScriptStatus.h"
#include "support/TreePaths.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace kiln_test {

// Source lines for the assembler: an int pushed, and an operation named by its raw opcode alone.
inline std::string PushLine(int32_t v) { return "PushInt " + std::to_string(v) + "\n"; }
inline std::string OpLine(int32_t opcode) { return std::to_string(opcode) + "\n"; }

inline std::string ScriptToolPath() { return hvn::test::SourceDir() + "/tools/script_asm.py"; }

inline std::string ScratchPath(const char* name)
{
    static int counter = 0;
    return "/tmp/kiln-script-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" + name;
}

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a command and answers its standard output; exitCode gets its status.
inline std::string RunCommand(const std::string& command, int& exitCode)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        exitCode = -1;
        return out;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    exitCode = pclose(pipe);
    return out;
}

// The assembled bytes of a source text; empty when the assembler refused it.
inline std::vector<uint8_t> Assemble(const std::string& source, const char* bad = nullptr)
{
    std::string in = ScratchPath("src.kasm");
    std::string out = ScratchPath("out.bin");
    {
        std::ofstream file(in);
        file << source;
    }
    std::string command = "/usr/bin/python3 " + ScriptToolPath() + " assemble " + in + " " + out;
    if (bad != nullptr)
        command += std::string(" --bad ") + bad;
    int code = 0;
    RunCommand(command, code);
    std::vector<uint8_t> bytes = code == 0 ? ReadBytes(out) : std::vector<uint8_t>();
    std::remove(in.c_str());
    std::remove(out.c_str());
    return bytes;
}

// Assembles every source in one run of the assembler; empty map when it refused any.
inline std::map<uint32_t, std::vector<uint8_t>> AssembleAll(const std::map<uint32_t, std::string>& sources)
{
    std::string command = "/usr/bin/python3 " + ScriptToolPath() + " assemble";
    std::vector<std::pair<std::string, std::string>> paths;
    for (const auto& [id, source] : sources) {
        paths.emplace_back(ScratchPath("src.kasm"), ScratchPath("out.bin"));
        std::ofstream file(paths.back().first);
        file << source;
        command += " " + paths.back().first + " " + paths.back().second;
    }
    int code = 0;
    RunCommand(command, code);
    std::map<uint32_t, std::vector<uint8_t>> out;
    size_t i = 0;
    for (const auto& entry : sources) {
        if (code == 0)
            out[entry.first] = ReadBytes(paths[i].second);
        std::remove(paths[i].first.c_str());
        std::remove(paths[i].second.c_str());
        ++i;
    }
    return out;
}

// The data-table index data the independent builder (tools/table_index_fixtures.py) writes for the
// position specs; empty when the builder failed.
inline std::vector<uint8_t> TableIndexData(const std::vector<std::string>& positions)
{
    std::string command = "/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/table_index_fixtures.py";
    for (const std::string& p : positions)
        command += " '" + p + "'";
    int code = 0;
    const std::string hex = RunCommand(command, code);
    std::vector<uint8_t> out;
    if (code != 0)
        return out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Runs a python3 program (with environment assignments in front, "TZ=UTC" say) on input and
// answers its output lines.
inline std::vector<std::string> RunPython(const std::string& program, const std::string& input,
                                          const std::string& environment = "")
{
    std::string script = ScratchPath("model.py");
    std::string data = ScratchPath("model.txt");
    {
        std::ofstream(script) << program;
        std::ofstream(data) << input;
    }
    int code = 0;
    std::string out = RunCommand(environment + " /usr/bin/python3 " + script + " < " + data, code);
    std::remove(script.c_str());
    std::remove(data.c_str());
    std::vector<std::string> lines;
    if (code != 0)
        return lines;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

inline std::string Dump(const std::vector<uint8_t>& bytes, int& code)
{
    std::string path = ScratchPath("dump.bin");
    {
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::string text = RunCommand("/usr/bin/python3 " + ScriptToolPath() + " --dump " + path, code);
    std::remove(path.c_str());
    return text;
}

inline hvn::ArchiveStatus Decode(hvn::Script& script, const std::vector<uint8_t>& bytes,
                                 hvn::ScriptReferenceResolver* resolver = nullptr)
{
    hvn::PacketBuffer file = hvn::PacketBuffer::View(bytes.data(), bytes.size());
    return hvn::ScriptDecoder::Decode(script, file, resolver);
}

class MapFileSource final : public hvn::ScriptFileSource {
public:
    std::span<const uint8_t> ScriptFile(uint32_t id) override
    {
        ++requests;
        auto it = files.find(id);
        if (it == files.end())
            return {};
        return { it->second.data(), it->second.size() };
    }
    std::map<uint32_t, std::vector<uint8_t>> files;
    int requests = 0;
};

class RecordingReporter final : public hvn::ScriptErrorReporter {
public:
    void Report(const char* text, const uint64_t*, uint64_t frameCount, uint32_t flags) override
    {
        texts.emplace_back(text);
        frames.push_back(frameCount);
        lastFlags = flags;
    }
    void ReportCrash(const char* text, const uint64_t*, uint64_t, uint32_t) override { texts.emplace_back(text); }
    std::vector<std::string> texts;
    std::vector<uint64_t> frames;
    uint32_t lastFlags = 0;
};

// Scripts assembled into an in-memory archive, a cache over it and a runner.
class ScriptHarness {
public:
    explicit ScriptHarness(const hvn::ScriptOpEntry* table = nullptr, hvn::ScriptReferenceResolver* resolver = nullptr)
        : cache(&files, resolver, nullptr)
        , runner(nullptr, &cache, &reporter, table)
    {
    }

    // Assembles source as script id; false when the assembler refused it.
    bool Add(uint32_t id, const std::string& source)
    {
        std::vector<uint8_t> bytes = Assemble(source);
        files.files[id] = bytes;
        return !bytes.empty();
    }

    bool AddAll(const std::map<uint32_t, std::string>& sources)
    {
        auto assembled = AssembleAll(sources);
        for (auto& [id, bytes] : assembled)
            files.files[id] = std::move(bytes);
        return assembled.size() == sources.size();
    }

    // Acquires a state for id and runs it with limit; the state stays inspectable afterwards.
    const hvn::ScriptStatus* Run(uint32_t id, uint32_t limit = hvn::ScriptRunner::kDefaultLimit)
    {
        started = false;
        reportsBefore = reporter.texts.size();
        hvn::ScriptRef script;
        if (cache.Get(id, script) != hvn::ArchiveStatus::Ready)
            return nullptr;
        state = runner.AcquireState(script);
        if (state == nullptr)
            return nullptr;
        started = true;
        return runner.Interpret(*state, limit);
    }

    // Whether the last run finished with its outermost return.
    bool Finished(const hvn::ScriptStatus* status) const { return started && status == nullptr && reporter.texts.size() == reportsBefore; }
    bool Failed(const hvn::ScriptStatus* status, hvn::ScriptStatusCode code) const
    {
        return status != nullptr && status->code == code;
    }
    int32_t TopInt() const { return state->intCount > 0 ? state->intStack[state->intCount - 1] : -999999; }

    MapFileSource files;
    RecordingReporter reporter;
    hvn::ScriptCache cache;
    hvn::ScriptRunner runner;
    hvn::ScriptVMState* state = nullptr;
    bool started = false;
    size_t reportsBefore = 0;
};

} // namespace kiln_test
