// Default options of the sanitizer runtimes in a VZ_SANITIZE build: the first
// report stops the process with a failure, whoever starts it (ctest, a test
// that runs the programs, or a user). The programs send their standard error
// to /dev/null during a run, so their AddressSanitizer reports go to files
// instead (GCC's UndefinedBehaviorSanitizer, linked with AddressSanitizer,
// writes to standard error whatever log_path says: its reports of a program
// are lost, but the program still stops with status 1).
#ifdef VZ_SANITIZER_LOG_DIR
#define VZ_LOG_PATH(name) ":log_path=" VZ_SANITIZER_LOG_DIR "/" name
#else
#define VZ_LOG_PATH(name) ""
#endif

// Two leak reports in clang builds are not the program's, and are
// suppressed by a function that only they have in their allocation stacks,
// so that a leak of the program's own (one made inside a parallel region
// too) is still reported:
// - LLVM's OpenMP runtime (libomp 14, the one clang links) loses a little of
//   its own memory when a parallel region asks for a much larger team than
//   an earlier one did (a team of 3 and then one of 40 loses 3 blocks of
//   1440 bytes), from its internal allocator ___kmp_allocate.
// - A thread that is still starting while the process exits (the programs
//   start helper threads at start-up, and a refused command line ends right
//   away) holds a block that the sanitizer runtime itself allocates while it
//   looks up the thread's stack, and frees a moment later.
// libomp and the C library are built without frame pointers: only the exact
// unwinder sees those frames, hence fast_unwind_on_malloc=0 (the suite takes
// no longer with it). GCC builds have shown neither report and keep the fast
// unwinder.
#ifdef __clang__
#define VZ_MALLOC_UNWIND ":fast_unwind_on_malloc=0"
extern "C" const char *__lsan_default_suppressions() {
    return "leak:___kmp_allocate\n"
           "leak:__sanitizer::GetThreadStackTopAndBottom\n";
}
// A suppressed leak is no report: no table of the suppressions used, which
// would leave a file in the log folder.
extern "C" const char *__lsan_default_options() {
    return "print_suppressions=0";
}
#else
#define VZ_MALLOC_UNWIND ""
#endif

extern "C" const char *__asan_default_options() {
    return "halt_on_error=1:detect_leaks=1" VZ_MALLOC_UNWIND VZ_LOG_PATH("asan");
}

extern "C" const char *__ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1" VZ_LOG_PATH("ubsan");
}
