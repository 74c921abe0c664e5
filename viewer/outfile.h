// Writing a whole file so that it is either replaced whole or left alone.
#pragma once

#include <cstddef>

// Writes count bytes to a new unnamed file beside name and, once they are
// all written, gives it name: directly when name doesn't exist, else by a
// rename over it. A name that is a symbolic link (or a chain of them) stands for
// the file it ends in: that file is replaced, keeping its mode, and the links
// stay. A file this run may not write is refused; a device or a named pipe
// is written into, not replaced. Returns 1 on success. On failure it prints
// one message naming the file and the reason on standard output, removes the
// temporary file, leaves name as it was and returns 0.
int writeWholeFile(const char *name, const unsigned char *bytes, size_t count);
