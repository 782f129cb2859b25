// The interposer behind rt_monitor.h. Defining malloc, operator new,
// pthread_mutex_lock ... in the host executable puts these definitions
// ahead of the C library's for every library loaded later, the pack
// included; each one counts the call when the calling thread is inside a
// module's audio call, then forwards to the C library.
#include "rt_monitor.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
// The feature test is nested because a preprocessor without __has_feature could not parse it on
// the same line as the defined() check.
#define VEXHOST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A compiler that answers both tests defines the macro twice, which is allowed because the two
// definitions are identical.
#define VEXHOST_SANITIZED 1
#endif

#if defined(__linux__) && defined(__GLIBC__) && !defined(VEXHOST_SANITIZED) && \
    !defined(VEXHOST_NO_INTERPOSER)
// __GLIBC__ comes from the C library's own headers, so this test has to stay below the include of
// rt_monitor.h, which pulls them in through <cstdint>.
#define VEXHOST_INTERPOSER 1
#endif

#ifdef VEXHOST_INTERPOSER

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

// The C library's own entry points, which stay reachable beside ours.
extern "C" {
// The heap functions are reached by these names and not through dlsym, which may allocate and
// would then come back into the malloc defined here.
void* __libc_malloc(size_t);
void __libc_free(void*);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace {

// One per thread, so counting needs no lock or atomic. The two flags are independent: inside gates
// the call counts and tracking gates live, so live blocks can be followed outside a module call
// too.
struct State {
    bool inside = false;
    bool tracking = false;
    // Signed, because a thread that frees blocks allocated on another thread, or before tracking
    // began, takes its count below zero.
    int64_t live = 0;
    vexhost::rt::Counts counts;
};
// Plain thread-local data of the executable: reachable without allocating.
thread_local State t_state;

// Runs after the allocation, with its result: a failed request still counts as a call but adds no
// live block.
inline void Allocated(void* p) {
    State& s = t_state;
    if (s.inside) ++s.counts.mallocs;
    if (s.tracking && p) ++s.live;
}
inline void Freed(void* p) {
    State& s = t_state;
    if (s.inside) ++s.counts.frees;
    if (s.tracking && p) --s.live;
}
// The operator new forms go straight to the __libc_ functions and report here, so one new
// expression adds to news and not to mallocs as well.
inline void Newed(void* p) {
    State& s = t_state;
    if (s.inside) ++s.counts.news;
    if (s.tracking && p) ++s.live;
}
inline void Deleted(void* p) {
    State& s = t_state;
    if (s.inside) ++s.counts.deletes;
    if (s.tracking && p) --s.live;
}
inline void Locked() {
    if (t_state.inside) ++t_state.counts.locks;
}
inline void Slept() {
    if (t_state.inside) ++t_state.counts.sleeps;
}

// The next definition of a function after ours, found once.
template <class F>
F Next(F& cache, const char* name) {
    // RTLD_NEXT starts the search after this executable; a plain lookup of the name would find the
    // wrapper itself and recurse. The cache is the caller's own static pointer, so the lookup is
    // done while that pointer is null.
    if (!cache) cache = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
    return cache;
}

void* AlignedNew(size_t size, size_t align) {
    // Zero bytes become one, so that a null result can mean only failure. Counting is left to the
    // callers.
    void* p = __libc_memalign(align, size ? size : 1);
    return p;
}

// What the throwing forms of operator new do when the heap says no: call the
// new-handler while there is one, as the library's own operator new does,
// else throw std::bad_alloc for the caller (or vexhost's top level) to handle.
template <class Allocate>
void* NewOrThrow(Allocate allocate) {
    // Every attempt passes through Newed. If the first fails, the handler frees some memory and
    // the second succeeds, news rises by 2 and live by 1.
    for (;;) {
        void* p = allocate();
        Newed(p);
        if (p) return p;
        // Read anew after each failure, since a handler may install another or remove itself. The
        // loop ends by success, by bad_alloc, or by an exception from the handler.
        const std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

}  // namespace

namespace vexhost::rt {
bool Available() {
    return true;
}
const char* WhyUnavailable() {
    return "";
}
// A plain flag, not a depth: after Enter, Enter, Leave the thread counts as outside.
void Enter() {
    t_state.inside = true;
}
void Leave() {
    t_state.inside = false;
}
Counts Read() {
    return t_state.counts;
}
// Clears the call counts alone; the inside and tracking flags and the live count keep their
// values.
void Reset() {
    t_state.counts = Counts{};
}
// Switching tracking on does not zero the live count, so a leak check compares LiveBlocks before
// and after the cycle.
void Track(bool on) {
    t_state.tracking = on;
}
int64_t LiveBlocks() {
    return t_state.live;
}
}  // namespace vexhost::rt

// ---- the heap ---------------------------------------------------------------------

extern "C" {

void* malloc(size_t size) noexcept {
    void* p = __libc_malloc(size);
    Allocated(p);
    return p;
}

void free(void* p) noexcept {
    // free(nullptr) is a legal no-op and is left out of the counts.
    if (p) Freed(p);
    __libc_free(p);
}

void* calloc(size_t n, size_t size) noexcept {
    void* p = __libc_calloc(n, size);
    Allocated(p);
    return p;
}

// Counts as one malloc and no free, whether or not the block moves. The live count rises for a
// null old pointer and falls when size 0 released the block. A failed resize returns null with a
// nonzero size and leaves the old block alive, so nothing changes.
void* realloc(void* old, size_t size) noexcept {
    void* p = __libc_realloc(old, size);
    if (t_state.inside) ++t_state.counts.mallocs;
    if (t_state.tracking) {
        if (!old && p) ++t_state.live;
        if (old && !p && size == 0) --t_state.live;
    }
    return p;
}

void* memalign(size_t align, size_t size) noexcept {
    void* p = __libc_memalign(align, size);
    Allocated(p);
    return p;
}

void* aligned_alloc(size_t align, size_t size) noexcept {
    void* p = __libc_memalign(align, size);
    Allocated(p);
    return p;
}

int posix_memalign(void** out, size_t align, size_t size) noexcept {
    // The alignment must be a power of two: 16 & 15 is 0 and passes, 24 & 23 is 16 and is
    // rejected. A rejected call is not counted and leaves *out alone.
    if (align < sizeof(void*) || (align & (align - 1)) != 0) return EINVAL;
    void* p = __libc_memalign(align, size);
    Allocated(p);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(size_t size) noexcept {
    void* p = __libc_memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size);
    Allocated(p);
    return p;
}

// ---- locks and sleeping calls -----------------------------------------------------

int pthread_mutex_lock(pthread_mutex_t* m) noexcept {
    // A null static needs no run-time initialisation guard. The count is made before forwarding,
    // so a call that blocks is already recorded; the wrappers below follow the same pattern.
    static int (*next)(pthread_mutex_t*) = nullptr;
    Locked();
    return Next(next, "pthread_mutex_lock")(m);
}

int pthread_mutex_trylock(pthread_mutex_t* m) noexcept {
    static int (*next)(pthread_mutex_t*) = nullptr;
    // Counted whether or not the lock is obtained.
    Locked();
    return Next(next, "pthread_mutex_trylock")(m);
}

int pthread_mutex_timedlock(pthread_mutex_t* m, const struct timespec* t) noexcept {
    static int (*next)(pthread_mutex_t*, const struct timespec*) = nullptr;
    Locked();
    return Next(next, "pthread_mutex_timedlock")(m, t);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* l) noexcept {
    static int (*next)(pthread_rwlock_t*) = nullptr;
    Locked();
    return Next(next, "pthread_rwlock_rdlock")(l);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* l) noexcept {
    static int (*next)(pthread_rwlock_t*) = nullptr;
    Locked();
    return Next(next, "pthread_rwlock_wrlock")(l);
}

int pthread_spin_lock(pthread_spinlock_t* l) noexcept {
    static int (*next)(pthread_spinlock_t*) = nullptr;
    Locked();
    return Next(next, "pthread_spin_lock")(l);
}

// Not noexcept, unlike the lock wrappers above: waiting is a cancellation point, and glibc cancels
// a thread by unwinding its stack through this frame. The semaphore and timed sleep wrappers are
// declared likewise.
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
    static int (*next)(pthread_cond_t*, pthread_mutex_t*) = nullptr;
    Locked();
    return Next(next, "pthread_cond_wait")(c, m);
}

int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t) {
    static int (*next)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*) = nullptr;
    Locked();
    return Next(next, "pthread_cond_timedwait")(c, m, t);
}

int sem_wait(sem_t* s) {
    static int (*next)(sem_t*) = nullptr;
    Locked();
    return Next(next, "sem_wait")(s);
}

int sem_timedwait(sem_t* s, const struct timespec* t) {
    static int (*next)(sem_t*, const struct timespec*) = nullptr;
    Locked();
    return Next(next, "sem_timedwait")(s, t);
}

int nanosleep(const struct timespec* t, struct timespec* left) {
    static int (*next)(const struct timespec*, struct timespec*) = nullptr;
    Slept();
    return Next(next, "nanosleep")(t, left);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* t, struct timespec* left) {
    static int (*next)(clockid_t, int, const struct timespec*, struct timespec*) = nullptr;
    Slept();
    return Next(next, "clock_nanosleep")(clock, flags, t, left);
}

int usleep(useconds_t us) {
    static int (*next)(useconds_t) = nullptr;
    Slept();
    return Next(next, "usleep")(us);
}

unsigned int sleep(unsigned int s) {
    static unsigned int (*next)(unsigned int) = nullptr;
    Slept();
    return Next(next, "sleep")(s);
}

int sched_yield() noexcept {
    static int (*next)() = nullptr;
    Slept();
    return Next(next, "sched_yield")();
}

}  // extern "C"

