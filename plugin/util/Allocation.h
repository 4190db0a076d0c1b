#pragma once
// The heap reallocation behind the rewritten string. Tests make the n-th
// call fail to drive the out-of-memory paths.
#include <cstddef>

void* reallocateBuffer(void* buffer, std::size_t size);

// Makes the n-th following call of reallocateBuffer (1 = the next) fail;
// 0 turns failure off. Returns how many calls were made since the last
// call of this function.
unsigned long failAllocationAt(unsigned long n);
