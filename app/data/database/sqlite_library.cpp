/*
 * Opens the SQLite library on the first call and looks up each listed function by name, giving a
 * table of pointers that later calls share unchanged.
 */
#include "data/database/sqlite_library.h"

#include "platform/shared_library.h"

namespace vellumby {

const SqliteLibrary& sqlite() {
    static const SqliteLibrary library = [] {
        void* handle = shared_library::open(VELLUMBY_SQLITE_FILE);
        SqliteLibrary functions;
#define VELLUMBY_SQLITE_FIND(name) \
    functions.name = shared_library::function<decltype(::name)>(handle, #name);
        VELLUMBY_SQLITE_FUNCTIONS(VELLUMBY_SQLITE_FIND)
#undef VELLUMBY_SQLITE_FIND
        return functions;
    }();
    return library;
}

}  // namespace vellumby
