// Backing a large fresh block with huge pages.
#pragma once

#include <cstddef>

// A fresh block of many megabytes costs more in page faults than in
// filling it; huge pages take most of them away. Only a hint: when the
// system declines it nothing changes.
void preferHugePages(unsigned char *block, size_t count);
