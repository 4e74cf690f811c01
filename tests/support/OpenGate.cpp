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

OpenFunction resolveNextOpen() { return reinterpret_cast<OpenFunction> (::dlsym (RTLD_NEXT, "open")); }

// Resolved before main, so that a real-time guard never counts what dlsym allocates; an open
// from an earlier static constructor resolves it itself.
std::atomic<OpenFunction> resolvedOpen { resolveNextOpen() };

OpenFunction nextOpen()
{
    auto next = resolvedOpen.load();
    if (next == nullptr)
        resolvedOpen = next = resolveNextOpen();
    return next;
}
}

// Every open() in the test binary (the framework's file streams among them) comes here.
extern "C" int open (const char* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE)
    {
        va_list args;
        va_start (args, flags);
        mode = (mode_t) va_arg (args, int);
        va_end (args);
    }

    const int fd = nextOpen() (path, flags, mode);
    if (fd >= 0 && gateArmed.load())
    {
        const int error = errno;
        holdIfGated (path);
        errno = error;
    }
    return fd;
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
