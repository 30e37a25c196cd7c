// Leak checking in the sanitizer build: fontconfig, which Qt loads to lay out text,
// keeps its font cache until the process ends and never frees it; that is not a
// leak of this program's.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
