#include "engine/PartitionedConvolver.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

#if defined (__SANITIZE_ADDRESS__)
 #define MORV_LEAK_CHECKED 1
#elif defined (__has_feature)
 #if __has_feature (address_sanitizer)
  #define MORV_LEAK_CHECKED 1
 #endif
#endif

namespace
{
constexpr const char* childVariable = "MORV_CONVOLVER_PLANS_CHILD";

#if MORV_LEAK_CHECKED

// Runs this test alone in a new process of this program, with the leak checker on, and
// returns its exit status and output.
int runAloneInChild (const std::string& testName, std::string& output)
{
    const auto log = juce::File::createTempFile (".log");
    const auto filter = "--gtest_filter=" + testName;
    char* const argv[] = { const_cast<char*> ("/proc/self/exe"), const_cast<char*> (filter.c_str()), nullptr };

    std::vector<std::string> variables;
    for (auto** v = environ; *v != nullptr; ++v)
        if (std::string (*v).rfind ("ASAN_OPTIONS=", 0) != 0)
            variables.emplace_back (*v);
    const auto* asan = std::getenv ("ASAN_OPTIONS");
    variables.push_back (std::string ("ASAN_OPTIONS=") + (asan != nullptr ? std::string (asan) + ":" : "") + "detect_leaks=1");
    variables.push_back (std::string (childVariable) + "=1");
    std::vector<char*> envp;
    for (auto& v : variables)
        envp.push_back (v.data());
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);

    pid_t pid = 0;
    int status = -1;
    if (posix_spawn (&pid, argv[0], &actions, nullptr, argv, envp.data()) == 0)
        waitpid (pid, &status, 0);
    posix_spawn_file_actions_destroy (&actions);

    output = log.loadFileAsString().toStdString();
    log.deleteFile();
    return status;
}
#endif
}

// Every tier size makes its FFT plans, which the process keeps for later convolvers; at exit
// they must go, so the leak checker needs no rule for FFTW, which would also hide plans leaked
// by each convolver.
TEST (ConvolverPlans, ProcessThatConvolvedExitsWithoutLeaks)
{
    if (std::getenv (childVariable) != nullptr)
    {
        juce::AudioBuffer<float> response (2, 10000);
        response.clear();
        response.setSample (0, 9000, 1.0f);
        PartitionedConvolver convolver (response);
        EXPECT_EQ (convolver.getLength(), 10000);
        return;
    }

   #if ! MORV_LEAK_CHECKED
    GTEST_SKIP() << "needs the leak checker of an AddressSanitizer build";
   #else
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string output;
    const auto status = runAloneInChild (std::string (test->test_suite_name()) + "." + test->name(), output);

    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << output;
    EXPECT_EQ (output.find ("LeakSanitizer"), std::string::npos) << output;
    EXPECT_NE (output.find ("[  PASSED  ] 1 test"), std::string::npos) << output;
   #endif
}
