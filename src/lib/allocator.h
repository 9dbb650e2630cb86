// Process-wide allocator policy, set once at start before any thread exists.
#pragma once

namespace dariv {

// Every fetch or batch call passes through buffers of a few megabytes (a server's answer, the JSON
// reply). With glibc's defaults each of them is mapped, touched page by page and handed back to the
// kernel, call after call; that cost a third of the host's time on a folder sync. Keeping freed
// memory up to a bound avoids it.
void keep_freed_buffers();

}  // namespace dariv
