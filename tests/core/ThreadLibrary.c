/* A stand-in for a third-party library that starts its own threads: the call to pthread_create
   goes through this shared object's own symbol lookup, not through the program's code. */
#include <pthread.h>

int kiln_library_run_thread(void* (*body)(void*), void* argument, void** result)
{
    pthread_t thread;
    int error = pthread_create(&thread, 0, body, argument);
    if (error != 0)
        return error;
    return pthread_join(thread, result);
}
