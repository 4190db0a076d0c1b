/*
 * Runs outside programs (assimp, f3d, Blender, and three.js under node) on an exported model and
 * turns what they print into plain numbers a test can compare. The readers share one course: look
 * for the tool, mark the result available, run a shell command, then parse its text. A missing
 * tool and a failed read both return early with a reason in why, so available tells them apart.
 * Where a client's axes or texture direction differ from the file's, the assimp and Blender
 * readers convert the values back while collecting them.
 */
#include "RealClients.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/Process.h"

namespace fs = std::filesystem;

namespace {

// What a shell command printed, both streams, and its exit status.
int runAndRead(const std::string& command, std::string& out) {
    // The redirection is appended to the command text, so what a tool says on failure lands in the
    // same string as its normal output and can be quoted in why.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // pclose waits for the command to end and gives a wait status, not an exit code. A shell
    // killed by a signal has no exit code and yields -1, which callers treat like any other
    // non-zero failure.
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The name goes into the shell line unquoted, so pass plain program names only.
bool installed(const std::string& program) {
    return std::system(("command -v " + program + " > /dev/null 2>&1").c_str()) == 0;
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so a quote in the text closes the string, adds
    // an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The number after key=" in line, or 0.
uint64_t attribute(const std::string& line, const std::string& key) {
    // Searching for the key together with =" keeps num from matching num_components="2". The value
    // starts two characters after the key, past the equals sign and the quote.
    const size_t at = line.find(key + "=\"");
    return at == std::string::npos ? 0 : std::strtoull(line.c_str() + at + key.size() + 2, nullptr, 10);
}

// The numbers of the next count lines of in, each of components numbers.
void readRows(std::istream& in, uint64_t count, uint64_t components, std::vector<double>& into) {
    std::string line;
    // The rows are taken from the caller's own stream, so its loop goes on with the line after the
    // last row. Input that ends early just gives fewer rows.
    for (uint64_t i = 0; i < count && std::getline(in, line); ++i) {
        const char* p = line.c_str();
        for (uint64_t c = 0; c < components; ++c) {
            char* end = nullptr;
            // When a line has too few numbers, strtod returns 0 and leaves end at p, so each row
            // read still adds exactly components values and later rows stay aligned.
            into.push_back(std::strtod(p, &end));
            p = end;
        }
    }
}

}  // namespace

// Has assimp write a text dump beside the model and scans it line by line. A mesh tag opens a new
// entry, and the tags after it fill the latest one, so the order of the branches and of the dump's
// lines matters.
ClientRead readWithAssimp(const std::string& path) {
    ClientRead r;
    if (!installed("assimp")) {
        r.why = "assimp is not installed (scripts/setup installs Debian's assimp-utils)";
        return r;
    }
    r.available = true;
    const std::string dump = path + ".assxml";
    if (runAndRead("timeout 120 assimp dump " + quoted(path) + " " + quoted(dump), r.messages) != 0) {
        r.why = "assimp could not read " + path + ": " + r.messages;
        return r;
    }
    std::istringstream in(readFile(dump));
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("<Node name=\"") != std::string::npos) {
            const size_t start = line.find('"') + 1;
            r.nodes.push_back(line.substr(start, line.find('"', start) - start));
        } else if (line.find("<Mesh ") != std::string::npos) {
            r.meshes.emplace_back();
        } else if (r.meshes.empty()) {
            // Passes over anything before the first mesh, which also guarantees that back() in the
            // branches below has an element.
            continue;
        } else if (line.find("<FaceList ") != std::string::npos) {
            r.meshes.back().triangles = attribute(line, "num");
        } else if (line.find("<Positions ") != std::string::npos) {
            r.meshes.back().vertices = attribute(line, "num");
        } else if (line.find("<Normals ") != std::string::npos) {
            readRows(in, attribute(line, "num"), 3, r.meshes.back().normals);
        } else if (line.find("<TextureCoords ") != std::string::npos) {
            std::vector<double> uv;
            // The row width comes from the tag, but the flip below treats every second number as
            // V, which fits rows of two: (0.25, 0.9) becomes (0.25, 0.1).
            readRows(in, attribute(line, "num"), attribute(line, "num_components"), uv);
            // assimp's V runs up from the bottom of the image.
            for (size_t k = 1; k < uv.size(); k += 2) uv[k] = 1 - uv[k];
            r.meshes.back().uvSets.push_back(std::move(uv));
        } else if (line.find("<Colors ") != std::string::npos && attribute(line, "set") == 0) {
            // Only colour set 0 is kept. The rows of another set are not consumed here; they pass
            // through the outer loop, matching no tag.
            readRows(in, attribute(line, "num"), 4, r.meshes.back().colours);
        }
    }
    fs::remove(dump);
    return r;
}

