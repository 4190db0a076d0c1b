#pragma once
// The heap allocation behind the rewritten string. Tests make the n-th
// call fail to drive the out-of-memory paths.
#include <cstddef>

void* reallocateBuffer(void* buffer, std::size_t size);

// A new buffer of size bytes in place of buffer, whose contents are not
// kept; buffer is freed once the new one is had, and kept on failure
// (nullptr). The buffer kept by releaseBuffer is used when size fits it
// and is more than a quarter of it. Otherwise large buffers are placed and
// sized in whole 2 MiB pages and offered to the kernel for large pages: a
// string written once from start to end then costs a fault per 2 MiB
// instead of one per 4 KiB.
void* replaceBuffer(void* buffer, std::size_t size);

// Gives back a buffer from replaceBuffer that holds capacity bytes. The
// largest given back, up to 64 MiB, is kept for the next replaceBuffer it
// fits: a command run again finds its string's memory there, already
// touched, instead of new pages. The others are freed.
void releaseBuffer(void* buffer, std::size_t capacity);

// Frees the kept buffer, so that the next rewriting allocates as the
// first of a process does.
void dropKeptBuffer();

// Makes the n-th following call of reallocateBuffer or replaceBuffer (1 =
// the next) fail; 0 turns failure off. Returns how many calls were made
// since the last call of this function.
unsigned long failAllocationAt(unsigned long n);
