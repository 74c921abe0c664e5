// Preloaded into the program by a window test: the first allocation that
// the main thread asks for once the window exists fails. That is the
// picture's record, the first thing the texture loading allocates.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" void *__libc_malloc(size_t size);

namespace {

std::atomic<bool> armed{false};
pthread_t mainThread;

} // namespace

extern "C" int glutCreateWindow(const char *title)
{
    using Create = int (*)(const char *);
    static Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "glutCreateWindow"));
    int window = real(title);
    mainThread = pthread_self();
    armed = true;
    return window;
}

// Other threads (the OpenGL driver's) allocate as they please.
extern "C" void *malloc(size_t size)
{
    if (armed.load(std::memory_order_relaxed) && pthread_equal(pthread_self(), mainThread) &&
        armed.exchange(false)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}
