#pragma once
// The C runtime's random sequence, as the system uses it: 15-bit values
// (0 to 32767) from the portable generator of the C standard, the same on
// every platform. One sequence per loaded module; it starts as if seeded
// with 1.

int cRand();
// One step of the sequence from state: the value cRand gives there.
inline int cRandStep(unsigned& state) {
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state / 65536u) % 32768u);
}
void cSrand(unsigned seed);
// The sequence's whole state: cSrand(cRandState()) goes on where it stands.
unsigned cRandState();

constexpr int kCRandMax = 32767;
