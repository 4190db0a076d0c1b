/*
 * Serves a local web page and its JSON interface over HTTP, growing plants in child processes that
 * write into the studio's folder. A request first passes the pre-routing handler, which checks the
 * host name and then the token. A request that needs a grow then goes through admit() for a ticket
 * and on to pool->run() with arguments built on growArgs(). A family is collected in a staging
 * folder and enters the library through commit(), while edits, views and exports are written
 * straight into the folder. Handlers run on several threads and share State, whose two mutexes
 * guard the species run and the caches. serve() must have the library open, the pool and token
 * made and the port bound before it listens.
 */
#include "studio/Server.h"

#include <fcntl.h>
#include <httplib.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "Host.h"
#include "Options.h"
#include "OutputPlan.h"
#include "breeding/Breeding.h"
#include "input/JsonInput.h"
#include "output/Scratch.h"
#include "sheet/Sheet.h"
#include "studio/Assets.h"
#include "studio/GrowPool.h"
#include "studio/Library.h"
#include "studio/Requests.h"
#include "studio/Warnings.h"

namespace verdixcli {

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// The grows' foresight limits unless the command line gives others: a plant
// the page can still draw (some 110 MB of .glb, 45 MB compressed).
constexpr uint64_t kStudioPoints = 2000000;
constexpr uint64_t kStudioString = 100000000;
// The most of a text file the studio hands the page.
constexpr std::size_t kTextBytes = RequestBounds::kLsystem + 4096;
// Edits keep their last files; older ones go.
constexpr unsigned kEditsKept = 24;
// A sibling's file of its first lower level, after its base name: what the
// family's grid draws.
const char* const kGridLevel = "_LOD1.glb";

// The position in this table is the species number: entry 4, "conifer", is listed as species 4,
// grown with -t 4 and kept as species-04.png. Both loops over the species also run to 16, so a new
// entry means changing them as well.
const char* const kSpeciesNames[16] = {"grass tuft",
                                       "bush",
                                       "flower",
                                       "flowering shrub",
                                       "conifer",
                                       "palm",
                                       "leafy tree",
                                       "tree without brackets",
                                       "tree, leaves at the tips",
                                       "dense tree",
                                       "bare tree",
                                       "shrimp",
                                       "fly",
                                       "eight-legged creature",
                                       "tree in pieces",
                                       "spiky cluster"};

// Sixteen random bytes written as 32 hex digits, which need no escaping in an address, a header or
// a cookie, the three places authorised() looks for the token.
std::string randomToken() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // asks for the rest from where it stopped.
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else if (errno != EINTR)
            break;
    }
    static const char hex[] = "0123456789abcdef";
    std::string token;
    // The high half of the byte gives the first digit and the low half the second: 0xa7 becomes
    // "a" (0xa7 >> 4 = 10) and "7" (0xa7 & 15 = 7).
    for (unsigned char b : bytes) token += {hex[b >> 4], hex[b & 15]};
    return token;
}

// Compares without leaving the time it takes to how much of a matches.
bool sameSecret(const std::string& a, const std::string& b) {
    // Leaving early here tells the length alone, which is the same for every token and no secret.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // A differing pair leaves bits in diff that later pairs cannot clear: 'a' against 'c' gives
    // 0x61 ^ 0x63 = 0x02, and the result stays nonzero to the end. There is no early exit, so the
    // loop runs as long for a near miss as for a wrong first character.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// JSON for the page: text from files and requests stays text ("<" and the
// like escaped, bytes that are not UTF-8 replaced), so no reader of it can
// take it for markup.
std::string jsonText(const json& value) {
    // With the library's default handler dump() throws on text that is not UTF-8; replace puts
    // U+FFFD there instead, so a file with odd bytes can still be answered.
    const std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // In dumped JSON these three characters occur only inside strings, so escaping them after
        // the dump keeps the JSON valid, and a parser gives the page the original characters back.
        if (c == '<')
            out += "\\u003c";
        else if (c == '>')
            out += "\\u003e";
        else if (c == '&')
            out += "\\u0026";
        else
            out += c;
    }
    return out;
}

void reply(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(jsonText(body), "application/json");
}

// The nested braces make json build an object, {"error": why}. Like reply() this returns nothing,
// which is what lets handlers write "return refuse(...)" to answer and leave in one statement.
void refuse(httplib::Response& res, int status, const std::string& why) { reply(res, status, {{"error", why}}); }

// The start of a text file, at most kTextBytes; "" when it cannot be read.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text(kTextBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // gcount() is what was really read: 0 for a file that did not open, less than kTextBytes for a
    // shorter file. The failed state a short read leaves on the stream is expected and not looked
    // at. A longer file is cut without notice.
    text.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return text;
}

// A kept L-system without its lineage headers (a sibling's text keeps its
// parent's header as a comment, under its own).
std::string withoutHeader(std::string text) {
    // The marker is 17 characters long, and compare() on a shorter text sees just what is there,
    // so it does not match. The loop takes off several headers in a row, for a sibling of a
    // sibling, and stops at the first other line; later comments stay.
    while (text.compare(0, 17, "# Verdix lineage:") == 0) {
        const std::size_t end = text.find('\n');
        // A header with no line end is the whole text, so nothing remains, and the empty text ends
        // the loop.
        text = end == std::string::npos ? std::string() : text.substr(end + 1);
    }
    return text;
}

bool writeWhole(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing before the test flushes the buffer, so a full disk shows up in the result. A file
    // that could not be opened fails the same test.
    out.close();
    return static_cast<bool>(out);
}

// The host's own lines of a process's standard error ("verdix: ..."),
// without the prefix, files named within folder.
std::vector<std::string> hostLines(const std::string& err, const std::string& folder = "") {
    std::vector<std::string> lines;
    std::istringstream in(err);
    std::string line;
    // At most 64 lines are kept, which bounds the answer however much a process writes.
    while (std::getline(in, line) && lines.size() < 64) {
        if (line.compare(0, 8, "verdix: ") != 0) continue;
        line = line.substr(8);
        // With the folder /data/studio, "wrote /data/studio/g002/fam-01.glb" becomes "wrote
        // g002/fam-01.glb". The search goes on from the place of the cut, so several paths in one
        // line are all shortened.
        if (!folder.empty())
            for (std::size_t at = 0; (at = line.find(folder + "/", at)) != std::string::npos;)
                line.erase(at, folder.size() + 1);
        lines.push_back(line);
    }
    return lines;
}

// The pre-routing handler sends nosniff, so the browser goes by this type and does not guess: a
// script or style sheet with an extension missing here would not be taken as one. Extensions are
// compared by case, so ".PNG" is served as plain bytes.
const char* contentType(const std::string& path) {
    const std::string ext = fs::path(path).extension().string();
    if (ext == ".glb") return "model/gltf-binary";
    if (ext == ".gltf") return "model/gltf+json";
    if (ext == ".json") return "application/json";
    if (ext == ".png") return "image/png";
    if (ext == ".gif") return "image/gif";
    if (ext == ".lsys" || ext == ".obj" || ext == ".mtl") return "text/plain; charset=utf-8";
    if (ext == ".js") return "text/javascript; charset=utf-8";
    if (ext == ".css") return "text/css; charset=utf-8";
    if (ext == ".html") return "text/html; charset=utf-8";
    return "application/octet-stream";
}

