#include "base/release_memory.h"

#include <cstdlib>  // says whether this is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void ReleaseFreeMemory() {
#if defined(__GLIBC__)
  // glibc keeps freed memory at the top of its arenas; other C libraries
  // hand large blocks back when they are freed.
  malloc_trim(0);
#endif
}
