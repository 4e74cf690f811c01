// Defaults the sanitizer runtimes ask for at start-up, linked into every test program of a
// sanitizer build, so a test run by hand stops on the first report as the ctest run does.
// The environment still overrides them.

#ifdef MORV_SANITIZER_DIR
extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1:suppressions=" MORV_SANITIZER_DIR "/ubsan.supp";
}

extern "C" const char* __lsan_default_options()
{
    return "suppressions=" MORV_SANITIZER_DIR "/lsan.supp";
}

extern "C" const char* __tsan_default_options()
{
    return "halt_on_error=1:second_deadlock_stack=1";
}
#endif
