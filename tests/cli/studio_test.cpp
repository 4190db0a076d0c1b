// The studio's server as a page or a script meets it: a verdix --studio
// process on a scratch folder, spoken to over plain sockets (so that every
// header and byte of a request is the test's own), and the folder looked
// at afterwards.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "breeding/FamilyIndex.h"
#include "support/Process.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// A status of 0 means that no usable answer came: the connection was refused, or the bytes did not
// begin with "HTTP/1.1 " or broke off before the blank line that ends the headers. No test expects
// 0, so a lost answer fails its status check.
struct Reply {
    int status = 0;
    std::string headers;
    std::string body;
    // Parses without exceptions: a body that is not JSON becomes a discarded value instead of a
    // throw out of the parser.
    json data() const { return json::parse(body, nullptr, false); }
};

// A verdix --studio process, stopped with SIGTERM when the test ends.
class Studio {
public:
    // Returns once the child has printed its address, or after about four seconds without it. It
    // reports no failure itself: port() then stays 0, which is why the tests assert that it is
    // above 0 and print err() before they send anything.
    Studio(const std::string& folder, const std::vector<std::string>& extra = {},
           const std::vector<std::pair<std::string, std::string>>& env = {}) {
        static int started = 0;
        // The count runs over the whole test process, so a second studio on the same folder gets a
        // file of its own and does not read the first one's port and token. The file lies beside
        // the folder ("/s.stderr-1"), not in it, so tests that list the folder do not see it.
        errPath_ = folder + ".stderr-" + std::to_string(++started);
        pid_ = fork();
        if (pid_ == 0) {
            // Set in the child, after the fork, so the test process and the studios it starts
            // later keep their own environment.
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            // Standard error goes to the file the parent polls below. A child that cannot get as
            // far as the program leaves with _exit, which skips the exit handlers and buffered
            // output it copied from the test process.
            if (!freopen(errPath_.c_str(), "w", stderr) || !freopen("/dev/null", "w", stdout)) _exit(127);
            const std::string program = binaryDir() + "/verdix";
            std::vector<std::string> args = {program, "--studio", folder};
            args.insert(args.end(), extra.begin(), extra.end());
            // The pointers lead into the strings of args, so args must be complete before this
            // loop and stay untouched until execv. The list has to end with a null pointer.
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        // The one line that says where it listens.
        const std::regex line(R"(verdix: studio at http://127\.0\.0\.1:([0-9]+)/\?token=([0-9a-f]{32})\n)");
        // 400 tries with 10 ms between them make about four seconds. The pattern takes in the
        // newline and the full 32 digits of the token, so a line read while half written does not
        // match and is tried again. port_ at 0 doubles as "not found yet".
        for (int i = 0; i < 400 && port_ == 0; ++i) {
            std::smatch m;
            const std::string err = readFile(errPath_);
            if (std::regex_search(err, m, line)) {
                port_ = std::stoi(m[1]);
                token_ = m[2];
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
    ~Studio() {
        // pid_ is -1 once stop() has run, or when the fork failed. The check keeps a test that
        // stopped its studio itself from signalling twice, and keeps kill() from being given -1,
        // which means every process the caller may signal.
        if (pid_ > 0) stop();
    }
    // SIGTERM, then its exit code.
    int stop() {
        // A process that ends by a signal gives 128 plus its number, as shells do, so plain death
        // by SIGTERM would be 143. A test that expects 0 therefore shows that the server caught
        // the signal and left by its own exit. The wait has no time limit.
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    int port() const { return port_; }
    const std::string& token() const { return token_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string err() const { return readFile(errPath_); }

    // A request as given, whole, its answer read to the end.
    Reply raw(const std::string& request) const {
        Reply reply;
        // Closed on exec, so a process started meanwhile from another thread does not hold a copy
        // of this connection open.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return reply;
        }
        // A recv that waits 120 seconds for data fails and ends the read loop, so a server that
        // hangs shows as a failed check rather than a test that does not finish.
        timeval timeout{120, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::size_t sent = 0;
        while (sent < request.size()) {
            // send may take only part of a large request, hence the loop. MSG_NOSIGNAL turns a
            // connection the server has already closed into an error return, where SIGPIPE would
            // end the whole test process. After such a break the answer is still read, since a
            // server may refuse a large body before it has all of it.
            const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        std::string answer;
        char buffer[65536];
        // The answer is read until the server closes its side and not by Content-Length, so a
        // request has to carry "Connection: close" or the loop sits until the timeout.
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
        close(fd);
        const std::size_t end = answer.find("\r\n\r\n");
        if (answer.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return reply;
        // "HTTP/1.1 " is nine characters, so "HTTP/1.1 200 OK" gives 200. The headers kept include
        // this status line but not the blank line, and the body starts four characters after the
        // last header.
        reply.status = std::stoi(answer.substr(9, 3));
        reply.headers = answer.substr(0, end);
        reply.body = answer.substr(end + 4);
        return reply;
    }
    // GET or POST with the token in its header and the right Host.
    Reply get(const std::string& target, const std::string& auth = "") const {
        return raw("GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + header(auth) +
                   "Connection: close\r\n\r\n");
    }
    Reply post(const std::string& target, const std::string& body) const {
        // The length is counted from the body in bytes, so empty, broken and oversized bodies are
        // all announced truthfully and reach the server's own checks.
        return raw("POST " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + header("") +
                   "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\nConnection: close\r\n\r\n" + body);
    }

private:
    // Gives the token header, or the caller's own line in its place, which must bring its closing
    // "\r\n". An empty string means the token, so a test that wants no token has to pass some
    // harmless header such as "X-Nothing: 1\r\n".
    std::string header(const std::string& auth) const {
        return auth.empty() ? "X-Verdix-Token: " + token_ + "\r\n" : auth;
    }
    pid_t pid_ = -1;
    int port_ = 0;
    std::string token_;
    std::string errPath_;
};

// The generation folders and what else is in the studio's folder.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // A directory iterator promises no order, so the names are sorted to make results repeatable.
    // Names that begin with a dot are listed too, which lets an "is empty" check catch hidden
    // leftovers.
    std::sort(names.begin(), names.end());
    return names;
}

// Every file of every generation its index names, there and whole; nothing
// else in a generation but the index and a typed L-system; nothing hidden.
void expectWholeGenerations(const std::string& folder) {
    // This looks at every depth, so a hidden working folder left behind, or a hidden file inside a
    // generation, fails here.
    for (const auto& e : fs::recursive_directory_iterator(folder))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    for (const std::string& name : entries(folder)) {
        // Generations are told by their first letter, so folders such as views and exports are
        // passed over.
        if (name[0] != 'g') continue;
        verdixcli::FamilyIndex index;
        std::string error;
        // A failed ASSERT in a helper leaves the helper and not the test that called it: the test
        // is marked as failed but goes on.
        ASSERT_TRUE(verdixcli::readFamilyIndex(folder + "/" + name + "/fam.json", index, error)) << error;
        // Starts with the two names a generation may hold without a sibling naming them. The loop
        // below adds each file the index lists and checks that it exists; the last loop goes the
        // other way, from the folder to this set, so both missing and stray files are found.
        std::set<std::string> named = {"fam.json", "typed.lsys"};
        for (const auto& s : index.siblings)
            for (const std::string& f : s.files) {
                named.insert(f);
                ASSERT_TRUE(fs::is_regular_file(folder + "/" + name + "/" + f)) << name << "/" << f;
                if (f.size() > 4 && f.compare(f.size() - 4, 4, ".glb") == 0) {
                    // A binary glTF file begins with the four bytes "glTF", so an empty file or
                    // one that holds something else fails here.
                    EXPECT_EQ(readFile(folder + "/" + name + "/" + f).compare(0, 4, "glTF"), 0);
                }
            }
        for (const std::string& f : entries(folder + "/" + name)) EXPECT_TRUE(named.count(f)) << name << "/" << f;
    }
}

// The triangles a .glb's meshes hold, by its JSON (its buffers may be
// compressed).
std::size_t trianglesOf(const std::string& path) {
    // A file that is too short for the header, or does not begin as a .glb, counts as 0 triangles
    // and so fails the comparison in the test.
    const std::string bytes = readFile(path);
    if (bytes.size() < 20 || bytes.compare(0, 4, "glTF") != 0) return 0;
    uint32_t length = 0;
    // A .glb has a 12-byte header, then its first chunk: four bytes of length at 12, four of type
    // at 16, and the JSON itself from byte 20. memcpy reads the length without needing the bytes
    // to be aligned.
    std::memcpy(&length, bytes.data() + 12, 4);
    const json gltf = json::parse(bytes.substr(20, length));
    // Each primitive names an accessor for its indices, and the accessor keeps its count in the
    // JSON whatever is done to the buffer. Three indices make a triangle, so a sum of 2496 gives
    // 832.
    std::size_t indices = 0;
    for (const json& mesh : gltf["meshes"])
        for (const json& primitive : mesh["primitives"])
            indices += gltf["accessors"][primitive["indices"].get<std::size_t>()]["count"].get<std::size_t>();
    return indices / 3;
}

// The seed is a string because a JSON number read as a double cannot hold every 64-bit value
// exactly. Species, siblings and seed must match the "-t 2 --family 16 --seed 5" run that the
// family test compares with, and its triangle counts hold for this family.
const char kFamilyOfFlowers[] = R"({"parent": {"species": 2}, "siblings": 16, "seed": "5"})";

}  // namespace

TEST(Studio, StartsOnItsLineAndRefusesWhatDoesNotGoWithIt) {
    const std::string dir = scratchDir();
    struct Row {
        std::vector<std::string> args;
        const char* says;
    };
    // Each row pairs a command line with a part of the message it must be refused with. Exit code
    // 2 stands for a refused command line throughout this test.
    const Row rows[] = {
        {{"--port", "8080"}, "--port goes with --studio"},
        {{"--listen", "0.0.0.0"}, "--listen goes with --studio"},
        {{"--studio", dir + "/s", "--port", "70000"}, "--port takes a port from 0 to 65535"},
        {{"--studio", dir + "/s", "-t", "3"}, "not with Verdix flags or other modes"},
        {{"--studio", dir + "/s", "--family", "4"}, "not with Verdix flags or other modes"},
        {{"--studio", dir + "/s", "-o", "x.glb"}, "not with Verdix flags or other modes"},
    };
    for (const Row& row : rows) {
        const ProcessResult r = runVerdix(row.args, dir);
        EXPECT_EQ(r.exitCode, 2) << row.says;
        EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
    }
    // A plain file where the folder should be must be refused, not replaced.
    writeFile(dir + "/plain", "not a folder");
    const ProcessResult r = runVerdix({"--studio", dir + "/plain"}, dir);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("is not a folder"), std::string::npos) << r.err;

    Studio studio(dir + "/s");
    ASSERT_GT(studio.port(), 0) << studio.err();
    // Nothing in the test makes this folder, so its being there shows that the studio creates a
    // folder that is missing.
    EXPECT_TRUE(fs::is_directory(dir + "/s"));
    // Its port is its own: a second studio cannot share it.
    const ProcessResult second = runVerdix({"--studio", dir + "/t", "--port", std::to_string(studio.port())}, dir);
    EXPECT_EQ(second.exitCode, 2);
    EXPECT_NE(second.err.find("cannot listen on 127.0.0.1 port " + std::to_string(studio.port())), std::string::npos)
        << second.err;
    // The refused second studio must leave the first one running, and the first still has to end
    // cleanly when told to.
    EXPECT_EQ(studio.stop(), 0);
}

TEST(Studio, EveryRequestCarriesTheTokenAndNamesALoopbackHost) {
    const std::string dir = scratchDir();
    Studio studio(dir + "/s");
    ASSERT_GT(studio.port(), 0) << studio.err();
    const std::string t = studio.token();
    std::string wrong = t;
    // Changes the first digit to another hex digit, so the wrong token has the right length and
    // alphabet and can be refused only for its value.
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    const std::string port = std::to_string(studio.port());
    struct Row {
        std::string target, host, auth;
        int status;
    };
    const Row rows[] = {
        {"/api/lineage", studio.host(), "X-Verdix-Token: " + t + "\r\n", 200},
        {"/api/lineage?token=" + t, studio.host(), "X-Nothing: 1\r\n", 200},
        {"/api/lineage", studio.host(), "Cookie: other=1; verdix_token_" + port + "=" + t + "\r\n", 200},
        {"/api/lineage", "localhost:" + port, "X-Verdix-Token: " + t + "\r\n", 200},
        {"/api/lineage", "[::1]:" + port, "X-Verdix-Token: " + t + "\r\n", 200},
        {"/api/lineage", "LOCALHOST", "X-Verdix-Token: " + t + "\r\n", 200},
        // No token, a wrong one, one cut short, one in another cookie.
        {"/api/lineage", studio.host(), "X-Nothing: 1\r\n", 403},
        {"/api/lineage", studio.host(), "X-Verdix-Token: " + wrong + "\r\n", 403},
        {"/api/lineage", studio.host(), "X-Verdix-Token: " + t.substr(0, 31) + "\r\n", 403},
        {"/api/lineage?token=" + wrong, studio.host(), "X-Nothing: 1\r\n", 403},
        {"/api/lineage", studio.host(), "Cookie: verdix_token_1=" + t + "\r\n", 403},
        {"/", studio.host(), "X-Nothing: 1\r\n", 403},
        {"/files/species", studio.host(), "X-Nothing: 1\r\n", 403},
        // The right token from a page that reached the server by a name of
        // its own (DNS rebinding), or on another port.
        {"/api/lineage", "evil.example", "X-Verdix-Token: " + t + "\r\n", 403},
        {"/api/lineage", "evil.example:" + port, "X-Verdix-Token: " + t + "\r\n", 403},
        {"/api/lineage", "localhost.evil.example:" + port, "X-Verdix-Token: " + t + "\r\n", 403},
        {"/api/lineage", "127.0.0.1:1", "X-Verdix-Token: " + t + "\r\n", 403},
        {"/api/lineage", "", "X-Verdix-Token: " + t + "\r\n", 403},
    };
    for (const Row& row : rows) {
        // Built with raw(), because get() would put in the right Host by itself.
        const Reply reply = studio.raw("GET " + row.target + " HTTP/1.1\r\nHost: " + row.host + "\r\n" + row.auth +
                                       "Connection: close\r\n\r\n");
        EXPECT_EQ(reply.status, row.status) << row.target << " Host " << row.host << " " << row.auth;
        // A refusal must not carry the data along with its status. "generations" is a key of the
        // lineage answer, so finding it would mean that the lineage was sent after all.
        if (row.status == 403) {
            EXPECT_EQ(reply.body.find("generations"), std::string::npos);
        }
    }
    // The page sets the cookie its own requests carry, for its port alone.
    const Reply page = studio.get("/?token=" + t, "X-Nothing: 1\r\n");
    // The token is in the address alone, as on a browser's first visit from the printed line.
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.headers.find("Set-Cookie: verdix_token_" + port + "=" + t + "; Path=/; HttpOnly; SameSite=Strict"),
              std::string::npos);
    // 'wasm-unsafe-eval' lets the page compile WebAssembly without allowing eval of strings. Only
    // the start of the policy is compared, so directives after it may change freely.
    EXPECT_NE(page.headers.find("Content-Security-Policy: default-src 'self'; script-src 'self' 'wasm-unsafe-eval';"),
              std::string::npos);
}

TEST(Studio, FilesComeFromTheFolderAndFromNowhereElse) {
    const std::string dir = scratchDir();
    fs::create_directories(dir + "/s");
    fs::create_directories(dir + "/outside");
    // Both files outside the folder hold the same word, and each answer below is searched for it,
    // so a leak shows even when it comes with an expected status.
    writeFile(dir + "/outside/secret.txt", "SECRET");
    writeFile(dir + "/secret.txt", "SECRET");
    Studio studio(dir + "/s");
    ASSERT_GT(studio.port(), 0) << studio.err();
    // The family has to come first, since the links below are placed in the g001 folder it makes.
    // Its two siblings are fam-01 and fam-02, which leaves the name fam-03 free for a link that
    // leads outside.
    ASSERT_EQ(studio.post("/api/family", R"({"parent": {"species": 2}, "siblings": 2, "seed": "5"})").status, 200);
    fs::create_directory_symlink(dir + "/outside", dir + "/s/link-out");
    fs::create_symlink(dir + "/outside/secret.txt", dir + "/s/g001/fam-03.lsys");
    fs::create_symlink(dir + "/s/g001/fam-01.lsys", dir + "/s/g001/inside.lsys");
    writeFile(dir + "/s/.hidden", "SECRET");
    struct Row {
        const char* target;
        int status;
    };
    // Under /files, 403 marks a path that is malformed, hidden or leads out, and 404 one that is
    // well formed but names no file. "%2e" is a dot and "%2f" a slash, so the check has to hold
    // for the decoded path, in either case of the hex digits. The links show that it must also
    // hold for where a path really ends.
    const Row rows[] = {
        {"/files/g001/fam-01.lsys", 200},
        {"/files/g001/inside.lsys", 200},  // a link that stays inside
        {"/files/../secret.txt", 403},
        {"/files/g001/../../secret.txt", 403},
        {"/files/%2e%2e/secret.txt", 403},
        {"/files/%2E%2E%2Fsecret.txt", 403},
        {"/files/g001/%2e%2e/%2e%2e/secret.txt", 403},
        {"/files/..%2f..%2foutside%2fsecret.txt", 403},
        {"/files//etc/passwd", 403},
        {"/files/%2fetc%2fpasswd", 403},
        {"/files/./g001/fam-01.lsys", 403},
        {"/files/.hidden", 403},
        {"/files/g001\\..\\..\\secret.txt", 403},
        {"/files/link-out/secret.txt", 403},  // a folder linked out of it
        {"/files/g001/fam-03.lsys", 403},     // a file linked out of it
        {"/files/g001/none.glb", 404},
        {"/files/g001", 404},  // a folder
        {"/three/../secret.txt", 404},
        {"/three/build/%2e%2e/%2e%2e/%2e%2e/secret.txt", 404},
    };
    for (const Row& row : rows) {
        const Reply reply = studio.get(row.target);
        EXPECT_EQ(reply.status, row.status) << row.target;
        EXPECT_EQ(reply.body.find("SECRET"), std::string::npos) << row.target;
    }
    // What a file is served as, and the bytes it has.
    const Reply lsys = studio.get("/files/g001/fam-01.lsys");
    // The file is compared whole, so a change of line ends or encoding on the way would fail.
    EXPECT_EQ(lsys.body, readFile(dir + "/s/g001/fam-01.lsys"));
    EXPECT_NE(lsys.headers.find("Content-Type: text/plain; charset=utf-8"), std::string::npos);
    // nosniff tells the browser to keep to the declared type, so plain text that looks like HTML
    // is not shown as HTML.
    EXPECT_NE(lsys.headers.find("X-Content-Type-Options: nosniff"), std::string::npos);
    EXPECT_EQ(studio.get("/files/g001/fam-02.glb").body, readFile(dir + "/s/g001/fam-02.glb"));
    // Nor does an API that names a file read one out of the folder.
    EXPECT_EQ(studio.get("/api/text?file=../secret.txt").status, 403);
    // The link lies inside the folder but its target does not, so a check on the text of the name
    // alone would let this through.
    EXPECT_EQ(studio.get("/api/text?file=link-out/secret.txt").status, 403);
    // g001/fam-03 has a .lsys on disk through the link, but the family was grown with two
    // siblings. A file of the right name does not make a sibling, neither to look at nor to breed
    // from.
    EXPECT_EQ(studio.get("/api/plant?id=g001/fam-03").status, 404);
    EXPECT_EQ(studio.post("/api/family", R"({"parent": {"sibling": "g001/fam-03"}})").status, 404);
}

TEST(Studio, BodiesAreReadByTypeWithinBounds) {
    const std::string dir = scratchDir();
    Studio studio(dir + "/s");
    ASSERT_GT(studio.port(), 0) << studio.err();
    // One byte above the limit of 1048576 that the messages name, so an error of one in the
    // comparison would show.
    const std::string big(1024 * 1024 + 1, 'F');
    std::string deep;
    // A hundred arrays opened and none closed: the nesting must end in the ordinary "does not
    // read" error.
    for (int i = 0; i < 100; ++i) deep += "[";
    struct Row {
        const char* target;
        std::string body;
        int status;
        const char* says;
    };
    // 400 is for a body that is malformed or out of range, 413 for one that asks for or brings too
    // much, 404 for a well-formed name of a sibling that is not there. No family exists in this
    // test, so the export rows also fix an order: "lod": 9 gets 400 for the same id that gets 404
    // once the fields are right. The seed 18446744073709551616 is 2 to the 64th, one more than 64
    // bits hold.
    const Row rows[] = {
        {"/api/family", "", 400, "does not read"},
        {"/api/family", "{", 400, "does not read"},
        {"/api/family", "[]", 400, "not an object"},
        {"/api/family", "{\"parent\": {\"species\": 2}} x", 400, "does not read"},
        {"/api/family", deep, 400, "does not read"},
        {"/api/family", R"({"parent": {"species": 2}, "bogus": 1})", 400, "no field \"bogus\""},
        {"/api/family", R"({"siblings": 4})", 400, "\"parent\" is"},
        {"/api/family", R"({"parent": {}})", 400, "\"parent\" is"},
        {"/api/family", R"({"parent": {"species": 1, "sibling": "g001/fam-01"}})", 400, "\"parent\" is"},
        {"/api/family", R"({"parent": {"tree": 1}})", 400, "no field \"tree\""},
        {"/api/family", R"({"parent": {"species": 16}})", 400, "from 0 to 15"},
        {"/api/family", R"({"parent": {"species": "2"}})", 400, "from 0 to 15"},
        {"/api/family", R"({"parent": {"species": 2.5}})", 400, "from 0 to 15"},
        {"/api/family", R"({"parent": {"species": 2}, "siblings": 0})", 400, "from 1 to 64"},
        {"/api/family", R"({"parent": {"species": 2}, "siblings": 65})", 413, "at most 64 siblings"},
        {"/api/family", R"({"parent": {"species": 2}, "mutations": -1})", 400, "from 0 to 10000"},
        {"/api/family", R"({"parent": {"species": 2}, "seed": "-1"})", 400, "\"seed\""},
        {"/api/family", R"({"parent": {"species": 2}, "seed": "18446744073709551616"})", 400, "\"seed\""},
        {"/api/family", R"({"parent": {"species": 2}, "seed": {"a": 1}})", 400, "\"seed\""},
        {"/api/family", R"({"parent": {"lsystem": 5}})", 400, "is a string"},
        {"/api/family", "{\"parent\": {\"lsystem\": \"" + big + "\"}}", 413, "at most 1048576 bytes"},
        {"/api/family", std::string(5 << 20, ' '), 413, "too large"},
        {"/api/family", R"({"parent": {"sibling": "../../etc/passwd"}})", 404, "no sibling"},
        {"/api/family", R"({"parent": {"sibling": "g999/fam-01"}})", 404, "no sibling"},
        {"/api/grow", R"({"lsystem": "5\n@", "more": 1})", 400, "no field \"more\""},
        {"/api/grow", "{\"lsystem\": \"" + big + "\"}", 413, "at most 1048576 bytes"},
        {"/api/export", R"({"id": "g001/fam-01"})", 400, "\"formats\""},
        {"/api/export", R"({"id": "g001/fam-01", "formats": ["exe"]})", 400, "\"formats\""},
        {"/api/export", R"({"id": "g001/fam-01", "formats": ["glb"], "lod": 9})", 400, "from 1 to 8"},
        {"/api/export", R"({"id": "g001/fam-01", "formats": ["glb"], "scale": -1})", 400, "above 0"},
        {"/api/export", R"({"id": "g001/fam-01", "formats": ["glb"], "windLoop": 1e-300})", 400, "above 0"},
        {"/api/export", R"({"id": "g001/fam-01", "formats": ["glb"], "noTangents": 1})", 400, "\"noTangents\""},
        {"/api/export", R"({"id": "g001/fam-01", "formats": ["glb"]})", 404, "no sibling"},
        {"/api/view", R"({"id": "g001/fam-01", "kind": "x"})", 400, "\"kind\""},
    };
    for (const Row& row : rows) {
        const Reply reply = studio.post(row.target, row.body);
        EXPECT_EQ(reply.status, row.status) << row.body.substr(0, 80);
        // An answer without an "error" field gives an empty string here and fails the search.
        // Bodies are cut to 80 characters in messages, because some rows run to megabytes.
        EXPECT_NE(reply.data().value("error", "").find(row.says), std::string::npos)
            << row.body.substr(0, 80) << " -> " << reply.body.substr(0, 200);
    }
    // Nothing grew, nothing was written but the folder itself.
    EXPECT_TRUE(entries(dir + "/s").empty());
    // The server must still be answering after the whole series of bad bodies.
    EXPECT_EQ(studio.get("/api/lineage").status, 200);
}

TEST(Studio, AFamilyIsTheCommandLinesOwnAndBreedsOnBothWays) {
    const std::string dir = scratchDir();
    Studio studio(dir + "/s");
    ASSERT_GT(studio.port(), 0) << studio.err();
    const Reply first = studio.post("/api/family", kFamilyOfFlowers);
    ASSERT_EQ(first.status, 200) << first.body;
    const json g1 = first.data();
    EXPECT_EQ(g1["generation"], "g001");
    EXPECT_EQ(g1["parent"]["kind"], "species");
    ASSERT_EQ(g1["siblings"].size(), 16u);
    // Sibling names count from one and the array from zero, so index 6 is fam-07.
    EXPECT_EQ(g1["siblings"][6]["id"], "g001/fam-07");
    EXPECT_EQ(g1["siblings"][6]["glb"], "/files/g001/fam-07.glb");
    EXPECT_TRUE(g1["siblings"][6]["seed"].is_string());

    // The same siblings as the command line's family of the same seed.
    const ProcessResult cli = runVerdix({"--quiet", "-t", "2", "--family", "16", "--seed", "5", "-o", "fam.glb"}, dir);
    ASSERT_EQ(cli.exitCode, 0) << cli.err;
    verdixcli::FamilyIndex ours, theirs;
    std::string error;
    ASSERT_TRUE(verdixcli::readFamilyIndex(dir + "/s/g001/fam.json", ours, error)) << error;
    ASSERT_TRUE(verdixcli::readFamilyIndex(dir + "/fam.json", theirs, error)) << error;
    // The two heads must be equal, so the studio records a family the way the command line does.
    EXPECT_TRUE(ours.head == theirs.head);
    ASSERT_EQ(ours.siblings.size(), theirs.siblings.size());
    for (std::size_t i = 0; i < ours.siblings.size(); ++i) {
        EXPECT_EQ(ours.siblings[i].seed, theirs.siblings[i].seed);
        EXPECT_EQ(ours.siblings[i].mutation, theirs.siblings[i].mutation);
        // The last name listed is the .lsys text. The plants themselves are not compared here,
        // since the studio's come with a lower level that the command above does not ask for.
        const std::string name = ours.siblings[i].files.back();
        EXPECT_EQ(readFile(dir + "/s/g001/" + name), readFile(dir + "/" + name)) << name;
    }

    // Each sibling's first lower level stands beside its plant, named in the
    // index after the plant's file, for the grid: the plant with fewer than
    // half its triangles (832 and 352 for this one).
    const json& seventh = g1["siblings"][6];
    // The order is part of what is promised: the plant, then its levels, then its text. The
    // comparison above depends on the text being last.
    EXPECT_EQ(seventh["files"],
              json({"/files/g001/fam-07.glb", "/files/g001/fam-07_LOD1.glb", "/files/g001/fam-07.lsys"}));
    // "grid" names the lighter file, and "gridBytes" and "bytes" must be the real sizes on disk of
    // the two.
    EXPECT_EQ(seventh["grid"], "/files/g001/fam-07_LOD1.glb");
    EXPECT_EQ(seventh["gridBytes"], fs::file_size(dir + "/s/g001/fam-07_LOD1.glb"));
    EXPECT_EQ(seventh["bytes"], fs::file_size(dir + "/s/g001/fam-07.glb"));
    EXPECT_EQ(trianglesOf(dir + "/s/g001/fam-07.glb"), 832u);
    EXPECT_EQ(trianglesOf(dir + "/s/g001/fam-07_LOD1.glb"), 352u);

    // Bred on from sibling 7, then a branch from sibling 3.
    const Reply second = studio.post("/api/family", R"({"parent": {"sibling": "g001/fam-07"}, "siblings": 4})");
    ASSERT_EQ(second.status, 200) << second.body;
    const Reply branch = studio.post("/api/family", R"({"parent": {"sibling": "g001/fam-03"}, "siblings": 3})");
    ASSERT_EQ(branch.status, 200) << branch.body;
    ASSERT_TRUE(verdixcli::readFamilyIndex(dir + "/s/g002/fam.json", ours, error)) << error;
    EXPECT_EQ(ours.head.parent, "g001/fam-07");
    EXPECT_EQ(ours.head.generation, 2u);
    // The request names no mutations, so the "-m 3" here is what the studio fills in by itself.
    // The path is relative to the studio's folder and names the parent's text, not its .glb.
    EXPECT_EQ(ours.head.command, (std::vector<std::string>{"-f", "g001/fam-07.lsys", "-m", "3"}));
    ASSERT_TRUE(verdixcli::readFamilyIndex(dir + "/s/g003/fam.json", ours, error)) << error;
    // g002 and g003 are both children of g001: folders are numbered in the order they are made,
    // not by depth.
    EXPECT_EQ(ours.head.parent, "g001/fam-03");

    // The command line breeds on from a studio plant into the folder, and
    // grows one again from its file; the studio places what it bred.
    fs::create_directory(dir + "/s/g004");
    // The studio is running and is not told of this run, so g004 can appear in the lineage below
    // only if the studio looks at the folder again after its start.
    const ProcessResult on =
        runVerdix({"--quiet", "-f", dir + "/s/g002/fam-02.lsys", "--family", "2", "-o", dir + "/s/g004/fam.glb"}, dir);
    ASSERT_EQ(on.exitCode, 0) << on.err;
    EXPECT_EQ(runVerdix({"--regrow", dir + "/s/g001/fam-07.glb", "--compress", "-o", "again.glb"}, dir).exitCode, 0);
    // Byte for byte the same, lower level included, so growing must not depend on time, chance or
    // the name of the output.
    EXPECT_EQ(readFile(dir + "/again.glb"), readFile(dir + "/s/g001/fam-07.glb"));
    EXPECT_EQ(readFile(dir + "/again_LOD1.glb"), readFile(dir + "/s/g001/fam-07_LOD1.glb"));
    const json lineage = studio.get("/api/lineage").data();
    ASSERT_EQ(lineage["generations"].size(), 4u);
    const json expected[][2] = {
        {"g001", "species"}, {"g002", "g001/fam-07"}, {"g003", "g001/fam-03"}, {"g004", "g002/fam-02"}};
    for (std::size_t i = 0; i < 4; ++i) {
        const json& g = lineage["generations"][i];
        EXPECT_EQ(g["generation"], expected[i][0]);
        // The first generation has no parent sibling, so its kind is compared; for the others it
        // is the parent's id. The second column of the table is to be read that way.
        EXPECT_EQ(i == 0 ? g["parent"]["kind"] : g["parent"]["id"], expected[i][1]);
    }
    // The command line's family has no lower levels: the grid draws its plants.
    EXPECT_FALSE(lineage["generations"][3]["siblings"][0].contains("grid"));
    EXPECT_TRUE(lineage["generations"][0]["siblings"][0].contains("grid"));
    // The files to start from name each plant once, without its levels.
    const json files = studio.get("/api/files").data()["files"];
    EXPECT_NE(std::find(files.begin(), files.end(), "g001/fam-07.glb"), files.end());
    EXPECT_EQ(std::find(files.begin(), files.end(), "g001/fam-07_LOD1.glb"), files.end());
    EXPECT_NE(std::find(files.begin(), files.end(), "g004/fam-01.glb"), files.end());
    // Depth follows the parents and not the folder numbers: g001, g002, g004 makes 3, though g004
    // is the fourth folder.
    EXPECT_EQ(lineage["generations"][3]["depth"], 3);
    expectWholeGenerations(dir + "/s");

    // One plant: its text, its parent's, its estimate; its views; an export.
    const json plant = studio.get("/api/plant?id=g002/fam-01").data();
    // rfind with position 0 tests for a prefix alone, so npos here means that the text does not
    // begin with the lineage line. The parent's text is checked the same way below, against its
    // file from after the first newline.
    EXPECT_EQ(plant["lsystem"].get<std::string>().rfind("# Verdix lineage", 0), std::string::npos);
    EXPECT_EQ(plant["parentLsystem"].get<std::string>() + "",
              readFile(dir + "/s/g001/fam-07.lsys").substr(readFile(dir + "/s/g001/fam-07.lsys").find('\n') + 1));
    ASSERT_EQ(plant["estimate"].size(), 3u);
    EXPECT_EQ(plant["estimate"][0].get<std::string>().rfind("the rewritten string", 0), 0u);
    const Reply lod = studio.post("/api/view", R"({"id": "g002/fam-01", "kind": "lod"})");
    ASSERT_EQ(lod.status, 200) << lod.body;
    // The name of a view is the id with its slash turned into a dash, then the kind: g002/fam-01
    // and "lod" give g002-fam-01-lod.glb.
    EXPECT_TRUE(fs::is_regular_file(dir + "/s/views/g002-fam-01-lod.glb"));
    const Reply exported = studio.post(
        "/api/export", R"({"id": "g002/fam-01", "formats": ["glb", "obj"], "lod": 3, "compress": true, "height": 2})");
    ASSERT_EQ(exported.status, 200) << exported.body;
    ASSERT_EQ(exported.data()["files"].size(), 6u);  // the .obj's .mtl and three textures with it
    // The number at the end goes up with each export of the plant: the next export below gets
    // 0002, so earlier files are not overwritten. With "lod": 3 but no "lodFiles", the answer
    // lists no separate level files.
    EXPECT_EQ(exported.data()["files"][0]["url"], "/files/exports/g002-fam-01-0001.glb");
    EXPECT_TRUE(fs::is_regular_file(dir + "/s/exports/g002-fam-01-0001.glb"));
    // Every file an export writes beside its outputs is offered: the
    // levels of --lod-files with the billboards', an .obj's .mtl and
    // textures; the later options reach the command line.
    const Reply more = studio.post("/api/export", R"({"id": "g002/fam-01", "formats": ["glb", "obj"], "lod": 2,
        "lodFiles": true, "impostor": true, "windLoop": 4, "windStrength": 0.5, "quantize": true})");
    ASSERT_EQ(more.status, 200) << more.body;
    const json answer = more.data();
    std::vector<std::string> names;
    for (const json& f : answer["files"]) {
        names.push_back(f["name"].get<std::string>());
        EXPECT_TRUE(fs::is_regular_file(dir + "/s/exports/" + names.back())) << names.back();
    }
    // The .glb brings LOD1 and LOD2, the .obj LOD1 alone, and each .obj brings an .mtl and three
    // textures: 3 + 5 + 5 makes 13 names.
    const std::vector<std::string> offered = {"g002-fam-01-0002.glb",
                                              "g002-fam-01-0002_LOD1.glb",
                                              "g002-fam-01-0002_LOD2.glb",
                                              "g002-fam-01-0002.obj",
                                              "g002-fam-01-0002.mtl",
                                              "g002-fam-01-0002-bark.png",
                                              "g002-fam-01-0002-bark-normal.png",
                                              "g002-fam-01-0002-leaf.png",
                                              "g002-fam-01-0002_LOD1.obj",
                                              "g002-fam-01-0002_LOD1.mtl",
                                              "g002-fam-01-0002_LOD1-bark.png",
                                              "g002-fam-01-0002_LOD1-bark-normal.png",
                                              "g002-fam-01-0002_LOD1-leaf.png"};
    // Sorted copies are compared, so the order of the answer is left free, while a name that is
    // missing, extra or listed twice still fails.
    std::vector<std::string> sortedNames = names, sortedExpected = offered;
    std::sort(sortedNames.begin(), sortedNames.end());
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(sortedNames, sortedExpected);
    // The JSON part of a .glb is plain text, so searching its bytes is enough to see that the
    // options reached the file.
    const std::string loop = readFile(dir + "/s/exports/g002-fam-01-0002.glb");
    EXPECT_NE(loop.find("\"KHR_mesh_quantization\""), std::string::npos);
    EXPECT_NE(loop.find("\"name\":\"wind\""), std::string::npos);
    // A wind strength without a wind loop has nothing to act on and must be refused, not ignored.
    EXPECT_EQ(studio.post("/api/export", R"({"id": "g002/fam-01", "formats": ["glb"], "windStrength": 1})").status,
              400);
    // Options the command line refuses together are refused with its words.
    const Reply refused = studio.post("/api/export", R"({"id": "g002/fam-01", "formats": ["glb"], "lod": 3,
                                                          "keepNodes": true})");
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body.find("--lod makes levels of each plant"), std::string::npos) << refused.body;
}

TEST(Studio, TextFromOutsideStaysText) {
    const std::string dir = scratchDir();
    Studio studio(dir + "/s");
    ASSERT_GT(studio.port(), 0) << studio.err();
    // Markup sits in a comment line at the top and in one after the axiom, yet the whole still
    // reads as an L-system, so it passes the reader and travels on through storage and answers.
    const std::string hostile =
        "# </script><script>alert('x')</script><img src=x onerror=alert(1)> & more\n"
        "4\n22\n20\nFX # </script>\nX=F[+X][-X]FX\n@\n";
    // With no mutations asked for, the siblings carry the typed text on, and the check on fam-01's
    // text below can look for the markup in it. dump() does the escaping of quotes and newlines.
    json body = {{"parent", {{"lsystem", hostile}}}, {"siblings", 2}, {"mutations", 0}};
    const Reply reply = studio.post("/api/family", body.dump());
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.data()["parent"]["kind"], "typed");
    // What was typed is kept unchanged, its first comment line included. Escaping belongs to the
    // answers and not to the file.
    EXPECT_EQ(readFile(dir + "/s/g001/typed.lsys"), hostile);
    const Reply plant = studio.get("/api/plant?id=g001/fam-01");
    ASSERT_EQ(plant.status, 200);
    // No markup in the answer's bytes, and the texts read back as they were.
    for (const char c : {'<', '>', '&'}) EXPECT_EQ(plant.body.find(c), std::string::npos) << c;
    EXPECT_NE(plant.body.find("\\u003c/script\\u003e"), std::string::npos);
    EXPECT_EQ(plant.data()["parentLsystem"], hostile);
    EXPECT_NE(plant.data()["lsystem"].get<std::string>().find("</script>"), std::string::npos);
    EXPECT_NE(studio.get("/files/g001/typed.lsys").headers.find("Content-Type: text/plain"), std::string::npos);
    // A file in the folder that is not UTF-8: its bytes replaced, never
    // passed on as they are.
    writeFile(dir + "/s/latin.lsys", "# caf\xe9 </b>\n4\n22\n20\nF\n@\n");
    const Reply latin = studio.get("/api/text?file=latin.lsys");
    ASSERT_EQ(latin.status, 200) << latin.body;
    // The byte e9 followed by a space is not valid UTF-8, so it becomes U+FFFD, the bytes ef bf
    // bd. Everything around it stays, the "</b>" included.
    EXPECT_EQ(latin.data()["lsystem"], "# caf\xef\xbf\xbd </b>\n4\n22\n20\nF\n@\n");
    EXPECT_EQ(latin.body.find('<'), std::string::npos);
}

