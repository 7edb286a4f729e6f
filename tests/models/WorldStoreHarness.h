#pragma once
// An archive store of the test world: its cache in a home folder, connected to the stand-in
// archive server that serves a tree written by tools/world_content.py, with the tree's public
// key read from its key.txt. Ticks the store and the thread registry until a condition holds.

#include "archive/ArchiveStore.h"
#include "archive/MasterIndexKey.h"
#include "core/ThreadRegistry.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace hvn::test {

class WorldStoreHarness {
public:
    // `keyFile` is the tree's key.txt; `archive` the archive to register; `name` the text of the
    // handshake.
    WorldStoreHarness(const std::string& home, uint16_t port, const std::string& keyFile, uint32_t archive,
                      const char* name)
    {
        handles.Register(archive);
        std::ifstream keyIn(keyFile, std::ios::binary);
        std::string exponent;
        std::string modulus;
        keyIn >> exponent >> modulus;
        ArchiveStoreSetup setup;
        setup.cacheFolder = String((home + "/cache").c_str());
        setup.cacheName = String("velmora");
        setup.handles = &handles;
        setup.key = MasterIndexKey::FromHex(exponent, modulus);
        std::string address = "127.0.0.1:" + std::to_string(port);
        std::string text(name);
        // Opcode 15, the length, build 921, sub-build 1, the text and its terminator, locale 0.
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
    ~WorldStoreHarness()
    {
        store.reset();
        ThreadRegistry::Instance().DeliverMessages();
    }

    // Bounded by a time-out so that a fault fails the test instead of hanging it.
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

}
