#pragma once

namespace vellumby {

// The host attached or made a console and reopened its standard streams: the app module's own
// output follows them.
//
// Platform file: app/platform/linux/output_streams.cpp; a port gives its own (a module with a
// C runtime of its own reopens its streams there).
void reattachOutputStreams();

}  // namespace vellumby
