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

extern "C" const char *__asan_default_options() {
    return "halt_on_error=1:detect_leaks=1" VZ_LOG_PATH("asan");
}

extern "C" const char *__ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1" VZ_LOG_PATH("ubsan");
}
