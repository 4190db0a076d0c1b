// Writes the seed corpora of the fuzz targets from the sixteen built-in
// species: DIR/reader (each species' text), DIR/command (flags on the first
// line, then the text) and DIR/turtle (each species' rewritten string, its
// first kTurtleSeedBytes symbols).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzEntries.h"
#include "LOperation/LMutationSettings.h"
#include "LOperation/LString.h"
#include "LOperation/lturtle.h"

namespace {
constexpr std::size_t kTurtleSeedBytes = 16384;

bool write(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    for (const char* target : {"reader", "command", "turtle"}) std::filesystem::create_directories(dir / target);
    verdixfuzz::silenceNarration();

    LMutationSettings settings = LMutationSettings::commandDefaults();
    LString l(&settings);
    LTurtle turtle(&l);
    bool ok = true;
    for (std::size_t n = 0; n < turtle.presets.size(); ++n) {
        const std::string& text = turtle.presets[n];
        const std::string name = "species" + std::to_string(n);
        ok &= write(dir / "reader" / name, text);
        // Half of them from the file, half by number, with other flags.
        const std::string flags = n % 2 ? "-f FILE -m 3 -g 2 40 40 -a 25\n"
                                        : "-t " + std::to_string(n) + " -m 2 -b 0.5 2 -c 0.5 2 -h 1.5 -p 1 2 3\n";
        ok &= write(dir / "command" / name, flags + (n % 2 ? text : std::string()));
        l.parse(text);
        l.iterate();
        const std::size_t length = l.hasFinalString() ? l.finalLength() : 0;
        ok &= write(dir / "turtle" / name, std::string(l.finalString() ? l.finalString() : "",
                                                       length < kTurtleSeedBytes ? length : kTurtleSeedBytes));
    }
    if (!ok) std::fprintf(stderr, "could not write the seeds into %s\n", argv[1]);
    return ok ? 0 : 1;
}