TEST(Studio, AnEditGrowsAgainWithTheReadersWarningsAtTheirLines) {
    const std::string dir = scratchDir();
    Studio studio(dir + "/s");
    ASSERT_GT(studio.port(), 0) << studio.err();
    struct Row {
        std::string text;
        bool ok;
        std::vector<std::pair<unsigned, std::string>> warnings;
    };
    const Row rows[] = {
        {"5\n18\n20\nFX\nX=F[+X]\n@\n", true, {}},
        {"# a comment\n5\nabc\n20\nFX\nX=F[+X]\n  \nF=F\n@\n",
         true,
         {{3, "The angle line is not a number"}, {7, "The line is empty"}}},
        {"x\n18\ny\nFX\n@\n", true, {{1, "The recursion line is not a number"}, {3, "The thick line is not a number"}}},
        {"5\n18\n", false, {}},
    };
    for (const Row& row : rows) {
        const Reply reply = studio.post("/api/grow", json({{"lsystem", row.text}}).dump());
        // A text that does not grow is still an answered request: the status is 200 and "ok" tells
        // the outcome.
        ASSERT_EQ(reply.status, 200) << reply.body;
        const json r = reply.data();
        EXPECT_EQ(r["ok"], row.ok) << row.text;
        // Asserted, not just expected, because the loop below uses the row's count to index the
        // answer's array.
        ASSERT_EQ(r["warnings"].size(), row.warnings.size()) << reply.body;
        for (std::size_t i = 0; i < row.warnings.size(); ++i) {
            EXPECT_EQ(r["warnings"][i]["line"], row.warnings[i].first) << row.text;
            EXPECT_EQ(r["warnings"][i]["text"], row.warnings[i].second);
        }
        if (row.ok) {
            // Taking off the six characters of "/files" turns the address into a path under the
            // studio's folder, with its leading slash kept.
            EXPECT_TRUE(fs::is_regular_file(dir + "/s" + r["glb"].get<std::string>().substr(6)));
        }
    }
}

