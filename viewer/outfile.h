// Writing a whole file so that it is either replaced whole or left alone.
#pragma once

#include <cstddef>

// Writes count bytes to a new temporary file beside name, then renames it
// over name. Returns 1 on success. On failure it prints one message naming
// the file and the reason on standard output, removes the temporary file,
// leaves name as it was and returns 0.
int writeWholeFile(const char *name, const unsigned char *bytes, size_t count);
