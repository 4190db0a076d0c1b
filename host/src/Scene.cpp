#include <verdixhost/Scene.h>

#include <charconv>
#include <cstdio>
#include <cstring>

namespace verdixhost {

namespace {
constexpr std::string_view kTransformPrefix = "polySurface";
constexpr std::string_view kShapePrefix = "polySurfaceShape";

// Reads "<prefix><n>" into n.
bool numberAfter(std::string_view name, std::string_view prefix, unsigned& n) {
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    auto [ptr, ec] = std::from_chars(first, last, n);
    return ec == std::errc() && ptr == last && *first != '0';
}

bool parseFloat(const std::string& text, float& value) {
    char* end = nullptr;
    value = std::strtof(text.c_str(), &end);
    return end != text.c_str() && *end == '\0';
}
}  // namespace

// A command text cut into words: blanks separate, double quotes group (and
// are removed), a ";" outside quotes ends the command.
struct Scene::Tokens {
    std::vector<std::string> words;

    explicit Tokens(std::string_view text) {
        std::string word;
        bool inWord = false, quoted = false;
        for (char c : text) {
            if (quoted) {
                if (c == '"') quoted = false;
                else word += c;
            } else if (c == '"') {
                quoted = inWord = true;
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ';') {
                if (inWord) words.push_back(std::move(word));
                word.clear();
                inWord = false;
                if (c == ';') break;
            } else {
                word += c;
                inWord = true;
            }
        }
        if (inWord) words.push_back(std::move(word));
    }

