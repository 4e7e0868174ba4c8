#pragma once

#include <sqlite3.h>

namespace vellumby {

// The functions of SQLite that the app calls. They come from the system's library, which the
// app opens when it first opens a database (on that database's worker), not with the app
// library: the loader binds every symbol of a library the app library names before the app's
// first line runs, about 1,600 of SQLite's (it binds its own calls by name as well), on the
// thread that then builds the first screen.
#define VELLUMBY_SQLITE_COMMON_FUNCTIONS(X) \
    X(sqlite3_bind_blob64)                  \
    X(sqlite3_bind_double)                  \
    X(sqlite3_bind_int64)                   \
    X(sqlite3_bind_null)                    \
    X(sqlite3_bind_parameter_count)         \
    X(sqlite3_bind_pointer)                 \
    X(sqlite3_bind_text64)                  \
    X(sqlite3_changes)                      \
    X(sqlite3_clear_bindings)               \
    X(sqlite3_close_v2)                     \
    X(sqlite3_column_blob)                  \
    X(sqlite3_column_bytes)                 \
    X(sqlite3_column_count)                 \
    X(sqlite3_column_double)                \
    X(sqlite3_column_int64)                 \
    X(sqlite3_column_name)                  \
    X(sqlite3_column_text)                  \
    X(sqlite3_column_type)                  \
    X(sqlite3_config)                       \
    X(sqlite3_create_function_v2)           \
    X(sqlite3_db_readonly)                  \
    X(sqlite3_errmsg)                       \
    X(sqlite3_errstr)                       \
    X(sqlite3_exec)                         \
    X(sqlite3_extended_errcode)             \
    X(sqlite3_extended_result_codes)        \
    X(sqlite3_finalize)                     \
    X(sqlite3_get_autocommit)               \
    X(sqlite3_last_insert_rowid)            \
    X(sqlite3_open_v2)                      \
    X(sqlite3_prepare_v2)                   \
    X(sqlite3_prepare_v3)                   \
    X(sqlite3_reset)                        \
    X(sqlite3_result_error_code)            \
    X(sqlite3_result_error_nomem)           \
    X(sqlite3_result_int64)                 \
    X(sqlite3_result_null)                  \
    X(sqlite3_result_text64)                \
    X(sqlite3_set_authorizer)               \
    X(sqlite3_step)                         \
    X(sqlite3_user_data)                    \
    X(sqlite3_value_bytes)                  \
    X(sqlite3_value_text)                   \
    X(sqlite3_value_type)

// The pre-update hook's, in a library built with it (see app/CMakeLists.txt).
#ifdef SQLITE_ENABLE_PREUPDATE_HOOK
#define VELLUMBY_SQLITE_FUNCTIONS(X)    \
    VELLUMBY_SQLITE_COMMON_FUNCTIONS(X) \
    X(sqlite3_preupdate_hook) X(sqlite3_preupdate_new) X(sqlite3_preupdate_old)
#else
#define VELLUMBY_SQLITE_FUNCTIONS(X) VELLUMBY_SQLITE_COMMON_FUNCTIONS(X)
#endif

// Each function under its own name: `sqlite().sqlite3_step(statement)`.
struct SqliteLibrary {
#define VELLUMBY_SQLITE_MEMBER(name) decltype(&::name) name = nullptr;
    VELLUMBY_SQLITE_FUNCTIONS(VELLUMBY_SQLITE_MEMBER)
#undef VELLUMBY_SQLITE_MEMBER
};

// The library, opened by the first call (from any thread) for the process's life. A library
// that cannot be opened, or lacks one of the functions, is a SystemError (shared_library.h).
const SqliteLibrary& sqlite();

}  // namespace vellumby
