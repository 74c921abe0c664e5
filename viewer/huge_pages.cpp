/*
 * Advises the kernel to use huge pages for the whole pages inside a large block.
 */
#include "huge_pages.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

void preferHugePages(unsigned char *block, size_t count)
{
    const size_t hugePage = size_t(2) << 20;
    if (count < 2 * hugePage)
        return;
    uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    // madvise needs a page-aligned start; rounding both ends inward leaves neighbouring memory
    // out.
    uintptr_t start = (uintptr_t(block) + page - 1) & ~(page - 1);
    uintptr_t end = (uintptr_t(block) + count) & ~(page - 1);
    madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
}