// Whether every segment of a relative path is a plain name: none empty,
// "." or "..", none hidden, no backslash or NUL, not absolute.
bool plainRelative(const std::string& path) {
    // Judges the text of the path and never looks at the disk. Links are not seen here, which is
    // why serveFile() and /api/text resolve the path with realpath() afterwards.
    if (path.empty() || path.size() > 1024 || path[0] == '/') return false;
    std::size_t start = 0;
    // The test is <= so that an ending slash is seen: in "g002/" the first part ends at 4, start
    // becomes 5, the path's size, and the empty part there is refused. Without such a slash start
    // ends one past the size and the loop stops.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part[0] == '.' || part.find('\\') != std::string::npos ||
            part.find('\0') != std::string::npos)
            return false;
        start = end + 1;
    }
    return true;
}

// A sibling's id ("g002/fam-01") as a part of a file name ("g002-fam-01").
std::string flatId(std::string id) {
    // An id holds a slash, which would name a subfolder of views/ or exports/; with a dash those
    // folders stay flat.
    std::replace(id.begin(), id.end(), '/', '-');
    return id;
}

// A number as an argument of the command line, as precise as the float.
std::string argument(float value) {
    // Nine significant digits are enough to read back the same float: 0.1f is written as
    // 0.100000001. The longest result, with sign and exponent, is well under 32 characters.
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

// Whether path is a regular file inside folder once every link in it is
// followed: nothing the studio reads or hands a grow lies outside it.
bool regularInside(const std::string& folder, const std::string& path) {
    // realpath() gives null for a path that does not exist, which counts as not inside. Its result
    // is allocated with malloc, hence the copy and the free().
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return false;
    const std::string resolved = real;
    free(real);
    struct stat info;
    // The slash after the folder is part of the comparison, or /data/studio-old/x would pass for
    // something inside /data/studio. The test matches only when folder is itself in resolved form,
    // since the other side is.
    return resolved.compare(0, folder.size() + 1, folder + "/") == 0 && stat(resolved.c_str(), &info) == 0 &&
           S_ISREG(info.st_mode);
}

// Whether a plant file is a lower level of detail of the one beside it
// (tree_LOD1.glb beside tree.glb, as --lod-files names them): the same plant.
bool lowerLevel(const fs::path& file) {
    // For tree_LOD12.glb the stem is tree_LOD12, "_LOD" is found at 4 and "12" after it is all
    // digits, so tree.glb is looked for. Names with nothing before "_LOD", nothing after it, or
    // anything but digits there are plants of their own.
    const std::string stem = file.stem().string();
    const std::size_t at = stem.rfind("_LOD");
    if (at == std::string::npos || at == 0 || at + 4 == stem.size() ||
        stem.find_first_not_of("0123456789", at + 4) != std::string::npos)
        return false;
    std::error_code ec;
    // The name alone does not decide: without the full plant beside it, a file named this way is
    // still listed by /api/files.
    return fs::is_regular_file(file.parent_path() / (stem.substr(0, at) + file.extension().string()), ec);
}

// Edit files by their number (edit-0009 before edit-10000).
bool earlierEdit(const std::string& a, const std::string& b) {
    // The paths compared share folder, prefix and extension, so a longer one has a longer number;
    // at equal length, text order is number order.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// cpp-httplib listens with a backlog of 5: a burst of connections (a page
// loading sixteen plants, scripts asking at once) would wait out the
// kernel's retries of a second and more. The server's socket is widened
// once it is bound.
class Listener : public httplib::Server {
public:
    // Calling listen() again on a listening socket changes just its backlog, so this has to follow
    // the bind in serve(). The socket is a protected member of httplib::Server, which is why there
    // is a derived class. The kernel still caps the 512 at its own limit.
    void widenBacklog() { ::listen(svr_sock_, 512); }
};

}  // namespace

// What the handlers share. Settings, token, port, cookie and three are in place before serve()
// starts to answer and do not change afterwards, so the handlers read them without a lock.
// Anything a handler changes later needs one of the mutexes or, like stopping, an atomic.
struct StudioServer::State {
    StudioSettings settings;
    StudioLibrary library;
    // Null until serve() makes it, which is why stop() tests it.
    std::unique_ptr<GrowPool> pool;
    Listener http;
    std::string token;
    std::string cookie;  // its name
    int port = 0;
    std::string three;  // three.js's folder
    // Guards speciesMade and is held through the whole species run, so a second request waits for
    // the first one's pictures and does not grow them again.
    std::mutex speciesMutex;
    bool speciesMade = false;
    // Guards estimates and threeFiles. plant() lets go of it before it waits for a grow, so a slow
    // estimate does not hold up the others.
    std::mutex cacheMutex;
    // By sibling id. An entry stays as long as the server runs, which relies on a sibling's kept
    // L-system not changing once its generation is committed.
    std::map<std::string, json> estimates;
    // By path below /three/, with the imports already rewritten by serveThree().
    std::map<std::string, std::string> threeFiles;
    std::atomic<bool> stopping{false};

    explicit State(const StudioSettings& s) : settings(s) {}

    // The arguments every grow starts with.
    std::vector<std::string> growArgs() const {
        // The program comes first, as in an argv; exportFiles() relies on that when it hands the
        // same list to parseOptions(). A limit of 0 in the settings means the studio's own, so
        // maxPoints 0 gives --max-points 2000000.
        return {settings.program, "--quiet",
                "--max-points",   std::to_string(settings.maxPoints ? settings.maxPoints : kStudioPoints),
                "--max-string",   std::to_string(settings.maxString ? settings.maxString : kStudioString)};
    }
    // Takes a path relative to the folder, without a leading slash; serveFile() cuts the same
    // "/files/" off again.
    std::string url(const std::string& relative) const { return "/files/" + relative; }
    // A text file of the folder (see readText), "" when it is not one.
    std::string readInside(const std::string& path) const {
        return regularInside(library.folder(), path) ? readText(path) : std::string();
    }

    bool allowedHost(const std::string& host) const;
    // The sibling of id with its kept L-system in the folder; false (and res
    // answered 404) when there is none.
    bool sibling(const std::string& id, StudioGeneration& g, SiblingEntry& s, httplib::Response& res) {
        // The library is asked first, so an id from a request becomes part of a path only once it
        // is known to name a sibling. Callers build further paths from the id on the strength of
        // this.
        if (library.findSibling(id, g, s) && regularInside(library.folder(), library.folder() + "/" + id + ".lsys"))
            return true;
        refuse(res, 404, "the studio has no sibling " + id);
        return false;
    }
    bool authorised(const httplib::Request& req) const;
    void routes();
    void ensureSpecies(GrowPool::Ticket& ticket);
    json siblingJson(const StudioGeneration& g, const SiblingEntry& s) const;
    json generationJson(const StudioGeneration& g) const;
    void family(const httplib::Request& req, httplib::Response& res);
    void grow(const httplib::Request& req, httplib::Response& res);
    void plant(const httplib::Request& req, httplib::Response& res);
    void view(const httplib::Request& req, httplib::Response& res);
    void exportFiles(const httplib::Request& req, httplib::Response& res);
    void serveFile(const httplib::Request& req, httplib::Response& res);
    void serveThree(const httplib::Request& req, httplib::Response& res);
    std::unique_ptr<GrowPool::Ticket> admit(httplib::Response& res);
};

// Splits a Host header into name and port and accepts this server's own. On port 8080,
// "LOCALHOST:8080" passes after lowering its case, while "localhost:9000" and "example.com:8080"
// do not, unless the latter is the configured listen name.
bool StudioServer::State::allowedHost(const std::string& host) const {
    // DNS rebinding: a page from elsewhere that reaches this server through
    // a name of its own still names that host.
    std::string name = host, portText;
    // An IPv6 address has colons of its own, so it is cut after its bracket: "[::1]:8080" gives
    // "[::1]" and ":8080". The search for the last colon below is right only for names without
    // brackets.
    if (!name.empty() && name[0] == '[') {
        const std::size_t close = name.find(']');
        if (close == std::string::npos) return false;
        portText = name.substr(close + 1);
        name = name.substr(0, close + 1);
    } else {
        const std::size_t colon = name.rfind(':');
        if (colon != std::string::npos) {
            portText = name.substr(colon);
            name = name.substr(0, colon);
        }
    }
    // A host without a port passes, since clients leave out the default one; a port that is given
    // must be the one bound.
    if (!portText.empty() && portText != ":" + std::to_string(port)) return false;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name == "127.0.0.1" || name == "localhost" || name == "[::1]") return true;
    const std::string& listen = settings.listen;
    // These mean every address of the machine and name no host a client would send, so just the
    // loopback names above are accepted then.
    if (listen == "0.0.0.0" || listen == "::") return false;
    return name == listen || name == "[" + listen + "]";
}

