// A library with one thread-local variable, loaded with dlopen by leak_check_probe: its
// variable then lives in dynamic thread-local storage, a block the C library allocates for each
// thread that first reads it.

thread_local void* held = nullptr;

// Keeps `value` in the calling thread's variable and gives the variable's address.
extern "C" __attribute__((visibility("default"))) void** vellumby_hold(void* value) {
    held = value;
    return &held;
}