    // Index of flag (long or short form), or 0 when absent.
    size_t find(const char* shortFlag, const char* longFlag = nullptr) const {
        for (size_t i = 1; i < words.size(); ++i)
            if (words[i] == shortFlag || (longFlag && words[i] == longFlag)) return i;
        return 0;
    }
    // The word after flag, or nullptr.
    const std::string* value(const char* shortFlag, const char* longFlag = nullptr) const {
        size_t i = find(shortFlag, longFlag);
        return (i && i + 1 < words.size()) ? &words[i + 1] : nullptr;
    }
};

Scene::Scene() { clear(); }

void Scene::clear() {
    points_.clear();
    meshes_.clear();
    topologies_.clear();
    shaders_.clear();
    groups_.clear();
    shaderIndex_.clear();
    groupIndex_.clear();
    selection_.clear();
    nextMeshNumber_ = 1;
    reportedFull_ = false;
    shaders_.push_back({"lambert1", "lambert", {0.5f, 0.5f, 0.5f}});
    shaderIndex_["lambert1"] = 0;
    groups_.push_back({"initialShadingGroup", 0});
    groupIndex_["initialShadingGroup"] = 0;
}

unsigned Scene::internTopology(const int* counts, unsigned faceCount, const int* connects,
                               unsigned connectCount) {
    // Consecutive meshes nearly always share their topology (tube after
    // tube), so the most recent ones are checked before a new one is made.
    const size_t checked = topologies_.size() < 4 ? topologies_.size() : 4;
    for (size_t k = 0; k < checked; ++k) {
        size_t i = topologies_.size() - 1 - k;
        const Topology& t = topologies_[i];
        if (t.counts.size() == faceCount && t.connects.size() == connectCount &&
            std::memcmp(t.counts.data(), counts, faceCount * sizeof(int)) == 0 &&
            std::memcmp(t.connects.data(), connects, connectCount * sizeof(int)) == 0)
            return static_cast<unsigned>(i);
    }
    topologies_.push_back({std::vector<int>(counts, counts + faceCount),
                           std::vector<int>(connects, connects + connectCount)});
    return static_cast<unsigned>(topologies_.size() - 1);
}

long Scene::addMesh(const float* xyz, unsigned pointCount, const int* counts, unsigned faceCount,
                    const int* connects, unsigned connectCount) {
    unsigned long expected = 0;
    for (unsigned f = 0; f < faceCount; ++f) {
        if (counts[f] < 3) {
            displayError("polygon with fewer than 3 vertices");
            return -1;
        }
        expected += static_cast<unsigned>(counts[f]);
    }
    if (pointCount == 0 || faceCount == 0 || expected != connectCount) {
        displayError("inconsistent mesh description");
        return -1;
    }
    for (unsigned i = 0; i < connectCount; ++i) {
        if (connects[i] < 0 || static_cast<unsigned>(connects[i]) >= pointCount) {
            displayError("mesh face refers to a point that does not exist");
            return -1;
        }
    }
    if (pointCount > pointLimit_ || points_.size() / 3 > pointLimit_ - pointCount) {
        if (!reportedFull_) {
            displayError("the scene holds its limit of " + std::to_string(pointLimit_) +
                         " points; no further mesh is created");
            reportedFull_ = true;
        }
        return -1;
    }
    MeshNode mesh;
    mesh.number = nextMeshNumber_++;
    mesh.firstPoint = points_.size() / 3;
    mesh.pointCount = pointCount;
    mesh.topology = internTopology(counts, faceCount, connects, connectCount);
    mesh.shadingGroup = -1;
    points_.insert(points_.end(), xyz, xyz + 3 * static_cast<size_t>(pointCount));
    meshes_.push_back(mesh);
    return static_cast<long>(meshes_.size() - 1);
}

std::string Scene::transformName(const MeshNode& mesh) {
    return std::string(kTransformPrefix) + std::to_string(mesh.number);
}

std::string Scene::shapeName(const MeshNode& mesh) {
    return std::string(kShapePrefix) + std::to_string(mesh.number);
}

int Scene::shaderOf(const MeshNode& mesh) const {
    return mesh.shadingGroup < 0 ? -1 : groups_[static_cast<size_t>(mesh.shadingGroup)].shader;
}

int Scene::findShader(std::string_view name) const {
    auto it = shaderIndex_.find(std::string(name));
    return it == shaderIndex_.end() ? -1 : it->second;
}

int Scene::findShadingGroup(std::string_view name) const {
    auto it = groupIndex_.find(std::string(name));
    return it == groupIndex_.end() ? -1 : it->second;
}

long Scene::findMesh(std::string_view name) const {
    // Meshes are numbered 1, 2, ... in creation order, so a name maps to
    // its index directly.
    auto byNumber = [this](unsigned n) -> long {
        return (n >= 1 && n <= meshes_.size() && meshes_[n - 1].number == n) ? static_cast<long>(n - 1) : -1;
    };
    unsigned n = 0;
    if (!name.empty() && name[0] == '|') {
        // |polySurface<n>|polySurfaceShape<n>
        size_t bar = name.find('|', 1);
        if (bar == std::string_view::npos) return findMesh(name.substr(1));
        unsigned m = 0;
        if (numberAfter(name.substr(1, bar - 1), kTransformPrefix, n) &&
            numberAfter(name.substr(bar + 1), kShapePrefix, m) && n == m)
            return byNumber(n);
        return -1;
    }
    if (numberAfter(name, kShapePrefix, n)) return byNumber(n);
    if (numberAfter(name, kTransformPrefix, n)) return byNumber(n);
    return -1;
}

std::string Scene::uniqueName(const std::string& wanted) const {
    if (findShader(wanted) < 0 && findShadingGroup(wanted) < 0) return wanted;
    for (unsigned k = 1;; ++k) {
        std::string candidate = wanted + std::to_string(k);
        if (findShader(candidate) < 0 && findShadingGroup(candidate) < 0) return candidate;
    }
}

bool Scene::execute(std::string_view command) {
    if (journal_) journal_(command);
    Tokens t(command);
    if (t.words.empty()) return true;
    const std::string& name = t.words[0];
    if (name == "shadingNode") return shadingNode(t);
    if (name == "sets") return sets(t);
    if (name == "connectAttr") return connectAttr(t);
    if (name == "setAttr") return setAttr(t);
    if (name == "select") return select(t);
    if (name == "defaultNavigation") return defaultNavigation(t);
    displayError("Cannot find procedure \"" + name + "\".");
    return false;
}

// shadingNode -asShader <type> -n <name>
bool Scene::shadingNode(const Tokens& t) {
    const std::string* type = t.value("-asShader");
    const std::string* wanted = t.value("-n", "-name");
    if (!type || !wanted) {
        displayError("shadingNode: only -asShader <type> -n <name> is supported");
        return false;
    }
    std::string name = uniqueName(*wanted);
    shaderIndex_[name] = static_cast<int>(shaders_.size());
    shaders_.push_back({name, *type, {0.5f, 0.5f, 0.5f}});
    return true;
}

// sets -renderable true -noSurfaceShader true -empty -name <name>
// sets -e -fe <set> <member>
bool Scene::sets(const Tokens& t) {
    if (t.find("-e", "-edit")) {
        size_t fe = t.find("-fe", "-forceElement");
        if (!fe || fe + 2 >= t.words.size()) {
            displayError("sets: only -e -fe <set> <member> is supported in edit mode");
            return false;
        }
        int group = findShadingGroup(t.words[fe + 1]);
        if (group < 0) {
            displayError("No object matches name: " + t.words[fe + 1]);
            return false;
        }
        for (size_t i = fe + 2; i < t.words.size(); ++i) {
            long mesh = findMesh(t.words[i]);
            if (mesh < 0) {
                displayError("No object matches name: " + t.words[i]);
                return false;
            }
            meshes_[static_cast<size_t>(mesh)].shadingGroup = group;
        }
        return true;
    }
    const std::string* wanted = t.value("-n", "-name");
    if (!wanted || !t.find("-empty", "-em")) {
        displayError("sets: only -empty -name <name> is supported for a new set");
        return false;
    }
    std::string name = uniqueName(*wanted);
    groupIndex_[name] = static_cast<int>(groups_.size());
    groups_.push_back({name, -1});
    return true;
}

// connectAttr [-f] <shader>.outColor <group>.surfaceShader
bool Scene::connectAttr(const Tokens& t) {
    std::vector<const std::string*> plugs;
    for (size_t i = 1; i < t.words.size(); ++i)
        if (t.words[i] != "-f" && t.words[i] != "-force") plugs.push_back(&t.words[i]);
    if (plugs.size() != 2) {
        displayError("connectAttr: two attributes expected");
        return false;
    }
    const std::string& src = *plugs[0];
    const std::string& dst = *plugs[1];
    size_t sdot = src.find('.'), ddot = dst.find('.');
    if (sdot == std::string::npos || ddot == std::string::npos || src.substr(sdot) != ".outColor" ||
        dst.substr(ddot) != ".surfaceShader") {
        displayError("connectAttr: only <shader>.outColor to <set>.surfaceShader is supported");
        return false;
    }
    int shader = findShader(src.substr(0, sdot));
    int group = findShadingGroup(dst.substr(0, ddot));
    if (shader < 0 || group < 0) {
        displayError("The source or destination attribute does not exist: " + src + " " + dst);
        return false;
    }
    groups_[static_cast<size_t>(group)].shader = shader;
    return true;
}

// setAttr "<shader>.color" -type double3 <r> <g> <b>
bool Scene::setAttr(const Tokens& t) {
    size_t type = t.find("-type");
    if (t.words.size() != 7 || type != 2 || t.words[3] != "double3") {
        displayError("setAttr: only \"<shader>.color\" -type double3 r g b is supported");
        return false;
    }
    const std::string& plug = t.words[1];
    size_t dot = plug.find('.');
    int shader = dot == std::string::npos ? -1 : findShader(plug.substr(0, dot));
    if (shader < 0 || plug.substr(dot) != ".color") {
        displayError("No object matches name: " + plug);
        return false;
    }
    Colour c;
    if (!parseFloat(t.words[4], c.r) || !parseFloat(t.words[5], c.g) || !parseFloat(t.words[6], c.b)) {
        displayError("setAttr: the colour is not three numbers");
        return false;
    }
    shaders_[static_cast<size_t>(shader)].colour = c;
    return true;
}

// select <name>...
bool Scene::select(const Tokens& t) {
    std::vector<std::string> chosen;
    for (size_t i = 1; i < t.words.size(); ++i) {
        const std::string& n = t.words[i];
        if (findMesh(n) < 0 && findShader(n) < 0 && findShadingGroup(n) < 0) {
            displayError("No object matches name: " + n);
            return false;
        }
        chosen.push_back(n);
    }
    selection_ = std::move(chosen);
    return true;
}

// defaultNavigation -source <shader> -destination |<transform>|<shape>.instObjGroups[0] -connectToExisting
bool Scene::defaultNavigation(const Tokens& t) {
    const std::string* source = t.value("-source");
    const std::string* destination = t.value("-destination");
    if (!source || !destination || !t.find("-connectToExisting")) {
        displayError("defaultNavigation: only -source -destination -connectToExisting is supported");
        return false;
    }
    int shader = findShader(*source);
    if (shader < 0) {
        displayError("No object matches name: " + *source);
        return false;
    }
    const std::string suffix = ".instObjGroups[0]";
    const std::string& d = *destination;
    if (d.size() <= suffix.size() || d.compare(d.size() - suffix.size(), suffix.size(), suffix) != 0) {
        displayError("defaultNavigation: the destination is not an instObjGroups plug: " + d);
        return false;
    }
    long mesh = findMesh(std::string_view(d).substr(0, d.size() - suffix.size()));
    if (mesh < 0) {
        displayError("No object matches name: " + d);
        return false;
    }
    // Connecting a shader to an instance puts the instance into the
    // shader's shading group.
    int group = -1;
    for (size_t g = 0; g < groups_.size(); ++g)
        if (groups_[g].shader == shader) { group = static_cast<int>(g); break; }
    if (group < 0) {
        displayError("The shader " + *source + " has no shading group");
        return false;
    }
    meshes_[static_cast<size_t>(mesh)].shadingGroup = group;
    return true;
}

Scene& scene() {
    static Scene theScene;
    return theScene;
}

void displayError(std::string_view text) {
    std::fprintf(stderr, "// Error: %.*s //\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
}

}  // namespace verdixhost