ClientRead readWithF3d(const std::string& path) {
    ClientRead r;
    if (!installed("f3d") || !installed("xvfb-run")) {
        r.why = "f3d or xvfb-run is not installed (scripts/setup installs Debian's f3d and xvfb)";
        return r;
    }
    r.available = true;
    // f3d draws into a window even to write a picture: an X server of its
    // own, numbered apart from those of other tests running at once.
    const std::string picture = path + ".f3d.png";
    // The display number falls between 100 and 20099; process 41234 starts at 1334. With -a,
    // xvfb-run looks for another number if that one is taken.
    const std::string command = "timeout 120 xvfb-run -a -n " + std::to_string(100 + getpid() % 20000) +
                                " -s '-screen 0 640x480x24' f3d " + quoted(path) + " --output=" + quoted(picture) +
                                " --resolution=160,120 --verbose";
    const int status = runAndRead(command, r.messages);
    // Only the verbose log is wanted, so the picture goes before the status is checked, on success
    // and failure alike. Removing a file that was never written is no error.
    fs::remove(picture);
    if (status != 0) {
        r.why = "f3d could not read " + path + ": " + r.messages;
        return r;
    }
    // "tree_001 Primitive Geometry:", " Number of points: 6800", ...,
    // "   NORMAL : float : [-0.99, 0.91] [-0.98, 1] [-0.99, 0.98] ".
    std::istringstream in(r.messages);
    std::string line;
    while (std::getline(in, line)) {
        const size_t geometry = line.find(" Primitive Geometry:");
        if (geometry != std::string::npos) {
            r.meshes.emplace_back();
            r.meshes.back().name = line.substr(0, geometry);
            continue;
        }
        // Log lines ahead of the first geometry heading belong to no mesh.
        if (r.meshes.empty()) continue;
        ClientMesh& mesh = r.meshes.back();
        if (line.rfind(" Number of points: ", 0) == 0) {
            // 19 is the length of the prefix just matched, as 21 is for the polygons line below,
            // so parsing starts at the first digit.
            mesh.vertices = std::strtoull(line.c_str() + 19, nullptr, 10);
        } else if (line.rfind(" Number of polygons: ", 0) == 0) {
            mesh.triangles = std::strtoull(line.c_str() + 21, nullptr, 10);
        } else if (line.rfind("   ", 0) == 0 && line.find(" : ") != std::string::npos) {
            // Count lines are indented by one space and attribute lines by at least three, which
            // is how they are told apart. The name runs from the first non-space to the first " :
            // " and is put in upper case, so lookups don't depend on how it was printed.
            const size_t first = line.find_first_not_of(' ');
            std::string name = line.substr(first, line.find(" : ") - first);
            for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            std::vector<std::pair<double, double>>& ranges = mesh.ranges[name];
            // One pair per bracket, so one per component. For "[-0.99, 0.91]" the first strtod
            // stops at the comma, end + 1 steps over it, and the second skips the space and stops
            // at the bracket.
            for (size_t at = line.find('['); at != std::string::npos; at = line.find('[', at + 1)) {
                char* end = nullptr;
                const double low = std::strtod(line.c_str() + at + 1, &end);
                const double high = std::strtod(end + 1, nullptr);
                ranges.push_back({low, high});
            }
        }
    }
    return r;
}

