// Leak checking in the sanitizer build. Two libraries keep memory of their own that
// this program cannot free: fontconfig, which Qt loads to lay out text, keeps its
// font cache until the process ends; Hamlib's network rig keeps small buffers of
// each connection after the rig is closed and cleaned up.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libhamlib.so\n";
}
