#include "platform/shared_library.h"

#include <dlfcn.h>

#include <QString>
#include <mutex>

#include "utils/errors.h"

namespace vellumby::shared_library {

namespace {

QString loaderReason() {
    const char* reason = dlerror();
    return reason ? QString::fromLocal8Bit(reason) : QStringLiteral("unknown");
}

// dlerror's text belongs to the thread but the loader's last error is shared by its calls:
// one opening or look-up at a time keeps each reason with its call.
std::mutex sharedLibraryLoaderLock;

}  // namespace

void* open(const char* fileName) {
    const std::lock_guard<std::mutex> lock(sharedLibraryLoaderLock);
    // Bound at once: a missing function shows at the opening, not at its first call.
    void* library = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        throw SystemError(QStringLiteral("%1 cannot be loaded: %2")
                              .arg(QString::fromLatin1(fileName), loaderReason()));
    return library;
}

void* symbol(void* library, const char* name) {
    const std::lock_guard<std::mutex> lock(sharedLibraryLoaderLock);
    dlerror();
    void* address = dlsym(library, name);
    if (!address)
        throw SystemError(
            QStringLiteral("%1 is missing: %2").arg(QString::fromLatin1(name), loaderReason()));
    return address;
}

}  // namespace vellumby::shared_library
