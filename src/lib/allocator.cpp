#include "lib/allocator.h"

#include <malloc.h>

namespace dariv {

void keep_freed_buffers() {
#ifdef __GLIBC__
  // Blocks below 32 MiB come from the heap instead of their own mappings, and up to 64 MiB of free
  // heap stays with the process; larger attachments still get mappings of their own.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
  // A heap that runs out grows by 8 MiB beyond the request instead of 128 KiB: the database
  // thread's batches (statement values, the full-text index's pending terms) grew its heap a
  // sliver at a time, and each growth was a system call and fresh pages to fault in.
  mallopt(M_TOP_PAD, 8 * 1024 * 1024);
#endif
}

}  // namespace dariv
