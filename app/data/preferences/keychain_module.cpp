#include "data/preferences/keychain_module.h"

#include "platform/shared_library.h"

namespace vellumby {

KeychainModule& keychainModule() {
    // Loaded once; a failed load is tried again by the next call.
    static KeychainModule* const module = [] {
        void* library = shared_library::open(VELLUMBY_KEYCHAIN_MODULE_FILE);
        return shared_library::function<decltype(vellumby_keychain_module)>(
            library, "vellumby_keychain_module")();
    }();
    return *module;
}

}  // namespace vellumby