TEST(Studio, ASiblingThatFailsOrIsKilledCostsThatSiblingAlone) {
    const std::string dir = scratchDir();
    {
        // Sibling 7 of this family would pass the studio's point limit.
        Studio studio(dir + "/s");
        ASSERT_GT(studio.port(), 0) << studio.err();
        const Reply reply =
            studio.post("/api/family", R"({"parent": {"species": 15}, "siblings": 8, "seed": "3", "mutations": 30})");
        ASSERT_EQ(reply.status, 200) << reply.body;
        const json r = reply.data();
        // Eight were asked for and one failed, so the answer is still 200 with seven plants and
        // the eighth named under "failed".
        EXPECT_EQ(r["siblings"].size(), 7u);
        ASSERT_EQ(r["failed"].size(), 1u);
        EXPECT_EQ(r["failed"][0]["sibling"], 7);
        EXPECT_NE(r["failed"][0]["why"].get<std::string>().find("more than --max-points 2,000,000"), std::string::npos)
            << r["failed"][0]["why"];
        // Neither the plant nor its text is left for the failed number, and the siblings after it
        // keep theirs: the check of the whole generation holds with a gap at 07.
        EXPECT_FALSE(fs::exists(dir + "/s/g001/fam-07.glb"));
        EXPECT_FALSE(fs::exists(dir + "/s/g001/fam-07.lsys"));
        expectWholeGenerations(dir + "/s");
    }
    // Every grow past a time limit too short for any (the limit counts from
    // each spawn, and a sibling of species 9 takes a tenth of a second or
    // more): each killed and named, nothing kept, and the server answers on.
    Studio studio(dir + "/t", {}, {{"VERDIX_STUDIO_GROW_SECONDS", "0.001"}});
    ASSERT_GT(studio.port(), 0) << studio.err();
    const Reply reply = studio.post("/api/family", R"({"parent": {"species": 9}, "siblings": 16, "seed": "5"})");
    // With no sibling left there is no family to show, so the status is 422 and not 200, and no
    // generation folder is made.
    EXPECT_EQ(reply.status, 422) << reply.body;
    ASSERT_EQ(reply.data()["failed"].size(), 16u);
    EXPECT_EQ(reply.data()["failed"][0]["why"].get<std::string>().rfind("killed after its time limit", 0), 0u)
        << reply.body;
    EXPECT_TRUE(entries(dir + "/t").empty());
    EXPECT_EQ(studio.get("/api/lineage").status, 200);
    EXPECT_EQ(studio.stop(), 0);
}

