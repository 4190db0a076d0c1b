#pragma once
// The Foundation library's uniform random numbers in [0, 1). This host keeps
// the 48-bit generator of POSIX with its documented unseeded start, so that
// the sequence is the same on every platform.

extern "C" double drand48(void) noexcept;
