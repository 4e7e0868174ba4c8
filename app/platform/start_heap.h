#pragma once

namespace vellumby {

// Gives the UI thread's heap the room its start uses, with every page of it in memory, in one
// step: the heap otherwise grows a page at a time as the first screens are made, and the system
// takes each new page in on its first touch, one fault apiece (on a virtual machine about
// 15-25 us each, several hundred of them before the first frame); taken in at once the same
// pages cost a fraction of that. The entry points call it first of all, on the thread that
// becomes the UI thread. Needs nothing of Qt.
//
// Platform file: app/platform/linux/start_heap.cpp; a port gives its own.
void reserveStartHeap();

}  // namespace vellumby
