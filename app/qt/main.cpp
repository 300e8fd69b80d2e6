// The entry point of velmiro: everything happens in the application object's start-up.
#include <cstdio>
#include <cstdlib>

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "velmiro_app.h"

int main(int argc, char** argv)
{
    // One heap for every thread. The start's threads (the font check, the sound server's
    // connection, the synthesizer's making) would each keep an arena of their own with what they
    // freed, half a megabyte between them. velmiro's own audio threads allocate nothing as they render.
    mallopt(M_ARENA_MAX, 1);
    const int status = theApp.InitInstance(argc, argv);
    // All of velmiro's own is closed by now: the window, the outputs, the remembered choices.
    // The libraries' exit handlers are not run. A thread of jackd2's library that ended while it
    // held the dynamic loader's lock (one of a connection that failed as its server went away)
    // leaves that lock held for good: the loader's exit handler then waits on it, and the process
    // would stay after its window had gone.
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    std::_Exit(status);
}