// Runs a summary script inside Blender and converts its result to the file's conventions: a
// Blender normal (0, -1, 0) is stored as (0, 0, 1).
ClientRead readWithBlender(const std::string& path) {
    ClientRead r;
    if (!installed("blender")) {
        r.why = "Blender is not installed (scripts/setup installs Debian's blender and python3-numpy)";
        return r;
    }
    r.available = true;
    const std::string script = sourceDir() + "/tools/blender-summary.py";
    // Without --python-exit-code an exception in the script would still let Blender exit with 0.
    // The factory settings keep a user's preferences out, and the arguments after -- are left to
    // the script.
    const int status = runAndRead("timeout 300 blender -b --factory-startup --python-exit-code 3 --python " +
                                      quoted(script) + " -- " + quoted(path),
                                  r.messages);
    const std::string marker = "blender-summary: ";
    // Blender prints lines of its own, so the summary is found by its marker, and a run without
    // the marker counts as failed even with status 0.
    const size_t at = r.messages.find(marker);
    if (status != 0 || at == std::string::npos) {
        r.why = "Blender could not read " + path + ": " + r.messages;
        if (r.messages.find("No module named 'numpy'") != std::string::npos) {
            // A missing numpy is a gap in the installation, not a fault of the model, so the
            // result goes back to unavailable.
            r.available = false;
            r.why = "Blender's glTF importer needs numpy (scripts/setup installs Debian's python3-numpy)";
        }
        return r;
    }
    // The JSON has to stand on a single line, since it is cut at the next newline. If none
    // follows, substr takes the rest of the text.
    const size_t end = r.messages.find('\n', at);
    const nlohmann::json summary =
        nlohmann::json::parse(r.messages.substr(at + marker.size(), end - at - marker.size()));
    for (const nlohmann::json& object : summary.at("objects")) {
        ClientMesh mesh;
        mesh.name = object.at("name");
        mesh.vertices = object.at("vertices");
        // Blender's z is the file's y, its y the file's -z; its V runs up
        // from the bottom of the image.
        for (const nlohmann::json& n : object.at("normals"))
            for (double v : {n.at(0).get<double>(), n.at(2).get<double>(), -n.at(1).get<double>()})
                mesh.normals.push_back(v);
        // The UV maps in the order of their names: UVMap, UVMap.001, ...
        for (const auto& [name, values] : object.at("uv").items()) {
            std::vector<double> uv;
            for (const nlohmann::json& t : values) {
                uv.push_back(t.at(0).get<double>());
                uv.push_back(1 - t.at(1).get<double>());
            }
            mesh.uvSets.push_back(std::move(uv));
        }
        // Takes only the first colour layer, four numbers per entry; the check is needed because
        // an empty object has no first value to read.
        if (!object.at("colors").empty())
            for (const nlohmann::json& c : object.at("colors").begin().value())
                for (int k = 0; k < 4; ++k) mesh.colours.push_back(c.at(k).get<double>());
        mesh.shapeKeys = object.at("shapeKeys").get<std::vector<std::string>>();
        for (const nlohmann::json& s : object.at("sliders")) mesh.sliders.emplace_back(s.at(0), s.at(1));
        r.meshes.push_back(std::move(mesh));
    }
    for (const nlohmann::json& action : summary.at("actions")) {
        // Curves are keyed by path and keep only their least and greatest value; if a path came
        // twice, the later curve would replace the earlier.
        ClientRead::Action a;
        a.name = action.at("name");
        a.firstFrame = action.at("range").at(0);
        a.lastFrame = action.at("range").at(1);
        for (const nlohmann::json& curve : action.at("curves"))
            a.curves[curve.at("path")] = {curve.at("min").get<double>(), curve.at("max").get<double>()};
        r.actions.push_back(std::move(a));
    }
    return r;
}

ClientRead readWithThree(const std::string& path) {
    ClientRead r;
    const std::string tools = sourceDir() + "/tools";
    if (!installed("node") || !fs::exists(tools + "/node_modules/three/package.json")) {
        r.why = "node or three is not installed (scripts/setup installs them)";
        return r;
    }
    r.available = true;
    // The command changes directory first, so a relative model path would be looked up from the
    // tools directory; pass an absolute one.
    if (runAndRead("cd " + quoted(tools) + " && node three-summary.mjs --values " + quoted(path), r.messages) != 0) {
        r.why = "three.js could not load " + path + ": " + r.messages;
        return r;
    }
    // With exceptions turned off, bad output gives a discarded value, reported below with at most
    // 500 characters of the text.
    const nlohmann::json summary = nlohmann::json::parse(r.messages, nullptr, false);
    if (summary.is_discarded()) {
        r.why = "three-summary printed no JSON: " + r.messages.substr(0, 500);
        return r;
    }
    // On success the messages were the JSON itself, now parsed, so they are not kept.
    r.messages.clear();
    for (const nlohmann::json& m : summary.at("meshes")) {
        ClientMesh mesh;
        mesh.name = m.at("name");
        mesh.vertices = m.at("vertices");
        const nlohmann::json& values = m.at("values");
        auto take = [&](const char* name, std::vector<double>& into) {
            if (values.contains(name)) into = values.at(name).get<std::vector<double>>();
        };
        take("normal", mesh.normals);
        // The check comes before emplace_back so that an absent set adds no empty entry; with uv
        // and uv2 alone, uv2 sits at index 1.
        for (const char* name : {"uv", "uv1", "uv2"})
            if (values.contains(name)) take(name, mesh.uvSets.emplace_back());
        take("color", mesh.colours);
        r.meshes.push_back(std::move(mesh));
    }
    return r;
}

ThreeWind playWindWithThree(const std::string& path, const std::vector<double>& times) {
    ThreeWind t;
    const std::string tools = sourceDir() + "/tools";
    if (!installed("node") || !fs::exists(tools + "/node_modules/three/package.json")) {
        t.why = "node or three is not installed (scripts/setup installs them)";
        return t;
    }
    t.available = true;
    std::string command = "cd " + quoted(tools) + " && timeout 120 node three-wind.mjs " + quoted(path);
    // Times follow the path in the order given, written with six decimals: 0.5 is passed as
    // 0.500000, and finer steps are rounded.
    for (double time : times) command += " " + std::to_string(time);
    std::string out;
    if (runAndRead(command, out) != 0) {
        t.why = "three.js could not play " + path + ": " + out;
        return t;
    }
    // The script's output is handed on as text, so reading it is up to the caller.
    t.report = out;
    return t;
}