TEST(Studio, FiftyFamiliesAtOnceEachGrowOrAreTurnedAway) {
    const std::string dir = scratchDir();
    // The vector gets its full size before the threads start, and each thread writes only its own
    // element, so no lock is needed. All are joined before the lambda returns, which also keeps
    // the references they hold valid.
    auto flood = [](const Studio& studio, unsigned count, const std::string& body, std::vector<int>& statuses) {
        statuses.assign(count, 0);
        std::vector<std::thread> clients;
        for (unsigned i = 0; i < count; ++i)
            clients.emplace_back([&, i] { statuses[i] = studio.post("/api/family", body).status; });
        for (std::thread& c : clients) c.join();
    };
    {
        Studio studio(dir + "/s");
        ASSERT_GT(studio.port(), 0) << studio.err();
        std::vector<int> statuses;
        flood(studio, 50, R"({"parent": {"species": 7}, "siblings": 4})", statuses);
        unsigned grown = 0;
        for (int s : statuses) {
            EXPECT_TRUE(s == 200 || s == 503) << s;
            grown += s == 200;
        }
        EXPECT_EQ(studio.get("/api/lineage").status, 200);
        // One folder for each request answered with 200: two families sharing a number would make
        // fewer, and a refused request that left something behind would make more.
        EXPECT_EQ(entries(dir + "/s").size(), grown);
        expectWholeGenerations(dir + "/s");
    }
    // One grow at a time: a line of 64 and the rest turned away at once.
    Studio studio(dir + "/one", {"--jobs", "1"});
    ASSERT_GT(studio.port(), 0) << studio.err();
    std::vector<int> statuses;
    const auto start = std::chrono::steady_clock::now();
    std::atomic<int> answeredWhileBusy{0};
    // Asks for the lineage 300 ms into the flood, from a thread of its own, to show that plain
    // reads do not wait behind the grows. The result is read after the join below.
    std::thread prober([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        answeredWhileBusy = studio.get("/api/lineage").status;
    });
    flood(studio, 80, R"({"parent": {"species": 7}, "siblings": 8})", statuses);
    prober.join();
    unsigned grown = 0, turned = 0;
    for (int s : statuses) {
        EXPECT_TRUE(s == 200 || s == 503) << s;
        grown += s == 200;
        turned += s == 503;
    }
    // How many are turned away depends on how fast the line empties, so at least one is asked for,
    // and the time taken is printed to help judge a failure.
    EXPECT_GE(turned, 1u) << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(answeredWhileBusy, 200);
    EXPECT_EQ(entries(dir + "/one").size(), grown);
    expectWholeGenerations(dir + "/one");
}

