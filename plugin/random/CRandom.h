#pragma once
// The C runtime's random sequence, as the system uses it: 15-bit values
// (0 to 32767) from the portable generator of the C standard, the same on
// every platform. One sequence per loaded module; it starts as if seeded
// with 1.

int cRand();
void cSrand(unsigned seed);
// The sequence's whole state: cSrand(cRandState()) goes on where it stands.
unsigned cRandState();

constexpr int kCRandMax = 32767;
