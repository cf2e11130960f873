// Sanitizer builds: the libraries' own findings (see the .supp files) are not
// ours. Read by the sanitizer runtimes at start-up; ignored in other builds.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name the runtime looks up
extern "C" const char* __lsan_default_options()
{
    return "suppressions=" FENROW_LSAN_SUPPRESSIONS;
}

// NOLINTNEXTLINE(bugprone-reserved-identifier): the name the runtime looks up
extern "C" const char* __tsan_default_options()
{
    return "suppressions=" FENROW_TSAN_SUPPRESSIONS;
}
