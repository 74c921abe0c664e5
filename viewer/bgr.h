// Turning B, G, R pixels into R, G, B in place.
#pragma once

#include <cstddef>

// Exchanges the first and the third byte of each of the count 3-byte pixels
// at pixels; the middle byte stays. Picks the fastest path the CPU has.
void exchangeBlueRed(unsigned char *pixels, size_t count);

// The same for rows of width pixels that start rowBytes apart (rows padded
// to 4 bytes, say): the bytes between rows stay. A large picture is shared
// among a few threads, since one core alone cannot keep memory busy.
void exchangeBlueRedInRows(unsigned char *block, size_t width, size_t rows, size_t rowBytes);

// The paths themselves, so that they can be checked against each other.
void exchangeBlueRedScalar(unsigned char *pixels, size_t count);
bool ssse3Available();
// Only to be called when ssse3Available().
void exchangeBlueRedSsse3(unsigned char *pixels, size_t count);
