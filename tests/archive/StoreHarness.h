#pragma once
// Runs an archive store against the stand-in archive server over loopback: a scratch cache
// folder (the store's HOME), the server on one of the trees of tools/store_fixtures.py, and a
// loop that runs the application's archive tick steps until a condition holds.

#include "QuillHarness.h"

#include "archive/ArchiveStore.h"
#include "archive/MasterIndexKey.h"
#include "core/ThreadRegistry.h"
#include "support/StandIn.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace hvn::test {

inline std::string StoreTreePath(const std::string& name)
{
    return std::string(KILN_STORE_TREES) + "/" + name;
}

inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string BlockText(const DataBlockRef& block)
{
    return block ? std::string(reinterpret_cast<const char*>(block->Data()), block->Size()) : std::string();
}

// One fetchable file of a tree and the bytes the store must deliver for it.
struct TreeFile {
    uint32_t archive = 0;
    uint32_t group = 0;
    uint32_t file = 0;
    std::string bytes;
};

inline std::vector<TreeFile> ReadTreeFiles(const std::string& tree)
{
    std::vector<TreeFile> files;
    std::istringstream lines(ReadWholeFile(StoreTreePath(tree) + "/files.txt"));
    TreeFile entry;
    std::string expect;
    while (lines >> entry.archive >> entry.group >> entry.file >> expect) {
        entry.bytes = ReadWholeFile(std::string(KILN_STORE_TREES) + "/expect/" + expect);
        files.push_back(entry);
    }
    return files;
}

inline std::shared_ptr<const MasterIndexKey> TestKey()
{
    std::istringstream text(ReadWholeFile(std::string(KILN_STORE_TREES) + "/key.txt"));
    std::string exponent;
    std::string modulus;
    text >> exponent >> modulus;
    return MasterIndexKey::FromHex(exponent, modulus);
}

// The requests the stand-in logged, as (archive, group) pairs; the master index is (255, 255)
// and archive a's index (255, a).
inline std::vector<std::pair<int, int>> LoggedRequests(const std::string& log)
{
    std::vector<std::pair<int, int>> requests;
    std::istringstream lines(ReadWholeFile(log));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("\"event\": \"request\"") == std::string::npos)
            continue;
        auto number = [&](const char* field) {
            size_t at = line.find(field);
            return at == std::string::npos ? -1 : std::stoi(line.substr(at + std::strlen(field)));
        };
        requests.emplace_back(number("\"archive\": "), number("\"group\": "));
    }
    return requests;
}

// Archives 0 and 2 keep plain rows, archive 1 the containers as received; archive 5 is
// registered but no master index lists it.
class StoreHarness {
public:
    explicit StoreHarness(const char* name)
        : home_(std::filesystem::temp_directory_path().string() + "/kiln-store-" + name + "-"
                + std::to_string(getpid()))
    {
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
        std::filesystem::create_directories(home_ + "/cache");
        for (uint32_t id : { 0u, 1u, 2u, 5u })
            handles.Register(id);
        handles.Find(1)->rowForm = 2;
    }

    ~StoreHarness()
    {
        DropStore();
        // The stand-in logs the closed connection into this folder: stop it before the folder
        // goes, or its last line can land in the middle of the removal.
        server.Stop();
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }

    // Destroys the store; its worker's finished thread is then retired by the registry, as the
    // application's next tick would.
    void DropStore()
    {
        store.reset();
        ThreadRegistry::Instance().DeliverMessages();
    }

    std::string LogPath(int run) const { return home_ + "/server-" + std::to_string(run) + ".log"; }

    // Starts the stand-in on a tree; the log of this run is LogPath(run).
    bool StartServer(const std::string& tree, int run, std::vector<std::string> extra = {})
    {
        server.Stop();
        std::vector<std::string> args = { "--root", StoreTreePath(tree), "--log", LogPath(run), "--lifetime", "120" };
        args.insert(args.end(), extra.begin(), extra.end());
        return server.Start("archive_server.py", args);
    }

    // The worker's primary address is the port; its alternate the second port (the same one
    // unless given). With an HTTP base address the store also waits for the master index over
    // HTTP before it asks for groups.
    void MakeStore(int port, int alternatePort = -1, const std::string& httpBase = "")
    {
        DropStore();
        ArchiveStoreSetup setup;
        setup.cacheFolder = String((home_ + "/cache").c_str());
        setup.cacheName = String("velmora");
        setup.handles = &handles;
        setup.key = TestKey();
        std::string address = "127.0.0.1:" + std::to_string(port);
        std::string alternate = "127.0.0.1:" + std::to_string(alternatePort < 0 ? port : alternatePort);
        QBytes handshake = HandshakeBytes();
        setup.configureMessage = ArchiveStore::BuildConfigureMessage(String(address.c_str()), String(httpBase.c_str()),
                                                                     String(alternate.c_str()), 0, handshake);
        setup.httpMasterIndexCheck = !httpBase.empty();
        setup.registry = &ThreadRegistry::Instance();
        setup.clock = clock;
        store = ArchiveStore::Create(std::move(setup));
    }

    void MakeStoreOnServer() { MakeStore(server.Port()); }

    // The archive steps of one application tick.
    void Tick()
    {
        ThreadRegistry::Instance().DeliverMessages();
        store->Pump();
    }

    // Ticks until the condition holds; false after the time-out.
    bool TickUntil(const std::function<bool()>& condition, int seconds = 30)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            Tick();
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // Fetches every file until each has answered Ready; false on a time-out or another answer.
    bool FetchAll(const std::vector<TreeFile>& files, uint8_t flags, std::vector<std::string>& got)
    {
        got.assign(files.size(), std::string());
        std::vector<bool> done(files.size(), false);
        bool failed = false;
        bool finished = TickUntil([&] {
            bool all = true;
            for (size_t i = 0; i < files.size(); ++i) {
                if (done[i])
                    continue;
                DataBlockRef out;
                ArchiveStatus status = store->FetchFile(out, *handles.Find(files[i].archive), files[i].group,
                                                        files[i].file, 1, flags);
                if (status == ArchiveStatus::Ready) {
                    done[i] = true;
                    got[i] = BlockText(out);
                } else if (status == ArchiveStatus::NotFound) {
                    failed = true;
                } else {
                    all = false;
                }
            }
            return all || failed;
        });
        return finished && !failed;
    }

    std::string CacheFile(uint32_t archive) const
    {
        return home_ + "/cache/velmora/quill-" + std::to_string(archive) + ".qcache";
    }

    ArchiveHandleTable handles;
    kiln_test::StandIn server;
    std::unique_ptr<ArchiveStore> store;
    // The store's steady clock when set before MakeStore; empty keeps the real one.
    std::function<uint64_t()> clock;

private:
    std::string home_;
};

} // namespace hvn::test