// The first place that holds a token decides: header, then query, then cookie. A wrong header is
// refused even when the cookie is right. The page is first opened with ?token= in its address and
// afterwards relies on the cookie set with index.html.
bool StudioServer::State::authorised(const httplib::Request& req) const {
    if (req.has_header("X-Verdix-Token")) return sameSecret(req.get_header_value("X-Verdix-Token"), token);
    if (req.has_param("token")) return sameSecret(req.get_param_value("token"), token);
    const std::string cookies = req.get_header_value("Cookie");
    const std::string key = cookie + "=";
    for (std::size_t at = 0; (at = cookies.find(key, at)) != std::string::npos; at += key.size()) {
        // The name must start a cookie: in "xverdix_token_8080=..." the key is found at 1, after
        // an "x", and is passed over. The loop's step then moves beyond it.
        if (at > 0 && cookies[at - 1] != ' ' && cookies[at - 1] != ';') continue;
        const std::size_t end = cookies.find(';', at);
        const std::string value =
            cookies.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
        // A mismatch does not end the search, because a browser may send several cookies of the
        // same name, set for different paths.
        if (sameSecret(value, token)) return true;
    }
    return false;
}

// Asks for a place in the pool's line. Null means the 503 has already been written to res, so the
// caller must return at once without answering again. The caller owns the ticket and holds it
// until its handler returns.
std::unique_ptr<GrowPool::Ticket> StudioServer::State::admit(httplib::Response& res) {
    std::unique_ptr<GrowPool::Ticket> ticket = pool->admit();
    if (!ticket) {
        res.set_header("Retry-After", "1");
        refuse(res, 503,
               stopping ? "the studio is stopping"
                        : "the studio is busy: " + std::to_string(settings.line) + " requests wait already");
    }
    return ticket;
}

// Grows the pictures and L-systems of the sixteen species, at most once per server. Files from an
// earlier session count: a species is grown again only when its .lsys or its .png is missing, and
// then both are written. The caller must not hold speciesMutex.
void StudioServer::State::ensureSpecies(GrowPool::Ticket& ticket) {
    std::lock_guard<std::mutex> lock(speciesMutex);
    if (speciesMade) return;
    const std::string dir = library.folder() + "/species";
    // The result does not matter here: the folder usually exists already, and mkdir then just
    // fails.
    mkdir(dir.c_str(), 0755);
    std::vector<ChildRun> runs;
    const std::string scratch = scratchFolder("studio");
    for (unsigned k = 0; k < 16; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "/species-%02u", k);
        const std::string base = dir + name;
        struct stat info;
        if (stat((base + ".lsys").c_str(), &info) == 0 && stat((base + ".png").c_str(), &info) == 0) continue;
        std::vector<std::string> args = growArgs();
        args.insert(args.end(), {"-t", std::to_string(k), "--save-lsystem", base + ".lsys", "--preview", base + ".png",
                                 "--size", "256x256"});
        runs.push_back({args, scratch});
    }
    if (!runs.empty()) pool->run(ticket, runs);
    StudioLibrary::discard(scratch);
    speciesMade = true;
}

// The names are worked out and not read from the index: siblingBase() must be given the same "fam"
// and family size as in family(), or the addresses point at nothing. For sibling 1 of g002 the id
// is of the form "g002/fam-01". A plant file that is gone is reported with 0 bytes.
json StudioServer::State::siblingJson(const StudioGeneration& g, const SiblingEntry& s) const {
    const std::string name = siblingBase("fam", s.sibling, g.index.head.siblings);
    json files = json::array();
    for (const std::string& f : s.files) files.push_back(url(g.name + "/" + f));
    struct stat info;
    const std::string glb = library.folder() + "/" + g.name + "/" + name + ".glb";
    const unsigned long long bytes = stat(glb.c_str(), &info) == 0 ? static_cast<unsigned long long>(info.st_size) : 0;
    json entry = {{"id", g.name + "/" + name},
                  {"bytes", bytes},
                  {"sibling", s.sibling},
                  {"seed", seedValue(s.seed)},
                  {"mutation", s.mutation},
                  {"glb", url(g.name + "/" + name + ".glb")},
                  {"lsys", url(g.name + "/" + name + ".lsys")},
                  {"files", files}};
    // Its lower level for the grid, when the index names one (the CLI's
    // families have none: the grid draws their plants).
    const std::string level = name + kGridLevel;
    if (std::find(s.files.begin(), s.files.end(), level) != s.files.end()) {
        const std::string path = library.folder() + "/" + g.name + "/" + level;
        entry["grid"] = url(g.name + "/" + level);
        entry["gridBytes"] = stat(path.c_str(), &info) == 0 ? static_cast<unsigned long long>(info.st_size) : 0ull;
    }
    return entry;
}

// The parent's extra key depends on its kind: an id for a sibling, a number for a species, an
// address for a typed text. A parent of another kind has just its kind and name, so the page must
// not count on more.
json StudioServer::State::generationJson(const StudioGeneration& g) const {
    json parent = {{"kind", g.parentKind}, {"name", g.index.head.parent}};
    if (g.parentKind == "sibling") parent["id"] = g.parentId;
    if (g.parentKind == "species") parent["species"] = g.species;
    if (g.parentKind == "typed") parent["lsys"] = url(g.name + "/typed.lsys");
    json siblings = json::array();
    for (const SiblingEntry& s : g.index.siblings) siblings.push_back(siblingJson(g, s));
    return {{"generation", g.name},
            {"number", g.number},
            {"depth", g.index.head.generation},
            {"parent", parent},
            {"seed", seedValue(g.index.head.seed)},
            {"family", g.index.head.siblings},
            {"command", g.index.head.command},
            {"siblings", siblings}};
}

