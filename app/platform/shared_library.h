#pragma once

namespace vellumby {

// A library of the system that the app loads when it first needs it rather than with the app
// library: each library the app library names is loaded, and every symbol of it bound, before the
// app's first line runs, so one only a few screens use (the export archive's, the hash of
// attachment files) would add to every start.
//
// Platform file: app/platform/linux/shared_library.cpp; a port gives its own.
namespace shared_library {

// The library `fileName` (its file's name as the system's loader finds it), opened for the
// process's life (never closed; a caller keeps the handle). A library that cannot be opened is a
// SystemError "<fileName> cannot be loaded: <the loader's reason>".
void* open(const char* fileName);

// The address of the function `name` of `library` (from `open`), or a SystemError
// "<name> is missing: <the loader's reason>".
void* symbol(void* library, const char* name);

// `symbol` as a pointer to a function of the type `Function` (the declared type of the named
// function, `decltype(name)`).
template <typename Function>
Function* function(void* library, const char* name) {
    return reinterpret_cast<Function*>(symbol(library, name));
}

// What the entry function `entry` (of the type `Entry`) of the app's own module `fileName`
// returns: the library opened and that function called. Errors as `open` and `symbol`.
template <typename Entry>
auto module(const char* fileName, const char* entry) {
    return function<Entry>(open(fileName), entry)();
}

}  // namespace shared_library

}  // namespace vellumby
