#pragma once

#include <juce_core/juce_core.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace morvtest
{
// Makes a folder read-only for the calling thread while the object lives. Tests often run as
// root, whose override of file permissions would make the folder writable anyway: that
// capability is dropped for this thread only and given back afterwards.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder (const juce::File& f) : folder (f)
    {
        ::chmod (folder.getFullPathName().toRawUTF8(), 0555);
        if (::syscall (SYS_capget, &header, saved) == 0)
        {
            __user_cap_data_struct reduced[2] = { saved[0], saved[1] };
            reduced[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
            dropped = ::syscall (SYS_capset, &header, reduced) == 0;
        }
    }

    ~ReadOnlyFolder()
    {
        if (dropped)
            ::syscall (SYS_capset, &header, saved);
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
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct saved[2] {};
    bool dropped = false;
};
}