TEST(Studio, RestartedOnItsFolderItShowsTheSameLineage) {
    const std::string dir = scratchDir();
    std::string before;
    {
        Studio studio(dir + "/s");
        ASSERT_GT(studio.port(), 0) << studio.err();
        ASSERT_EQ(studio.post("/api/family", kFamilyOfFlowers).status, 200);
        ASSERT_EQ(studio.post("/api/family", R"({"parent": {"sibling": "g001/fam-05"}, "siblings": 3})").status, 200);
        ASSERT_EQ(studio.post("/api/family", R"({"parent": {"sibling": "g001/fam-09"}, "siblings": 2})").status, 200);
        // The raw body is kept, not the parsed value, so the order of the generations and of the
        // fields must survive the restart too.
        before = studio.get("/api/lineage").body;
        EXPECT_EQ(studio.stop(), 0);
    }
    // What a studio stopped half-way through a generation left is taken away.
    fs::create_directories(dir + "/s/.making-AbC123");
    // Written while no studio is running, so the clearing away is the work of the next one's
    // start.
    writeFile(dir + "/s/.making-AbC123/fam-01.glb", "half");
    Studio again(dir + "/s");
    ASSERT_GT(again.port(), 0) << again.err();
    EXPECT_EQ(again.get("/api/lineage").body, before);
    EXPECT_FALSE(fs::exists(dir + "/s/.making-AbC123"));
    const Reply next = again.post("/api/family", R"({"parent": {"sibling": "g003/fam-02"}, "siblings": 2})");
    ASSERT_EQ(next.status, 200);
    // Numbering goes on from what the folder holds, not from one. The depth of 3 comes from the
    // chain g001, g003, g004.
    EXPECT_EQ(next.data()["generation"], "g004");
    EXPECT_EQ(next.data()["depth"], 3);
}

TEST(Studio, StoppedWhileGrowingItDiscardsWhatItWasMaking) {
    const std::string dir = scratchDir();
    Studio studio(dir + "/s", {"--jobs", "1"});
    ASSERT_GT(studio.port(), 0) << studio.err();
    // With one job and 64 siblings the family is still growing when the signal comes 300 ms later.
    // The answer is not looked at, because the connection may end without one.
    std::thread client([&] { studio.post("/api/family", R"({"parent": {"species": 9}, "siblings": 64})"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Exit code 0 in the middle of a grow shows that the signal is handled then too, and does not
    // simply end the process.
    EXPECT_EQ(studio.stop(), 0);
    // The thread uses the studio object, so it must end before that goes out of scope. It does,
    // because the server's exit closes its connection.
    client.join();
    // The listing includes hidden names, so a half-made working folder would be found here as
    // well.
    EXPECT_TRUE(entries(dir + "/s").empty());
}
