#include "support/OpenGate.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <chrono>
#include <deque>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
struct GateState
{
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;               // guarded by mutex
    std::uint64_t generation = 0;     // guarded by mutex: one per gate made or gone
    std::string place;                // guarded by mutex
    std::thread::id owner;            // guarded by mutex
    std::deque<std::string> held;     // guarded by mutex; oldest first
    std::uint64_t tickets = 0;        // guarded by mutex: opens held so far
    std::uint64_t released = 0;       // guarded by mutex: opens let go so far
    std::uint64_t left = 0;           // guarded by mutex: opens that went on
};

// Checked without the mutex by every open(), so files elsewhere never wait for a lock.
std::atomic<bool> gateArmed { false };

// Never destroyed: open() may still run while static objects go away at exit.
GateState& gate()
{
    static auto* state = new GateState();
    return *state;
}

bool isAtOrBelow (const char* path, const std::string& place)
{
    const auto n = place.size();
    const auto length = std::strlen (path);
    return length >= n && std::memcmp (path, place.data(), n) == 0 && (length == n || path[n] == '/');
}

void holdIfGated (const char* path)
{
    auto& g = gate();
    std::unique_lock<std::mutex> lock (g.mutex);
    if (! g.armed || std::this_thread::get_id() == g.owner || ! isAtOrBelow (path, g.place))
        return;

    const auto generation = g.generation;
    const auto ticket = g.tickets++;
    g.held.emplace_back (path);
    g.changed.notify_all();
    g.changed.wait (lock, [&] { return g.generation != generation || g.released > ticket; });
    if (g.generation != generation)
        return;   // the gate is gone and took its list with it
    g.held.pop_front();   // tickets go in order, so the oldest is this one
    ++g.left;
    g.changed.notify_all();
}

using OpenFunction = int (*) (const char*, int, ...);

// The next definition after this binary's: the C library's, or a sanitizer runtime's that
// interposes as well (ThreadSanitizer does; it then passes the call on itself). Should the
// lookup come back with one of ours, calling it would recurse without end, so the kernel is
// asked directly instead.
OpenFunction resolveNext (const char* name)
{
    const auto next = reinterpret_cast<OpenFunction> (::dlsym (RTLD_NEXT, name));
    return next == &open || next == &open64 ? nullptr : next;
}

struct NextOpens
{
    std::atomic<OpenFunction> open, open64;
};

// Resolved before main, so that a real-time guard never counts what dlsym allocates; an open
// from an earlier static constructor resolves it itself.
NextOpens resolved { { resolveNext ("open") }, { resolveNext ("open64") } };

int callNext (std::atomic<OpenFunction>& slot, const char* name, const char* path, int flags, mode_t mode)
{
    auto next = slot.load();
    if (next == nullptr)
        slot = next = resolveNext (name);
    if (next != nullptr)
        return next (path, flags, mode);
    return (int) ::syscall (SYS_openat, AT_FDCWD, path, flags, mode);
}

mode_t modeArgument (int flags, va_list args)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t) va_arg (args, int) : 0;
}

int gatedOpen (std::atomic<OpenFunction>& slot, const char* name, const char* path, int flags, mode_t mode)
{
    const int fd = callNext (slot, name, path, flags, mode);
    if (fd >= 0 && gateArmed.load())
    {
        const int error = errno;
        holdIfGated (path);
        errno = error;
    }
    return fd;
}
}

// Every open() in the test binary (the framework's file streams among them) comes here; code
// built for large files calls open64() instead, which is held alike.
extern "C" int open (const char* path, int flags, ...)
{
    va_list args;
    va_start (args, flags);
    const auto mode = modeArgument (flags, args);
    va_end (args);
    return gatedOpen (resolved.open, "open", path, flags, mode);
}

extern "C" int open64 (const char* path, int flags, ...)
{
    va_list args;
    va_start (args, flags);
    const auto mode = modeArgument (flags, args);
    va_end (args);
    return gatedOpen (resolved.open64, "open64", path, flags, mode);
}

namespace morvtest
{
OpenGate::OpenGate (const juce::File& place)
{
    auto& g = gate();
    const std::lock_guard<std::mutex> lock (g.mutex);
    g.armed = true;
    ++g.generation;
    g.place = place.getFullPathName().toStdString();
    g.owner = std::this_thread::get_id();
    g.held.clear();
    g.tickets = g.released = g.left = 0;
    gateArmed = true;
}

OpenGate::~OpenGate()
{
    auto& g = gate();
    const std::lock_guard<std::mutex> lock (g.mutex);
    g.armed = false;
    ++g.generation;
    g.held.clear();
    gateArmed = false;
    g.changed.notify_all();
}

bool OpenGate::waitForHeld (int timeoutMs, const std::function<bool()>& stopWaiting)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    for (;;)
    {
        if (heldPath().isNotEmpty())
            return true;
        if ((stopWaiting != nullptr && stopWaiting()) || juce::Time::getMillisecondCounter() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

juce::String OpenGate::heldPath() const
{
    auto& g = gate();
    const std::lock_guard<std::mutex> lock (g.mutex);
    return g.held.empty() ? juce::String() : juce::String (g.held.front());
}

void OpenGate::letOneGo()
{
    auto& g = gate();
    std::unique_lock<std::mutex> lock (g.mutex);
    if (g.held.empty())
        return;
    ++g.released;
    g.changed.notify_all();
    g.changed.wait (lock, [&] { return g.left >= g.released; });
}
}
