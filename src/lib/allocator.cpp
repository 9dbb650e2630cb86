#include "lib/allocator.h"

#include <malloc.h>

namespace dariv {

void keep_freed_buffers() {
#ifdef __GLIBC__
  // Blocks below 32 MiB come from the heap instead of their own mappings, and up to 64 MiB of free
  // heap stays with the process; larger attachments still get mappings of their own.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

}  // namespace dariv
