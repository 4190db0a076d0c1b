#pragma once
// The heap allocation behind the rewritten string. Tests make the n-th
// call fail to drive the out-of-memory paths.
#include <cstddef>

void* reallocateBuffer(void* buffer, std::size_t size);

// A new buffer of size bytes in place of buffer, whose contents are not
// kept; buffer is released once the new one is had, and kept on failure
// (nullptr). Large buffers are placed and sized in whole 2 MiB pages and
// offered to the kernel for large pages: a string written once from start
// to end then costs a fault per 2 MiB instead of one per 4 KiB. Release it
// with std::free.
void* replaceBuffer(void* buffer, std::size_t size);

// Makes the n-th following call of reallocateBuffer or replaceBuffer (1 =
// the next) fail; 0 turns failure off. Returns how many calls were made
// since the last call of this function.
unsigned long failAllocationAt(unsigned long n);
