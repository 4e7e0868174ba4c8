#pragma once

namespace vellumby {

// Gives the free memory of the process's heaps back to the system: a large piece of work that
// made and freed many small values (which the heaps keep for later) lets the next one start
// from what is really in use, so that the two do not add up in the process's peak.
//
// Platform file: app/platform/linux/heap_release.cpp; a port gives its own.
void releaseFreeHeapMemory();

}  // namespace vellumby
