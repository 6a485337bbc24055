/*
 * Compacts the process's default heap, merging free blocks and decommitting large ones.
 */
#include "base/release_memory.h"

#include <windows.h>

void ReleaseFreeMemory() { HeapCompact(GetProcessHeap(), 0); }
