#include "data/preferences/keychain_module.h"

#include "platform/shared_library.h"

namespace vellumby {

KeychainModule& keychainModule() {
    // Loaded once; a failed load is tried again by the next call.
    static KeychainModule* const module =
        shared_library::module<decltype(vellumby_keychain_module)>(VELLUMBY_KEYCHAIN_MODULE_FILE,
                                                                   "vellumby_keychain_module");
    return *module;
}

}  // namespace vellumby