// ---- operator new and delete ------------------------------------------------------

void* operator new(size_t size) {
    // A request for 0 bytes asks for 1, because operator new must return a non-null pointer even
    // then.
    return NewOrThrow([size] { return __libc_malloc(size ? size : 1); });
}
void* operator new[](size_t size) {
    return NewOrThrow([size] { return __libc_malloc(size ? size : 1); });
}
// Failure is reported as null, after a single attempt.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    void* p = __libc_malloc(size ? size : 1);
    Newed(p);
    return p;
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    void* p = __libc_malloc(size ? size : 1);
    Newed(p);
    return p;
}
void* operator new(size_t size, std::align_val_t align) {
    return NewOrThrow([=] { return AlignedNew(size, static_cast<size_t>(align)); });
}
void* operator new[](size_t size, std::align_val_t align) {
    return NewOrThrow([=] { return AlignedNew(size, static_cast<size_t>(align)); });
}
void* operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    void* p = AlignedNew(size, static_cast<size_t>(align));
    Newed(p);
    return p;
}
void* operator new[](size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    void* p = AlignedNew(size, static_cast<size_t>(align));
    Newed(p);
    return p;
}

// Blocks from __libc_malloc and __libc_memalign are both released by __libc_free, so the delete
// forms share one body and ignore the size and alignment they are given.
void operator delete(void* p) noexcept {
    if (p) Deleted(p);
    __libc_free(p);
}
void operator delete[](void* p) noexcept {
    if (p) Deleted(p);
    __libc_free(p);
}
void operator delete(void* p, size_t) noexcept {
    if (p) Deleted(p);
    __libc_free(p);
}
void operator delete[](void* p, size_t) noexcept {
    if (p) Deleted(p);
    __libc_free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    if (p) Deleted(p);
    __libc_free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    if (p) Deleted(p);
    __libc_free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    if (p) Deleted(p);
    __libc_free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    if (p) Deleted(p);
    __libc_free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
    if (p) Deleted(p);
    __libc_free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
    if (p) Deleted(p);
    __libc_free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    if (p) Deleted(p);
    __libc_free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    if (p) Deleted(p);
    __libc_free(p);
}

#else  // no interposer on this build

namespace vexhost::rt {
// Callers can use the same calls on every build. The zeros from Read and LiveBlocks mean nothing
// was measured, so ask Available before reading them as a result.
bool Available() {
    return false;
}
const char* WhyUnavailable() {
#if defined(VEXHOST_SANITIZED)
    // Tested first, so a sanitizer build gives this reason whatever its platform.
    return "sanitizer build: its runtime owns the heap";
#elif defined(_WIN32)
    return "Windows build: the interposer needs Linux with glibc";
#else
    return "the interposer needs Linux with glibc";
#endif
}
void Enter() {}
void Leave() {}
Counts Read() {
    return Counts{};
}
void Reset() {}
void Track(bool) {}
int64_t LiveBlocks() {
    return 0;
}
}  // namespace vexhost::rt

#endif
