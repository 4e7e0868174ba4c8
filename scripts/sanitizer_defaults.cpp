// Linked into every program of the sanitizer build (see CMakeLists.txt): the options that
// AddressSanitizer starts from; ASAN_OPTIONS still overrides them.
//
// intercept_tls_get_addr=0: with AddressSanitizer's default (on), clang 14's runtime records the
// blocks of dynamic thread-local storage (the variables of libraries loaded with dlopen) for the
// leak check, and guesses a block's bounds with a rule made for an old C library: a block that
// starts 16 bytes into a page is taken to follow a 16-byte header {size, start}. Today's C library
// takes those blocks from malloc, and the 16 bytes before one are the sanitizer's own chunk
// header, so a block that lands there (one in 128 of the 16-byte blocks some of our libraries
// take) is recorded as starting at an allocation's stack id. The leak check at exit then reads
// that address and its tracer dies ("Tracer caught signal 11", "LeakSanitizer has encountered a
// fatal error"), although every test passed and nothing leaked.
// The leak check loses nothing by it: on Linux it keeps every allocation of the dynamic loader,
// the dynamic thread-local blocks among them, as a root.

extern "C" const char* __asan_default_options();

extern "C" __attribute__((visibility("default"), used, no_sanitize("address", "undefined")))
const char*
__asan_default_options() {
    return "intercept_tls_get_addr=0";
}
