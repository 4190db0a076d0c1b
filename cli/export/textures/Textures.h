#pragma once
// The textures verdix gives its materials: bark (a base colour and a normal
// map, seamless around U and along V) and a leaf (a base colour: its base
// at V = 0, its tip at V = 1, its midrib on U = 0.5). They are painted when
// verdix is built (MakeTextures.cpp, a program of its own run by the build)
// and their PNG files are compiled into it, so that a run only copies them.
//
// The base colours are grey: a material multiplies them by its colour
// factor, the palette's colour, so a plant keeps its palette's hues. Their
// values are sRGB, as glTF and OBJ readers take a base colour; the normal
// map is linear, in tangent space with +X along U and +Y towards the
// image's first row (glTF's convention).
#include <cstddef>

namespace verdixcli {

enum class TextureKind { kBark, kBarkNormal, kLeaf };
constexpr std::size_t kTextureKinds = 3;

struct EmbeddedTexture {
    const char* name;  // "bark", "bark-normal", "leaf": for file names
    const unsigned char* png;
    std::size_t bytes;
    unsigned width, height;
    unsigned channels;  // 1 grey, 3 RGB
};

const EmbeddedTexture& embeddedTexture(TextureKind kind);

// The bytes of every texture together, as a file holding each once has them.
std::size_t embeddedTextureBytes();

// A base colour texture as the preview samples it: the PNG file's grey
// values made linear (the preview lights and blends in linear values),
// with every mipmap level (each level the mean of the four texels above it,
// down to one texel), made as verdix is built so that a run decodes
// nothing. Null for the normal map.
struct EmbeddedMipmaps {
    const unsigned char* luminance;  // the levels one after the other, rows top first
    unsigned width, height;          // of level 0
    unsigned levels;
};
const EmbeddedMipmaps* embeddedMipmaps(TextureKind kind);

}  // namespace verdixcli
