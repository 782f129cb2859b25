// rt/: the real-time monitor; includes nothing of vexhost (README.md).
//
// Watches what a module does on the audio thread: counts heap calls, locks
// and sleeping calls made while the module is inside a process call or
// InputStateChanged, and the heap blocks a thread keeps alive.
//
// The counting comes from an interposer that replaces the C library's heap,
// lock and sleep entry points in the host executable (Linux with glibc only,
// and not in sanitizer builds, whose runtime owns the heap). Elsewhere
// Available() answers false and the counters stay at zero.
#pragma once

#include <cstdint>

namespace vexhost::rt {

struct Counts {
    uint64_t mallocs = 0;  // malloc, calloc, realloc and the aligned forms
    uint64_t frees = 0;
    uint64_t news = 0;  // every operator new and new[]
    uint64_t deletes = 0;
    uint64_t locks = 0;   // mutex, rwlock, spin lock, condition and semaphore waits
    uint64_t sleeps = 0;  // sleep, usleep, nanosleep, clock_nanosleep, sched_yield
    uint64_t Total() const { return mallocs + frees + news + deletes + locks + sleeps; }
};

// True where the interposer is built in.
bool Available();
// Why it is not, where it is not.
const char* WhyUnavailable();

// The module runs on this thread from Enter to Leave: count what it calls.
void Enter();
void Leave();
// This thread's counts since the last Reset.
Counts Read();
void Reset();

// While tracking is on, this thread's allocations and frees move a count of
// live heap blocks; a make-and-destroy cycle that leaves it higher leaked.
void Track(bool on);
int64_t LiveBlocks();

}  // namespace vexhost::rt
