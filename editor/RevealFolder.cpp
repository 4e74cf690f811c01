#include "editor/RevealFolder.h"

#if JUCE_LINUX || JUCE_BSD
 #include <fcntl.h>
 #include <sys/wait.h>
 #include <unistd.h>
#endif

void revealFolder (const juce::File& folder)
{
   #if JUCE_LINUX || JUCE_BSD
    if (! folder.isDirectory())
        return;

    // Everything the children need is made before fork: between fork and exec only
    // async-signal-safe calls are allowed in a threaded process.
    const std::string path = folder.getFullPathName().toStdString();
    char program[] = "xdg-open";
    char* const argv[] = { program, const_cast<char*> (path.c_str()), nullptr };
    const int devNull = open ("/dev/null", O_RDWR | O_CLOEXEC);

    // Two forks: the file manager is adopted by init, which reaps it, so nothing is left behind.
    const pid_t child = fork();
    if (child == 0)
    {
        setsid();
        if (fork() == 0)
        {
            if (devNull >= 0)
            {
                dup2 (devNull, STDIN_FILENO);
                dup2 (devNull, STDOUT_FILENO);
                dup2 (devNull, STDERR_FILENO);
            }
            execvp (program, argv);
        }
        _exit (0);
    }
    if (child > 0)
        waitpid (child, nullptr, 0);
    if (devNull >= 0)
        close (devNull);
   #else
    folder.revealToUser();
   #endif
}
