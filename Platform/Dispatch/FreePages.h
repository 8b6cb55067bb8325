#pragma once

namespace Dispatch {

// Gives the pages of the memory the process has freed back to the system. The allocator keeps
// freed blocks of its heaps for reuse, so a stage that follows a large one would otherwise grow
// the resident size by what it allocates on top of what the earlier stage left behind. (The
// free tops of the worker threads' heaps go back as they are freed: the process fixes the
// allocator's trim threshold at 4 MiB when it starts.)
void releaseFreePages();

}  // namespace Dispatch
