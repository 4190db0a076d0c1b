#pragma once
// The vertex file: opened on "./vertex.dat" (emptied) when the plug-in is
// initialised, closed when it is uninitialised. Every run appends
// "g default" and the turtle's positions as "v x y z" lines. When the file
// cannot be opened the stream stays closed and writes are dropped.
#include <fstream>

extern std::ofstream vertexStream;

// Writes "v x y z" and a line end ("\n ", a newline and a blank, after a
// half step), each coordinate in the stream's default float formatting.
void writeVertexLine(float x, float y, float z, bool halfStep);

// Writes v as the stream writes a float by default (printf's %g: six
// significant digits, trailing zeros dropped) into out, which has room for
// at least 16 characters before last; returns the end.
char* appendFloat(char* out, char* last, float v);
