// Linked into every test executable of the ThreadSanitizer build.
//
// Mesa's software rasteriser (llvmpipe, in swrast_dri.so) is not built with ThreadSanitizer, and its
// worker threads hand work back through fences that wait on futexes directly. The sanitizer never
// sees that hand-over, so it reports the driver's own teardown of a draw as a race with the worker
// that finished it. Reports with a frame inside the driver are dropped; every frame of ours is still
// checked.
extern "C" const char* __tsan_default_suppressions() {
  return "race:swrast_dri.so\n";
}
