#include "platform/heap_release.h"

#include <malloc.h>

namespace vellumby {

// glibc keeps freed pages in every thread's arena; trimming them hands them back in all arenas.
void releaseFreeHeapMemory() { malloc_trim(0); }

}  // namespace vellumby
