// rewrite_floor: the floor a walk that draws nothing is measured against.
// Reads an L-system file's depth, axiom and rules (one-character symbols,
// "X=successor" lines up to "@") and rewrites the axiom DEPTH times with a
// plain loop over two buffers: every symbol with a rule becomes its
// successor, every other symbol stays. Prints the length of the result and
// its FNV-1a hash, and nothing else happens in the process.
//
//   rewrite_floor FILE
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: rewrite_floor FILE\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line) && line != "@";) lines.push_back(line);
    if (lines.size() < 4) {
        std::fprintf(stderr, "rewrite_floor: %s is not an L-system file\n", argv[1]);
        return 2;
    }
    const int depth = std::atoi(lines[0].c_str());
    std::string rules[256];
    bool hasRule[256] = {};
    for (size_t k = 4; k < lines.size(); ++k) {
        const std::string& rule = lines[k];
        if (rule.size() < 2 || rule[1] != '=') continue;
        const unsigned char symbol = static_cast<unsigned char>(rule[0]);
        rules[symbol] = rule.substr(2);
        hasRule[symbol] = true;
    }
    std::string from = lines[3], to;
    for (int step = 0; step < depth; ++step) {
        to.clear();
        for (const char c : from) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (hasRule[u])
                to += rules[u];
            else
                to += c;
        }
        from.swap(to);
    }
    uint32_t hash = 2166136261u;
    for (const char c : from) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    std::printf("length=%zu hash=%08x\n", from.size(), hash);
    return 0;
}