// The body and the parent are checked before a ticket is asked for, so a bad request takes no
// place in the line. Once stage() has made a folder, each return before commit() has to discard
// it. Some siblings may fail: if 14 of 16 grow, the answer is 200 with a generation of 14 and two
// entries under "failed"; if none grows it is 422.
void StudioServer::State::family(const httplib::Request& req, httplib::Response& res) {
    FamilyRequest r;
    Refusal refusal;
    if (!readFamilyRequest(req.body, r, refusal)) return refuse(res, refusal.status, refusal.why);
    StudioGeneration parentGeneration;
    SiblingEntry parentSibling;
    if (r.parent == FamilyRequest::Parent::kSibling && !sibling(r.sibling, parentGeneration, parentSibling, res))
        return;
    std::unique_ptr<GrowPool::Ticket> ticket = admit(res);
    if (!ticket) return;
    std::string why;
    const std::string staged = library.stage(why);
    if (staged.empty()) return refuse(res, 500, why);
    const std::string scratch = scratchFolder("studio");
    std::vector<std::string> source;
    std::string parentName;
    if (r.parent == FamilyRequest::Parent::kSpecies) {
        source = {"-t", std::to_string(r.species)};
        parentName = "species " + std::to_string(r.species);
    } else if (r.parent == FamilyRequest::Parent::kSibling) {
        source = {"-f", library.folder() + "/" + r.sibling + ".lsys"};
        parentName = r.sibling;
    } else {
        // The text goes into the staged folder and not into scratch because it is kept with the
        // generation: generationJson() links to it and plant() reads it back as the parent's text.
        if (!writeWhole(staged + "/typed.lsys", r.lsystem)) {
            StudioLibrary::discard(staged);
            StudioLibrary::discard(scratch);
            return refuse(res, 500, "cannot write the L-system into the studio's folder");
        }
        source = {"-f", staged + "/typed.lsys"};
        parentName = "typed";
    }
    std::vector<ChildRun> runs;
    // One process per sibling, told the family's size and which one to grow, so the pool can run
    // them side by side and one failure leaves the others whole.
    for (unsigned k = 1; k <= r.siblings; ++k) {
        std::vector<std::string> args = growArgs();
        args.insert(args.end(), {"--family", std::to_string(r.siblings), "--only", std::to_string(k)});
        if (r.seeded) args.insert(args.end(), {"--seed", std::to_string(r.seed)});
        args.insert(args.end(), source.begin(), source.end());
        // Compressed and without textures: the page loads sixteen at a time,
        // and sixteen copies of the textures would outweigh the plants
        // (--regrow gives the same bytes; the export writes what it asks).
        // The grid draws each sibling's first lower level (fam-KK_LOD1.glb:
        // a third to two thirds of the bytes, a fifth to a half of the
        // triangles), the one-plant view and exports the plant itself.
        args.insert(args.end(), {"-m", std::to_string(r.mutations), "--compress", "--no-textures", "--lod", "2",
                                 "--lod-files", "-o", staged + "/fam.glb"});
        runs.push_back({args, scratch});
    }
    const std::vector<ChildResult> results = pool->run(*ticket, runs);
    StudioLibrary::discard(scratch);
    // Tested before the results are judged, or processes ended by stop() would be reported as
    // siblings that could not grow.
    if (stopping) {
        StudioLibrary::discard(staged);
        return refuse(res, 503, "the studio is stopping");
    }
    // The parts of the siblings that grew make the generation's index.
    std::vector<FamilyIndex> parts;
    json failed = json::array();
    for (unsigned k = 1; k <= r.siblings; ++k) {
        // The results are taken in the order of the runs: sibling k, counted from 1, is at k - 1.
        const ChildResult& result = results[k - 1];
        const std::string part = staged + "/" + siblingBase("fam", k, r.siblings) + ".json";
        FamilyIndex index;
        std::string error;
        // A clean exit is not enough: the part must be readable and hold exactly the one sibling
        // asked for, or it is listed as failed.
        if (result.ok() && readFamilyIndex(part, index, error) && index.siblings.size() == 1) {
            parts.push_back(std::move(index));
        } else {
            // Why, in the grow's own first words (a limit it would pass).
            std::string reason = result.ok() ? error : result.why();
            // The first message that is not a "wrote ..." line is added, and the loop ends there.
            // After a time-out none is added and result.why() stands alone.
            for (const std::string& line : hostLines(result.err, library.folder()))
                if (!result.timedOut && line.compare(0, 6, "wrote ") != 0) {
                    reason += ": " + line;
                    break;
                }
            failed.push_back({{"sibling", k}, {"why", reason}});
        }
        // A part has served once it is read; the generation keeps one index, fam.json, written
        // during the commit.
        std::remove(part.c_str());
    }
    FamilyIndex merged;
    if (parts.empty() || !mergeFamilyIndexes(parts, merged, why)) {
        StudioLibrary::discard(staged);
        json body = {{"error", parts.empty() ? "no sibling could be grown" : why}, {"failed", failed}};
        return reply(res, 422, body);
    }
    // The index names each sibling's lower level beside its plant, where
    // the family's tools take the first .glb for the plant.
    for (SiblingEntry& s : merged.siblings) {
        const std::string level = siblingBase("fam", s.sibling, r.siblings) + kGridLevel;
        struct stat info;
        // Added when the file was really written and the index does not name it yet. siblingJson()
        // goes by this entry to offer the grid its smaller file.
        if (stat((staged + "/" + level).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            std::find(s.files.begin(), s.files.end(), level) == s.files.end()) {
            const auto glb = std::find_if(s.files.begin(), s.files.end(),
                                          [](const std::string& f) { return fs::path(f).extension() == ".glb"; });
            // Right after the first .glb, never before it: {fam-01.glb, fam-01.lsys} becomes
            // {fam-01.glb, fam-01_LOD1.glb, fam-01.lsys}. Without any .glb it goes to the end.
            s.files.insert(glb == s.files.end() ? s.files.end() : glb + 1, level);
        }
    }
    // Nothing but what the index names stays: a sibling ended half-way
    // leaves no file.
    std::vector<std::string> keep = {"typed.lsys"};
    for (const SiblingEntry& s : merged.siblings) keep.insert(keep.end(), s.files.begin(), s.files.end());
    std::error_code ec;
    // fam.json is not in the keep list because it does not exist yet; this sweep therefore has to
    // come before the commit that writes it.
    for (const auto& entry : fs::directory_iterator(staged, ec)) {
        const std::string name = entry.path().filename().string();
        if (std::find(keep.begin(), keep.end(), name) == keep.end()) fs::remove_all(entry.path(), ec);
    }
    const std::string prefix = library.folder() + "/";
    // The generation's name is handed to the callback, as the index needs it for the command it
    // records. The index is written into the staged folder, and a failed write is passed back as
    // false with a reason.
    const std::string name = library.commit(
        staged,
        [&](const std::string& generation, std::string& error) {
            merged.head.parent = parentName;
            // The command as the folder's own: files named from it.
            for (std::string& word : merged.head.command) {
                // The staged path is replaced first, because its folder's name means nothing once
                // the generation is committed. Then paths in the studio's folder lose their start:
                // /data/studio/g002/fam-01.lsys becomes g002/fam-01.lsys.
                if (word == staged + "/typed.lsys") word = generation + "/typed.lsys";
                if (word.compare(0, prefix.size(), prefix) == 0) word = word.substr(prefix.size());
            }
            std::ofstream out(staged + "/fam.json", std::ios::binary | std::ios::trunc);
            out << familyIndexText(merged);
            out.close();
            if (!out) error = "cannot write the family's index";
            return static_cast<bool>(out);
        },
        why);
    if (name.empty()) return refuse(res, 500, why);
    // The committed generation is looked up in the library by name, so the page gets it in the
    // same form as from /api/lineage.
    StudioGeneration made;
    for (const StudioGeneration& g : library.generations())
        if (g.name == name) made = g;
    json body = generationJson(made);
    body["failed"] = failed;
    reply(res, 200, body);
}

// Grows a text as typed, into a new file under edits/. A text that does not grow is still answered
// with 200: "ok" is false, "why" gives the reason, and the warnings come either way. Error
// statuses are left for bodies that were refused, a full line and a scratch file that could not be
// written.
void StudioServer::State::grow(const httplib::Request& req, httplib::Response& res) {
    GrowRequest r;
    Refusal refusal;
    if (!readGrowRequest(req.body, r, refusal)) return refuse(res, refusal.status, refusal.why);
    std::unique_ptr<GrowPool::Ticket> ticket = admit(res);
    if (!ticket) return;
    const std::string scratch = scratchFolder("studio");
    if (scratch.empty() || !writeWhole(scratch + "/edit.lsys", r.lsystem)) {
        StudioLibrary::discard(scratch);
        return refuse(res, 500, "cannot write the L-system to grow");
    }
    // Relative to the folder, so the same string serves for the path given to -o and for url().
    const std::string file = library.freshName("edits", "edit-", ".glb");
    std::vector<std::string> args = growArgs();
    args.insert(args.end(), {"-f", scratch + "/edit.lsys", "-o", library.folder() + "/" + file});
    const ChildResult result = pool->run(*ticket, {{args, scratch}}).front();
    StudioLibrary::discard(scratch);
    json warnings = json::array();
    for (const ReaderWarning& w : readerWarnings(result.err, r.lsystem)) {
        json entry = {{"text", w.text}};
        if (w.line) entry["line"] = w.line;
        warnings.push_back(entry);
    }
    json body = {{"ok", result.ok()}, {"warnings", warnings}, {"messages", hostLines(result.err, library.folder())}};
    if (result.ok())
        body["glb"] = url(file);
    else
        body["why"] = result.why();
    // The edits before the last ones go.
    std::vector<std::string> edits;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(library.folder() + "/edits", ec))
        edits.push_back(entry.path().string());
    std::sort(edits.begin(), edits.end(), earlierEdit);
    // With 26 files sorted from the oldest, i = 0 and 1 satisfy i + 24 < 26 and are removed.
    // Adding on the left avoids size() - 24, which would wrap round for fewer than 24 files.
    for (std::size_t i = 0; i + kEditsKept < edits.size(); ++i) fs::remove(edits[i], ec);
    reply(res, 200, body);
}

