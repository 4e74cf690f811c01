#pragma once

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace morvtest
{
// Tests often run as root, whose override of file permissions would make every file writable
// anyway: while the object lives, that capability is dropped for the calling thread only.
class NoPermissionOverride
{
public:
    NoPermissionOverride()
    {
        if (::syscall (SYS_capget, &header, saved) == 0)
        {
            __user_cap_data_struct reduced[2] = { saved[0], saved[1] };
            reduced[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
            dropped = ::syscall (SYS_capset, &header, reduced) == 0;
        }
    }

    ~NoPermissionOverride()
    {
        if (dropped)
            ::syscall (SYS_capset, &header, saved);
    }

    NoPermissionOverride (const NoPermissionOverride&) = delete;
    NoPermissionOverride& operator= (const NoPermissionOverride&) = delete;

private:
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct saved[2] {};
    bool dropped = false;
};

// Makes a folder read-only for the calling thread while the object lives.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder (const juce::File& f) : folder (f)
    {
        ::chmod (folder.getFullPathName().toRawUTF8(), 0555);
        override = std::make_unique<NoPermissionOverride>();
    }

    ~ReadOnlyFolder()
    {
        override.reset();
        ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
    }

    // Whether writing into the folder really fails on this machine.
    bool holds() const
    {
        const auto probe = folder.getChildFile ("probe");
        if (probe.create().wasOk())
        {
            probe.deleteFile();
            return false;
        }
        return true;
    }

private:
    juce::File folder;
    std::unique_ptr<NoPermissionOverride> override;
};

// Makes a file read-only (mode 0444) for the calling thread while the object lives; its mode
// is left as it is afterwards, for the test to look at.
class ReadOnlyFile
{
public:
    explicit ReadOnlyFile (const juce::File& f) : file (f)
    {
        ::chmod (file.getFullPathName().toRawUTF8(), 0444);
        override = std::make_unique<NoPermissionOverride>();
    }

    // Whether opening the file for writing really fails on this machine.
    bool holds() const
    {
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        if (fd < 0)
            return true;
        ::close (fd);
        return false;
    }

private:
    juce::File file;
    std::unique_ptr<NoPermissionOverride> override;
};
}
