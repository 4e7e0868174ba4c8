#include "platform/output_streams.h"

#include <cstdio>

namespace vellumby {

// The module shares the process's C library and its streams: what is written so far goes out,
// and nothing needs reopening.
void reattachOutputStreams() {
    std::fflush(stdout);
    std::fflush(stderr);
}

}  // namespace vellumby