// Gathers what the page shows of one sibling. The texts are read at each request, but the estimate
// costs a process, so it is cached, and a ticket is asked for only when the cache has none.
void StudioServer::State::plant(const httplib::Request& req, httplib::Response& res) {
    const std::string id = req.get_param_value("id");
    StudioGeneration g;
    SiblingEntry s;
    if (!sibling(id, g, s, res)) return;
    json body = siblingJson(g, s);
    body["generation"] = generationJson(g)["parent"];
    // The object starts as a copy of the parent's description, and this replaces its "name" with
    // the generation's own. Kind, id, species or lsys still describe the parent.
    body["generation"]["name"] = g.name;
    const std::string lsys = library.folder() + "/" + id + ".lsys";
    body["lsystem"] = withoutHeader(readInside(lsys));
    std::string parentText;
    if (g.parentKind == "sibling")
        parentText = readInside(library.folder() + "/" + g.parentId + ".lsys");
    else if (g.parentKind == "typed")
        parentText = readInside(library.folder() + "/" + g.name + "/typed.lsys");
    else if (g.parentKind == "species") {
        char name[32];
        std::snprintf(name, sizeof name, "/species/species-%02u.lsys", g.species);
        parentText = readInside(library.folder() + name);
    }
    // For a parent of another kind, or one whose file is gone, this is an empty text and not an
    // error.
    body["parentLsystem"] = withoutHeader(parentText);
    {
        // The block ends the lock before admit(), which may wait. Two requests for the same new
        // sibling can therefore both run the estimate; the second result simply replaces the
        // first.
        std::lock_guard<std::mutex> lock(cacheMutex);
        auto found = estimates.find(id);
        if (found != estimates.end()) {
            body["estimate"] = found->second;
            return reply(res, 200, body);
        }
    }
    std::unique_ptr<GrowPool::Ticket> ticket = admit(res);
    if (!ticket) return;
    const std::string scratch = scratchFolder("studio");
    std::vector<std::string> args = growArgs();
    // With -m 0 the kept text is taken as it stands, without further mutation, so the figures are
    // for this very plant. view() and exportFiles() pass it for the same reason.
    args.insert(args.end(), {"--estimate", "-f", lsys, "-m", "0"});
    const ChildResult result = pool->run(*ticket, {{args, scratch}}).front();
    StudioLibrary::discard(scratch);
    json estimate = json::array();
    for (const std::string& line : hostLines(result.err, library.folder()))
        if (line.compare(0, 10, "estimate: ") == 0) estimate.push_back(line.substr(10));
    // A failed estimate is not stored, so the next request tries again; this one still answers
    // with the lines that came.
    if (result.ok()) {
        std::lock_guard<std::mutex> lock(cacheMutex);
        estimates[id] = estimate;
    }
    body["estimate"] = estimate;
    reply(res, 200, body);
}

// Grows a levels or growth view the first time it is asked for and keeps it, named after id and
// kind: views/g002-fam-01-lod.glb. Once the file is there the answer needs neither a ticket nor a
// process.
void StudioServer::State::view(const httplib::Request& req, httplib::Response& res) {
    ViewRequest r;
    Refusal refusal;
    if (!readViewRequest(req.body, r, refusal)) return refuse(res, refusal.status, refusal.why);
    StudioGeneration g;
    SiblingEntry s;
    if (!sibling(r.id, g, s, res)) return;
    const std::string flat = flatId(r.id);
    const std::string file = "views/" + flat + "-" + r.kind + ".glb";
    const std::string path = library.folder() + "/" + file;
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        std::unique_ptr<GrowPool::Ticket> ticket = admit(res);
        if (!ticket) return;
        mkdir((library.folder() + "/views").c_str(), 0755);
        const std::string scratch = scratchFolder("studio");
        std::vector<std::string> args = growArgs();
        args.insert(args.end(), {"-f", library.folder() + "/" + r.id + ".lsys", "-m", "0"});
        // readViewRequest() admits two kinds, so whatever is not "lod" is "growth" here; a third
        // kind needs a branch of its own.
        if (r.kind == "lod")
            args.insert(args.end(), {"--lod", "4"});
        else
            args.insert(args.end(), {"--grow-frames", "24"});
        args.insert(args.end(), {"-o", path});
        const ChildResult result = pool->run(*ticket, {{args, scratch}}).front();
        StudioLibrary::discard(scratch);
        if (!result.ok()) {
            json body = {{"error", "the view could not be grown: " + result.why()},
                         {"messages", hostLines(result.err, library.folder())}};
            return reply(res, 422, body);
        }
    }
    reply(res, 200, {{"id", r.id}, {"kind", r.kind}, {"glb", url(file)}});
}

