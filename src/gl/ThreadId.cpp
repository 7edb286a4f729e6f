/*
 * Keeps gettid's answer in a thread_local initialised on each thread's first call.
 */
#include "gl/ThreadId.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace hvn {

uint64_t CurrentThreadId()
{
    thread_local uint64_t id = static_cast<uint64_t>(syscall(SYS_gettid));
    return id;
}

}
