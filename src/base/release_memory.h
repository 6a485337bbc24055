#ifndef TARNPLC_BASE_RELEASE_MEMORY_H_
#define TARNPLC_BASE_RELEASE_MEMORY_H_

// Hands the heap's free memory back to the system, so that a moment's large
// need (a password check's megabytes) does not stay with the program for
// its whole run. Costs a pass over the heap: for after such a moment, not
// for a loop.
void ReleaseFreeMemory();

#endif  // TARNPLC_BASE_RELEASE_MEMORY_H_