// Turns the request into one command line that writes all the formats in a single run, under a
// fresh base name. The files to report come from the command line's own plan and are checked on
// the disk afterwards, so a failed run still lists what it managed to write.
void StudioServer::State::exportFiles(const httplib::Request& req, httplib::Response& res) {
    ExportRequest r;
    Refusal refusal;
    if (!readExportRequest(req.body, r, refusal)) return refuse(res, refusal.status, refusal.why);
    StudioGeneration g;
    SiblingEntry s;
    if (!sibling(r.id, g, s, res)) return;
    const std::string flat = flatId(r.id);
    const std::string base = library.freshName("exports", flat + "-", "");
    std::vector<std::string> args = growArgs();
    args.insert(args.end(), {"-f", library.folder() + "/" + r.id + ".lsys", "-m", "0"});
    // Options are passed on only where they differ from ExportRequest's defaults: lod 1, scale 1,
    // and 0 for a height, wind loop or strength that was not asked for. A changed default there
    // has to be matched here.
    if (r.lod > 1) args.insert(args.end(), {"--lod", std::to_string(r.lod)});
    if (r.compress) args.push_back("--compress");
    if (r.height > 0) args.insert(args.end(), {"--height", argument(r.height)});
    if (r.scale != 1) args.insert(args.end(), {"--scale", argument(r.scale)});
    if (r.keepNodes) args.push_back("--keep-nodes");
    if (r.sharedCaps) args.push_back("--shared-caps");
    if (r.flatCaps) args.push_back("--flat-caps");
    // The frame rate goes along only with growth frames; without them r.fps is ignored.
    if (r.growFrames)
        args.insert(args.end(), {"--grow-frames", std::to_string(r.growFrames), "--fps", argument(r.fps)});
    if (r.quantize) args.push_back("--quantize");
    if (r.lodFiles) args.push_back("--lod-files");
    if (r.lodEveryTube) args.push_back("--lod-every-tube");
    if (r.impostor) args.push_back("--impostor");
    if (r.windColors) args.push_back("--wind-colors");
    if (r.noTextures) args.push_back("--no-textures");
    if (r.noTangents) args.push_back("--no-tangents");
    if (r.windLoop > 0) args.insert(args.end(), {"--wind-loop", argument(r.windLoop)});
    if (r.windStrength > 0) args.insert(args.end(), {"--wind-strength", argument(r.windStrength)});
    for (const std::string& format : r.formats) {
        const std::string file = library.folder() + "/" + base + "." + format;
        // Pictures are made by --preview with a square size, models by -o. For glb and png the one
        // run gets "-o base.glb" and "--preview base.png".
        if (format == "png" || format == "gif")
            args.insert(args.end(),
                        {"--preview", file, "--size", std::to_string(r.size) + "x" + std::to_string(r.size)});
        else
            args.insert(args.end(), {"-o", file});
    }
    // What the run writes beside its outputs (a .gltf's .bin, an .obj's
    // .mtl and textures, the files of --lod-files) is the command line's
    // own plan of its files; options it refuses are its to refuse, below.
    std::vector<std::string> written;
    {
        // These pointers borrow the strings in args, which must not change while the plan is made.
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        Options planned;
        std::string ignored;
        // Files are kept only when they lie under exports/, and are cut to the form url() takes:
        // /data/studio/exports/a.bin becomes exports/a.bin. If the options do not parse, the list
        // stays empty and the run itself reports the reason.
        const std::string inside = library.folder() + "/exports/";
        if (parseOptions(static_cast<int>(argv.size()), argv.data(), planned, ignored))
            for (const PlannedFile& f : plannedFiles(planned))
                if (f.path.rfind(inside, 0) == 0) written.push_back(f.path.substr(library.folder().size() + 1));
    }
    std::unique_ptr<GrowPool::Ticket> ticket = admit(res);
    if (!ticket) return;
    const std::string scratch = scratchFolder("studio");
    const ChildResult result = pool->run(*ticket, {{args, scratch}}).front();
    StudioLibrary::discard(scratch);
    json files = json::array();
    for (const std::string& file : written) {
        struct stat info;
        // A planned file that was not written is left out rather than offered as a dead link.
        if (stat((library.folder() + "/" + file).c_str(), &info) == 0)
            files.push_back({{"name", fs::path(file).filename().string()},
                             {"url", url(file)},
                             {"bytes", static_cast<unsigned long long>(info.st_size)}});
    }
    json body = {{"id", r.id}, {"files", files}, {"messages", hostLines(result.err, library.folder())}};
    if (!result.ok()) {
        body["error"] = "the export did not complete: " + result.why();
        // The CLI refused the options (exit 2): the request's fault.
        return reply(res, result.started && result.exitCode == 2 ? 400 : 422, body);
    }
    reply(res, 200, body);
}

// Serves a file of the folder in three steps whose order matters: the name is judged as text, then
// resolved through its links and compared with the folder, and only then opened. The resolved path
// is used from there on.
void StudioServer::State::serveFile(const httplib::Request& req, httplib::Response& res) {
    const std::string relative = req.path.substr(std::strlen("/files/"));
    if (!plainRelative(relative)) return refuse(res, 403, "no such file in the studio's folder");
    const std::string path = library.folder() + "/" + relative;
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return refuse(res, 404, "no such file in the studio's folder");
    const std::string resolved = real;
    free(real);
    // A link that leads out of the folder leads nowhere.
    if (resolved.compare(0, library.folder().size() + 1, library.folder() + "/") != 0)
        return refuse(res, 403, "no such file in the studio's folder");
    // O_NOFOLLOW refuses a last component that has become a link since it was resolved. fstat() on
    // the open descriptor then gives type and size of the very file that will be read, not of
    // whatever has the name by then.
    const int fd = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0) ::close(fd);
        return refuse(res, 404, "no such file in the studio's folder");
    }
    // The content provider runs after this handler has returned, and copies of it may be made, so
    // the descriptor is shared and is closed when the last copy goes.
    auto file = std::shared_ptr<int>(new int(fd), [](int* f) {
        ::close(*f);
        delete f;
    });
    if (req.has_param("download"))
        res.set_header("Content-Disposition",
                       "attachment; filename=\"" + fs::path(resolved).filename().string() + "\"");
    // The size is promised to the client here. httplib calls the provider again with a new offset
    // until that many bytes are sent, and a call hands over at most 64 KiB. pread() takes the
    // offset itself, so no position has to be kept between calls.
    res.set_content_provider(static_cast<std::size_t>(info.st_size), contentType(resolved),
                             [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 char buffer[1 << 16];
                                 const ssize_t n =
                                     pread(*file, buffer, std::min(length, sizeof buffer), static_cast<off_t>(offset));
                                 // Nothing read means the file has become shorter or cannot be
                                 // read; the promised length cannot be met, so the transfer is
                                 // broken off.
                                 if (n <= 0) return false;
                                 return sink.write(buffer, static_cast<std::size_t>(n));
                             });
}

