// A small client stand-in for the settings tests: each argument group is one step, run in order,
// so that the tests can start several "clients" as separate processes.
//
//   disable            switch instance locking off
//   instance           print "instance N"
//   paths              print the root, cache and user folders
//   set SUB KEY VALUE  store a value in the "Config" settings store of the subfolder
//   get SUB KEY        print "value V" or "absent"
//   hold               print "holding", then wait until standard input closes

#include "storage/InstanceLock.h"
#include "settings/SettingsStore.h"
#include "storage/UserPaths.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    using namespace hvn;
    for (int i = 1; i < argc; ++i) {
        std::string step = argv[i];
        if (step == "disable") {
            InstanceLock::Disable();
        } else if (step == "instance") {
            std::printf("instance %d\n", InstanceLock::InstanceNumber());
        } else if (step == "paths") {
            std::printf("root %s\ncache %s\nuser %s\n", UserPaths::GetRootFolder().c_str(),
                        UserPaths::GetCacheFolder().c_str(), UserPaths::GetUserFolder().c_str());
        } else if (step == "set" && i + 3 < argc) {
            SettingsStore store;
            store.Open(argv[i + 1], 1, "Config");
            (void)store.SetBytes(argv[i + 2], argv[i + 3], std::strlen(argv[i + 3]));
            store.Close();
            std::printf("stored\n");
            i += 3;
        } else if (step == "get" && i + 2 < argc) {
            SettingsStore store;
            store.Open(argv[i + 1], 1, "Config");
            char value[256];
            uint64_t length = sizeof value;
            if (store.GetValue(value, length, argv[i + 2]))
                std::printf("value %s\n", value);
            else
                std::printf("absent\n");
            i += 2;
        } else if (step == "hold") {
            std::printf("holding\n");
            std::fflush(stdout);
            char buffer[64];
            while (read(0, buffer, sizeof buffer) > 0) {
            }
        } else {
            std::fprintf(stderr, "unknown step %s\n", step.c_str());
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
