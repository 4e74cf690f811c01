#pragma once

#include "support/ResourceLimits.h"

#include <csignal>
#include <optional>

namespace morvtest
{
// Caps the size of every file the process writes while the object lives, so writes fail
// partway even for root, whom file permissions never stop. SIGXFSZ, which would end the
// process, is ignored meanwhile: a write past the cap then fails with EFBIG. The cap is
// process-wide (and also applies to a log file that stdout is redirected to), so hold it
// only around the call under test and check the results after it is gone.
class FileSizeLimit
{
public:
    explicit FileSizeLimit (rlim_t bytes)
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset (&ignore.sa_mask);
        ::sigaction (SIGXFSZ, &ignore, &previousAction);
        limit.emplace (RLIMIT_FSIZE, bytes);
    }

    ~FileSizeLimit()
    {
        limit.reset();   // before the signal can be heard again
        ::sigaction (SIGXFSZ, &previousAction, nullptr);
    }

    bool holds() const { return limit->holds(); }

    FileSizeLimit (const FileSizeLimit&) = delete;
    FileSizeLimit& operator= (const FileSizeLimit&) = delete;

private:
    struct sigaction previousAction {};
    std::optional<SoftLimit> limit;
};
}