// Serves three.js modules from its own folder, held in memory after the first read. The path must
// start with one of two folders, be plain and end in .js.
void StudioServer::State::serveThree(const httplib::Request& req, httplib::Response& res) {
    const std::string relative = req.path.substr(std::strlen("/three/"));
    const bool known = (relative.compare(0, 6, "build/") == 0 || relative.compare(0, 13, "examples/jsm/") == 0) &&
                       plainRelative(relative) && fs::path(relative).extension() == ".js";
    if (!known || three.empty()) return refuse(res, 404, "no such part of three.js");
    // Held while the file is read, so two requests for one module read it once, and until its text
    // has been copied into the answer.
    std::lock_guard<std::mutex> lock(cacheMutex);
    auto found = threeFiles.find(relative);
    if (found == threeFiles.end()) {
        std::ifstream in(three + "/" + relative, std::ios::binary);
        if (!in) return refuse(res, 404, "no such part of three.js");
        std::ostringstream text;
        text << in.rdbuf();
        std::string js = text.str();
        // The add-ons import three by its bare name; the page has no import
        // map (its policy runs no inline script), so the name becomes the
        // module's path.
        for (const char* bare : {"from 'three'", "from \"three\""}) {
            // "import { Vector3 } from 'three';" comes to end in "from
            // '/three/build/three.module.min.js';". The closing quote is part of the search, so
            // "from 'three/addons/x.js'" is left alone. Moving past the inserted path keeps the
            // search from reading it again.
            for (std::size_t at = 0; (at = js.find(bare, at)) != std::string::npos;) {
                const std::string path = "from '/three/build/three.module.min.js'";
                js.replace(at, std::strlen(bare), path);
                at += path.size();
            }
        }
        found = threeFiles.emplace(relative, std::move(js)).first;
    }
    res.set_header("Cache-Control", "max-age=3600");
    res.set_content(found->second, "text/javascript; charset=utf-8");
}

void StudioServer::State::routes() {
    // Runs before any route, so the page, its assets and the files need the right host and the
    // token just as the interface does. Handled ends the request with the answer already set;
    // Unhandled lets the routes go on.
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        res.set_header("X-Content-Type-Options", "nosniff");
        // The page's first address carries the token in its query, and this keeps it out of the
        // Referer header of later requests.
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("Cache-Control", "no-store");
        if (!allowedHost(req.get_header_value("Host"))) {
            refuse(res, 403, "this server answers only to its own loopback name");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!authorised(req)) {
            refuse(res, 403, "a request carries the studio's token");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // The name is looked up in the built-in table and never becomes a path, so an unknown one is
    // simply a 404. The routes below capture this function by value because they outlive routes().
    auto asset = [this](const std::string& name, httplib::Response& res) {
        for (std::size_t i = 0; i < kStudioAssetCount; ++i)
            if (name == kStudioAssets[i].name) {
                res.set_content(reinterpret_cast<const char*>(kStudioAssets[i].bytes), kStudioAssets[i].size,
                                contentType(name));
                if (name == "index.html") {
                    // Scripts come from this server alone, with no inline ones, which is why
                    // serveThree() rewrites imports. 'wasm-unsafe-eval' lets the page compile
                    // WebAssembly without allowing eval of text, and the data: and blob: sources
                    // cover images and data made in the page.
                    res.set_header("Content-Security-Policy",
                                   "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; "
                                   "img-src 'self' data: "
                                   "blob:; connect-src 'self' data: blob:; object-src 'none'; base-uri 'none'; "
                                   "frame-ancestors 'none'");
                    // Sent only to a request that already proved the token, usually by ?token=, so
                    // later ones need not carry it in their address. HttpOnly hides it from
                    // scripts, and SameSite=Strict keeps it off requests that other sites start.
                    res.set_header("Set-Cookie", cookie + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
                }
                return;
            }
        refuse(res, 404, "no such page");
    };
    http.Get("/", [asset](const httplib::Request&, httplib::Response& res) { asset("index.html", res); });
    http.Get(R"(/page/([A-Za-z0-9_.-]+))", [asset](const httplib::Request& req, httplib::Response& res) {
        // The page is given out under "/" alone.
        if (req.matches[1] == "index.html") return refuse(res, 404, "no such page");
        asset(req.matches[1], res);
    });
    http.Get(R"(/three/.*)", [this](const httplib::Request& req, httplib::Response& res) { serveThree(req, res); });
    http.Get(R"(/files/.*)", [this](const httplib::Request& req, httplib::Response& res) { serveFile(req, res); });
    http.Get("/api/species", [this](const httplib::Request&, httplib::Response& res) {
        bool made;
        {
            // The lock is dropped again before ensureSpecies(), which takes the same mutex and
            // would otherwise wait on itself. Once the species are made, this route needs no
            // ticket.
            std::lock_guard<std::mutex> lock(speciesMutex);
            made = speciesMade;
        }
        if (!made) {
            // Their pictures and L-systems, grown once into the folder.
            std::unique_ptr<GrowPool::Ticket> ticket = admit(res);
            if (!ticket) return;
            ensureSpecies(*ticket);
        }
        json list = json::array();
        for (unsigned k = 0; k < 16; ++k) {
            char name[32];
            std::snprintf(name, sizeof name, "species/species-%02u", k);
            json entry = {{"species", k}, {"name", kSpeciesNames[k]}};
            struct stat info;
            // A species whose grow left no file is still listed, without the key, so the page must
            // expect either to be absent.
            if (stat((library.folder() + "/" + name + ".png").c_str(), &info) == 0)
                entry["thumbnail"] = url(std::string(name) + ".png");
            if (stat((library.folder() + "/" + name + ".lsys").c_str(), &info) == 0)
                entry["lsys"] = url(std::string(name) + ".lsys");
            list.push_back(entry);
        }
        reply(res, 200, {{"species", list}});
    });
    http.Get("/api/lineage", [this](const httplib::Request&, httplib::Response& res) {
        library.rescan();
        json generations = json::array();
        for (const StudioGeneration& g : library.generations()) generations.push_back(generationJson(g));
        reply(res, 200, {{"generations", generations}});
    });
    http.Get("/api/plant", [this](const httplib::Request& req, httplib::Response& res) { plant(req, res); });
    http.Get("/api/files", [this](const httplib::Request&, httplib::Response& res) {
        // The plant files in the folder the page can start from: kept
        // L-systems and glTF files, the studio's own and the CLI's.
        json list = json::array();
        std::error_code ec;
        // Links to folders are not entered, and increment(ec) reports an unreadable folder through
        // ec where ++ would throw. The walk ends at 2000 names in whatever order the disk gives
        // them; the sort afterwards orders just those.
        for (auto it = fs::recursive_directory_iterator(library.folder(), fs::directory_options::none, ec);
             it != fs::recursive_directory_iterator() && list.size() < 2000; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!name.empty() && name[0] == '.') {
                // A hidden folder is not descended into; plainRelative() would refuse the names in
                // it anyway.
                if (it->is_directory(ec)) it.disable_recursion_pending();
                continue;
            }
            const std::string ext = it->path().extension().string();
            if (it->is_regular_file(ec) && (ext == ".lsys" || ext == ".glb" || ext == ".gltf") &&
                !lowerLevel(it->path()))
                list.push_back(it->path().lexically_relative(library.folder()).string());
        }
        std::sort(list.begin(), list.end());
        reply(res, 200, {{"files", list}});
    });
    http.Get("/api/text", [this](const httplib::Request& req, httplib::Response& res) {
        // The L-system text of a file in the folder: a kept L-system as it
        // is, a glTF file's from its provenance (what it grew from).
        const std::string relative = req.get_param_value("file");
        if (!plainRelative(relative)) return refuse(res, 403, "no such file in the studio's folder");
        std::string path = library.folder() + "/" + relative;
        char* real = realpath(path.c_str(), nullptr);
        if (!real) return refuse(res, 404, "no such file in the studio's folder");
        path = real;
        free(real);
        if (path.compare(0, library.folder().size() + 1, library.folder() + "/") != 0)
            return refuse(res, 403, "no such file in the studio's folder");
        // Taken from the resolved path, so a link is judged by the file it leads to and not by its
        // own name.
        const std::string ext = fs::path(path).extension().string();
        // A kept L-system with its lineage header: grown or bred, it goes on
        // from that lineage.
        if (ext == ".lsys") return reply(res, 200, {{"lsystem", readText(path)}});
        if (ext != ".glb" && ext != ".gltf") return refuse(res, 400, "a plant file is .lsys, .glb or .gltf");
        // A plant file is grown again from its provenance, keeping the
        // L-system it grew as mutated.
        std::unique_ptr<GrowPool::Ticket> ticket = admit(res);
        if (!ticket) return;
        const std::string scratch = scratchFolder("studio");
        std::vector<std::string> args = growArgs();
        args.insert(args.end(),
                    {"--regrow", path, "--save-lsystem", scratch + "/kept.lsys", "-o", scratch + "/again.glb"});
        const ChildResult result = pool->run(*ticket, {{args, scratch}}).front();
        // Read before the scratch folder is discarded on the next line. The regrown .glb there is
        // not used; the kept text is what is wanted.
        const std::string text = readText(scratch + "/kept.lsys");
        StudioLibrary::discard(scratch);
        // An empty text counts as a failure even after a clean exit, since the page would have
        // nothing to start from.
        if (!result.ok() || text.empty()) {
            json body = {{"error", "the plant file could not be grown again: " + result.why()},
                         {"messages", hostLines(result.err, library.folder())}};
            return reply(res, 422, body);
        }
        reply(res, 200, {{"lsystem", text}});
    });
    http.Post("/api/family", [this](const httplib::Request& req, httplib::Response& res) { family(req, res); });
    http.Post("/api/grow", [this](const httplib::Request& req, httplib::Response& res) { grow(req, res); });
    http.Post("/api/view", [this](const httplib::Request& req, httplib::Response& res) { view(req, res); });
    http.Post("/api/export", [this](const httplib::Request& req, httplib::Response& res) { exportFiles(req, res); });
    http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // httplib also calls this for error statuses the handlers set themselves; those have a
        // body already and must keep it. An empty one comes from the library: 413 for a body over
        // the limit, 404 where no route matched.
        if (res.body.empty()) {
            const int status = res.status;
            refuse(res, status, status == 413 ? "the body is too large" : "no such request");
        }
    });
    http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        refuse(res, 500, "the studio could not answer this request");
    });
}

