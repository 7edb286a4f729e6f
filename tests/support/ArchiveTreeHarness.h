#pragma once
// The real archive store over a tree that tools/archive_server.py serves, for the end-to-end
// tests of this folder: archives registered, the tree's key, the disk cache in a test folder,
// and ticks bounded by a time-out.

#include "archive/ArchiveHandle.h"
#include "archive/ArchiveStore.h"
#include "archive/MasterIndexKey.h"
#include "core/ThreadRegistry.h"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace hvn::test {

inline std::string ReadTextFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ArchiveTreeHarness {
public:
    // A store whose disk cache lies under `home`/cache, connected to the stand-in on `port`,
    // checking master indexes with the key of `keyFile` ("<exponent hex> <modulus hex>"); `name`
    // is the handshake's text.
    ArchiveTreeHarness(const std::string& home, uint16_t port, const std::string& keyFile, const char* name,
                       std::initializer_list<uint32_t> archives)
    {
        for (uint32_t archive : archives)
            handles.Register(archive);
        std::istringstream keyText(ReadTextFile(keyFile));
        std::string exponent;
        std::string modulus;
        keyText >> exponent >> modulus;
        ArchiveStoreSetup setup;
        setup.cacheFolder = String((home + "/cache").c_str());
        setup.cacheName = String("velmora");
        setup.handles = &handles;
        setup.key = MasterIndexKey::FromHex(exponent, modulus);
        std::string address = "127.0.0.1:" + std::to_string(port);
        // Opcode 15, the length, build 921, sub-build 1, the text and its terminator, locale 0.
        const std::string text(name);
        std::vector<uint8_t> handshake = { 15, uint8_t(text.size() + 10), 0, 0, 3, 0x99, 0, 0, 0, 1 };
        for (char c : text)
            handshake.push_back(uint8_t(c));
        handshake.push_back(0);
        handshake.push_back(0);
        setup.configureMessage = ArchiveStore::BuildConfigureMessage(String(address.c_str()), String(""),
                                                                     String(address.c_str()), 0, handshake);
        setup.registry = &ThreadRegistry::Instance();
        store = ArchiveStore::Create(std::move(setup));
    }
    ~ArchiveTreeHarness()
    {
        store.reset();
        ThreadRegistry::Instance().DeliverMessages();
    }
    ArchiveTreeHarness(const ArchiveTreeHarness&) = delete;
    ArchiveTreeHarness& operator=(const ArchiveTreeHarness&) = delete;

    // The archive steps of one tick, then the condition; bounded by a time-out so that a fault
    // fails the test instead of hanging it.
    bool TickUntil(const std::function<bool()>& condition, int seconds = 30)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            ThreadRegistry::Instance().DeliverMessages();
            store->Pump();
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    ArchiveHandleTable handles;
    std::unique_ptr<ArchiveStore> store;
};

} // namespace hvn::test
