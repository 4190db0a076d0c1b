#include "Options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace verdixcli {

namespace {
bool parseCount(const std::string& text, uint64_t& value) {
    if (text.empty() || text[0] == '-') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v == 0) return false;
    value = v;
    return true;
}

bool parseSize(const std::string& text, unsigned& width, unsigned& height) {
    size_t x = text.find('x');
    uint64_t w = 0, h = 0;
    if (x == std::string::npos || !parseCount(text.substr(0, x), w) || !parseCount(text.substr(x + 1), h) ||
        w > 16384 || h > 16384)
        return false;
    width = static_cast<unsigned>(w);
    height = static_cast<unsigned>(h);
    return true;
}
}  // namespace

const char* usage() {
    return "Usage: verdix [host options] [Verdix flags ...]\n"
           "\n"
           "Loads the Verdix plug-in, runs one Verdix command with the flags given (or the\n"
           "commands of a script) and exports the plants grown to files.\n"
           "\n"
           "Host options (everything else is passed to Verdix unchanged; after a lone --\n"
           "every argument is):\n"
           "  --help                 show this text\n"
           "  --version              show the host and plug-in API versions\n"
           "  --plugin PATH          load the plug-in from PATH (default: Verdix.so beside\n"
           "                         this program)\n"
           "  --script FILE          run the commands of FILE (- for standard input), one a\n"
           "                         line: Verdix ..., loadPlugin, unloadPlugin, export FILE;\n"
           "                         blank lines and lines starting with // or # are skipped\n"
           "  --journal FILE         write every command text the host receives to FILE\n"
           "  --out FILE             export the scene when the host ends; .glb, .gltf or\n"
           "                         .obj (with its .mtl); may be given several times\n"
           "                         (default without --out: plant.glb)\n"
           "  --keep-nodes           export one node per scene mesh instead of one mesh per\n"
           "                         shader\n"
           "  --preview FILE.png     render a picture of the scene\n"
           "  --size WxH             size of the preview (default 1024x1024)\n"
           "  --quiet                silence the plug-in's narration on standard output\n"
           "  --max-string N         longest rewritten string, in symbols (default 1073741824)\n"
           "  --max-points N         most points the scene holds (default 200000000)\n"
           "\n"
           "Verdix flags: -a angle, -b ratio deviation, -c ratio deviation, -f file,\n"
           "-g trees depth width, -h factor, -l factor, -m mutations, -p x y z, -r n,\n"
           "-t species (0-15), -x x, -y y, -z z.\n";
}

bool parseOptions(int argc, const char* const* argv, Options& o, std::string& error) {
    bool hostOptionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (hostOptionsEnded || a.size() < 3 || a.compare(0, 2, "--") != 0) {
            if (a == "--")
                hostOptionsEnded = true;
            else
                o.verdixArgs.push_back(a);
            continue;
        }
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                error = "option " + a + " needs a value";
                return false;
            }
            into = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help")
            o.help = true;
        else if (a == "--version")
            o.version = true;
        else if (a == "--quiet")
            o.quiet = true;
        else if (a == "--keep-nodes")
            o.keepNodes = true;
        else if (a == "--plugin") {
            if (!value(o.plugin)) return false;
        } else if (a == "--journal") {
            if (!value(o.journal)) return false;
        } else if (a == "--script") {
            if (!value(o.script)) return false;
        } else if (a == "--preview") {
            if (!value(o.preview)) return false;
        } else if (a == "--out") {
            if (!value(v)) return false;
            o.outputs.push_back(v);
        } else if (a == "--size") {
            if (!value(v)) return false;
            if (!parseSize(v, o.previewWidth, o.previewHeight)) {
                error = "--size takes WIDTHxHEIGHT, each from 1 to 16384, not " + v;
                return false;
            }
        } else if (a == "--max-string" || a == "--max-points") {
            if (!value(v)) return false;
            uint64_t& into = a == "--max-string" ? o.maxStringSymbols : o.maxScenePoints;
            if (!parseCount(v, into)) {
                error = a + " takes a positive whole number, not " + v;
                return false;
            }
        } else {
            error = "unknown option " + a + " (see --help)";
            return false;
        }
    }
    return true;
}

}  // namespace verdixcli