StudioServer::StudioServer(const StudioSettings& settings) : state_(new State(settings)) {}

// The delete has to stand here, where State is a complete type; elsewhere it is just declared.
StudioServer::~StudioServer() { delete state_; }

// Blocks until stop() and returns the exit code: kExitUsage when the folder cannot be opened or
// the address cannot be bound, kExitSuccess after a stop. A missing three.js is reported but does
// not prevent the start.
int StudioServer::serve() {
    State& s = *state_;
    std::string why;
    if (!s.library.open(s.settings.folder, why)) {
        hostMessage(why);
        return kExitUsage;
    }
    std::string threeWhy;
    s.three = threeDirectory(threeWhy);
    if (s.three.empty()) hostMessage("studio: the page cannot draw without three.js: " + threeWhy);
    // hardware_concurrency() may return 0 when it does not know, and a pool needs at least one
    // slot.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned slots = s.settings.slots ? s.settings.slots : cores;
    s.pool = std::make_unique<GrowPool>(slots, s.settings.line, s.settings.growSeconds);
    s.token = randomToken();
    // Every request that waits holds a thread of its own, and a few more
    // answer the rest.
    const std::size_t threads = s.settings.line + slots + 16;
    // With 32 places in the line and 8 slots this makes 56 threads: 40 can be held by grows and 16
    // remain for files and pages. httplib takes ownership of the pool returned here.
    s.http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // Its port its own: cpp-httplib's default shares it (SO_REUSEPORT) with
    // any process that asks, which would take a share of the connections.
    s.http.set_socket_options([](socket_t sock) {
        // Lets a restarted studio bind its port again while old connections are still in
        // TIME_WAIT.
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Answers go out as they are written: a small file's answer would
    // otherwise wait for the page's delayed acknowledgement (some 40 ms,
    // several times over for a family's sixteen files on six connections).
    s.http.set_tcp_nodelay(true);
    // httplib turns a larger body away with 413 before a handler runs. The limit of 4 MiB leaves
    // room for a 1 MiB L-system that has grown by its JSON escapes.
    s.http.set_payload_max_length(RequestBounds::kBody);
    // An idle kept connection occupies one of the threads, so it is let go after two seconds.
    s.http.set_keep_alive_timeout(2);
    s.http.set_read_timeout(10);
    s.routes();
    if (s.settings.port) {
        if (!s.http.bind_to_port(s.settings.listen, static_cast<int>(s.settings.port))) {
            hostMessage("studio: cannot listen on " + s.settings.listen + " port " + std::to_string(s.settings.port));
            return kExitUsage;
        }
        s.port = static_cast<int>(s.settings.port);
    } else {
        // Port 0 in the settings asks the system for a free one. The number it gave must be stored
        // before the first answer, because allowedHost() compares against it.
        s.port = s.http.bind_to_any_port(s.settings.listen);
        if (s.port <= 0) {
            hostMessage("studio: cannot listen on " + s.settings.listen);
            return kExitUsage;
        }
    }
    s.http.widenBacklog();
    // Browsers share cookies between the ports of a host, so the port in the name keeps two
    // studios on one machine from overwriting each other's token.
    s.cookie = "verdix_token_" + std::to_string(s.port);
    // An IPv6 address needs brackets in a URL, or its colons would run into the port: "::1" is
    // shown as "[::1]".
    const std::string shown =
        s.settings.listen.find(':') != std::string::npos ? "[" + s.settings.listen + "]" : s.settings.listen;
    hostMessage("studio at http://" + shown + ":" + std::to_string(s.port) + "/?token=" + s.token);
    // A stop() that came during the start has already set the flag, and listening is then not
    // begun at all.
    if (!s.stopping) s.http.listen_after_bind();
    // Stopped: what was growing has been ended and its folders discarded.
    return kExitSuccess;
}

// The flag goes first, so that admit() and family() answer that the studio is stopping once the
// pool gives up its work. The pool comes before the server, so handlers waiting for a grow can
// return and listen_after_bind() can finish.
void StudioServer::stop() {
    state_->stopping = true;
    if (state_->pool) state_->pool->stop();
    state_->http.stop();
}

}  // namespace verdixcli
