/*
 * Claims an instance number by locking one byte of a shared file and keeps it in process-wide
 * state. While the number is -1, InstanceNumber runs Acquire again on every call. Disable has to
 * come before that, because a number once set is returned as it stands.
 */
#include "storage/InstanceLock.h"

#include "storage/StoreFiles.h"
#include "storage/UserPaths.h"

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace hvn {

namespace {

struct InstanceLockState {
    bool disabled = false;
    std::string lockPath;
    int lockFd = -1; // kept open for the life of the process: closing it would drop the lock
    int32_t instanceNumber = -1;
};

InstanceLockState& State()
{
    static InstanceLockState state;
    return state;
}

// Acquire may run again after a failed attempt, so the earlier descriptor is closed here instead
// of leaking on each retry.
void HoldDescriptor(InstanceLockState& state, int fd, const std::string& path)
{
    if (state.lockFd >= 0)
        close(state.lockFd);
    state.lockFd = fd;
    state.lockPath = path;
}

} // namespace

void InstanceLock::Disable()
{
    State().disabled = true;
}

void InstanceLock::Acquire()
{
    InstanceLockState& state = State();
    if (state.disabled) {
        state.instanceNumber = 0;
        return;
    }
    if (!UserPaths::HasHome())
        return;

    std::string directory = UserPaths::GetLauncherFolder();
    (void)StoreFiles::EnsureDirectory(directory);
    std::string path = StoreFiles::PathJoin(directory, "instance.lock");

    HoldDescriptor(state, open(path.c_str(), O_RDWR | O_CLOEXEC), path);
    if (state.lockFd < 0)
        HoldDescriptor(state, open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), path);
    if (state.lockFd < 0)
        return;

    // F_SETLK fails at once instead of waiting: if another process holds byte 0, the loop goes on
    // to byte 1 and this process becomes instance 1. The bytes need not exist in the file.
    for (int32_t offset = 0; offset < kMaxInstances; ++offset) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = offset;
        lock.l_len = 1;
        if (fcntl(state.lockFd, F_SETLK, &lock) == 0) {
            state.instanceNumber = offset;
            return;
        }
    }
}

int32_t InstanceLock::InstanceNumber()
{
    if (State().instanceNumber == -1)
        Acquire();
    return State().instanceNumber;
}

} // namespace hvn
