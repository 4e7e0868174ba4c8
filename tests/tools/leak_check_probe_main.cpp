// Started by the leak check's tests (tests/platform/leak_check_test.cpp), with the environment
// they give it:
//   leak_check_probe <module> [leak]
// Loads the module (tests/tools/thread_local_module.cpp), then starts threads until one gets its
// block of the module's thread-local variable 16 bytes into a page, keeps a heap block reachable
// only from that variable, and returns from main with that thread still running: the leak check
// at exit stops it and reads its thread-local storage. With "leak" it also drops a block of 40
// bytes that nothing points to, which the leak check must report.
#include <dlfcn.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

using Hold = void** (*)(void*);

// Set by a thread once it knows where its block of the variable starts.
struct Placement {
    std::mutex mutex;
    std::condition_variable placed;
    std::uintptr_t address = 0;
};

void* volatile dropped = nullptr;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    void* module = dlopen(argv[1], RTLD_NOW);
    if (module == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    const auto hold = reinterpret_cast<Hold>(dlsym(module, "vellumby_hold"));
    if (hold == nullptr) return 4;
    constexpr std::uintptr_t page = 4096;
    constexpr std::uintptr_t wanted = 16;
    bool kept = false;
    for (int attempt = 0; attempt < 20000 && !kept; ++attempt) {
        Placement placement;
        std::thread thread([&placement, hold] {
            void* block = std::malloc(24);
            auto* variable = hold(block);
            const auto address = reinterpret_cast<std::uintptr_t>(variable);
            {
                std::lock_guard lock(placement.mutex);
                placement.address = address;
            }
            placement.placed.notify_one();
            if (address % page != wanted) {
                hold(nullptr);
                std::free(block);
                return;
            }
            // The kept thread waits until the process ends.
            std::mutex never;
            std::unique_lock lock(never);
            std::condition_variable().wait(lock, [] { return false; });
        });
        std::unique_lock lock(placement.mutex);
        placement.placed.wait(lock, [&placement] { return placement.address != 0; });
        kept = placement.address % page == wanted;
        lock.unlock();
        if (kept)
            thread.detach();
        else
            thread.join();
    }
    if (!kept) {
        std::fprintf(stderr, "no thread's block started 16 bytes into a page\n");
        return 5;
    }
    if (argc > 2 && std::strcmp(argv[2], "leak") == 0) {
        dropped = std::malloc(40);
        dropped = nullptr;
    }
    std::printf("kept\n");
    std::fflush(stdout);
    return 0;
}
