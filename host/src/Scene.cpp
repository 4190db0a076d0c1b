#include <verdixhost/Scene.h>

#include <charconv>
#include <climits>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <forward_list>
#include <mutex>
#include <new>

namespace verdixhost {

namespace {
constexpr char kTransformPrefix[] = "polySurface";
constexpr char kShapePrefix[] = "polySurfaceShape";

// Reads "<prefix><n>" into n: n in decimal without a sign or a leading
// zero, within unsigned.
template <std::size_t N>
bool numberAfter(std::string_view name, const char (&prefix)[N], unsigned& n) {
    constexpr std::size_t size = N - 1;
    // Ten digits at most, so the value cannot pass 64 bits before it is
    // checked against unsigned.
    if (name.size() <= size || name.size() - size > 10 || std::memcmp(name.data(), prefix, size) != 0 ||
        name[size] == '0')
        return false;
    uint64_t value = 0;
    for (std::size_t i = size; i < name.size(); ++i) {
        const unsigned digit = static_cast<unsigned char>(name[i]) - '0';
        if (digit > 9) return false;
        value = value * 10 + digit;
    }
    if (value > UINT_MAX) return false;
    n = static_cast<unsigned>(value);
    return true;
}

bool parseFloat(std::string_view text, float& value) {
    const std::string copy(text);
    char* end = nullptr;
    value = std::strtof(copy.c_str(), &end);
    return end != copy.c_str() && *end == '\0';
}

std::string str(std::string_view v) { return std::string(v); }

// What each character of a command text is: part of a word, a blank
// between words, or a stop (";" ends the command, a double quote groups).
enum Kind : unsigned char { kWord, kBlank, kStop };
struct KindTable {
    Kind of[256];
    constexpr KindTable() : of() {
        for (int c = 0; c < 256; ++c) of[c] = kWord;
        of[static_cast<unsigned char>(' ')] = of[static_cast<unsigned char>('\t')] = kBlank;
        of[static_cast<unsigned char>('\n')] = of[static_cast<unsigned char>('\r')] = kBlank;
        of[static_cast<unsigned char>(';')] = of[static_cast<unsigned char>('"')] = kStop;
    }
};
Kind kind(char c) {
    static constexpr KindTable table;
    return table.of[static_cast<unsigned char>(c)];
}

#ifdef __SSE2__
// Where the sixteen characters at p may end a word, a bit for each: the
// characters up to the blank (the blanks among them), ";" and quotes.
// The few control characters that are part of a word are sorted out by
// whoever reads the bits.
__attribute__((no_sanitize("address", "thread"))) unsigned maybeStops(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(' ')), v);
    const __m128i hit =
        _mm_or_si128(low, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(';')), _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

// The first character the bits of mask (over the characters from p) mark
// that truly ends a word, end if that comes first, or nullptr for none.
const char* firstStop(const char* p, unsigned mask, const char* end) {
    for (; mask; mask &= mask - 1) {
        const char* q = p + __builtin_ctz(mask);
        if (q >= end) return end;
        if (kind(*q) != kWord) return q;
    }
    return nullptr;
}
#endif

// The first character at or after p that is a blank, ";" or a quote, or
// end. Sixteen characters at a time where the processor allows; the
// last few are read with the bytes after them when those are on the
// same page (a read that cannot fault), and what lies past end is left
// out of the result, which is why the address and thread checkers are
// kept from that read.
const char* endOfWord(const char* p, const char* end) {
#ifdef __SSE2__
    for (; end - p >= 16; p += 16) {
        if (const char* q = firstStop(p, maybeStops(p), end)) return q;
    }
    if (p == end) return p;
    if ((reinterpret_cast<uintptr_t>(p) & 4095) <= 4096 - 16)
        return firstStop(p, maybeStops(p) | (1u << (end - p)), end);
#endif
    while (p < end && kind(*p) == kWord) ++p;
    return p;
}

}  // namespace

// A command text cut into words: blanks separate, double quotes group (and
// are removed), a ";" outside quotes ends the command. Words are views into
// the text; only a word with quotes inside it is rebuilt.
class Scene::Tokens {
public:
    explicit Tokens(std::string_view text) {
        const char* p = text.data();
        const char* const end = p + text.size();
        for (;;) {
            while (p < end && kind(*p) == kBlank) ++p;
            if (p == end || *p == ';') break;
            const char* first = p;
            p = endOfWord(p, end);
            if (p < end && *p == '"') {
                // A word with quotes: blanks and ";" inside them belong to it.
                bool inQuotes = false;
                while (p < end && (inQuotes || kind(*p) != kBlank) && (inQuotes || *p != ';')) {
                    if (*p == '"') inQuotes = !inQuotes;
                    ++p;
                }
                add(unquote(std::string_view(first, static_cast<size_t>(p - first))));
            } else {
                add(std::string_view(first, static_cast<size_t>(p - first)));
            }
        }
    }

    size_t size() const { return count_; }
    std::string_view operator[](size_t i) const { return i < kInline ? words_.inline_[i] : overflow_[i - kInline]; }

    // Index of flag (short or long form), or 0 when absent.
    size_t find(std::string_view shortFlag, std::string_view longFlag = std::string_view()) const {
        for (size_t i = 1; i < count_; ++i)
            if ((*this)[i] == shortFlag || (!longFlag.empty() && (*this)[i] == longFlag)) return i;
        return 0;
    }
    // The word after flag; a view with no data when the flag or its value is
    // missing.
    std::string_view value(std::string_view shortFlag, std::string_view longFlag = std::string_view()) const {
        size_t i = find(shortFlag, longFlag);
        return (i && i + 1 < count_) ? (*this)[i + 1] : std::string_view();
    }

private:
    void add(std::string_view word) {
        if (count_ < kInline)
            ::new (&words_.inline_[count_]) std::string_view(word);
        else
            overflow_.push_back(word);
        ++count_;
    }

    std::string_view unquote(std::string_view word) {
        if (word.size() >= 2 && word.front() == '"' && word.back() == '"' &&
            word.substr(1, word.size() - 2).find('"') == std::string_view::npos)
            return word.substr(1, word.size() - 2);
        std::string rebuilt;
        for (char c : word)
            if (c != '"') rebuilt += c;
        owned_.push_front(std::move(rebuilt));
        return owned_.front();
    }

    // The commands of this host have a dozen words at most; more go to the
    // overflow list.
    static constexpr size_t kInline = 16;
    union Words {
        Words() {}  // words are made as they are added
        std::string_view inline_[kInline];
    } words_;
    size_t count_ = 0;
    std::vector<std::string_view> overflow_;
    std::forward_list<std::string> owned_;  // stable addresses for rebuilt words
};

void* allocateSceneMemory(std::size_t bytes) {
    constexpr std::size_t kLargePage = 2u << 20;
    void* p = nullptr;
    if (bytes >= kLargePage / 2) {
        const std::size_t whole = (bytes + kLargePage - 1) / kLargePage * kLargePage;
        p = std::aligned_alloc(kLargePage, whole);
#ifdef MADV_HUGEPAGE
        if (p) madvise(p, whole, MADV_HUGEPAGE);  // a hint only
#endif
    } else {
        p = std::malloc(bytes ? bytes : 1);
    }
    if (!p) throw std::bad_alloc();
    return p;
}

namespace {
// Writes one byte of every page, so that the kernel provides them all now.
void writePages(void* memory, std::size_t bytes) {
    volatile char* p = static_cast<volatile char*>(memory);
    for (std::size_t at = 0; at < bytes; at += 4096) p[at] = 0;
}
}  // namespace

// New memory is slow the first time it is written: the kernel provides and
// clears each page then (on a virtual machine, for memory not used lately,
// at about 1 GB/s, a fifth of the walk of a large plant). Once a scene has
// outgrown its first block, the block after the one being filled is
// allocated ahead and a helper thread writes its pages, so that this
// overlaps the filling instead of stalling it. Small scenes never start
// the helper; without it, a block is made when it is needed.
//
// The helper lives as long as the supply, on a small stack, and never
// allocates: a thread that does gets a heap of its own from the C library,
// 64 MiB of address space, which a process under an address-space limit
// would rather spend on points.
class Scene::BlockSupply {
public:
    static constexpr std::size_t kBytes = 3 * sizeof(float) * kBlockPoints;

    ~BlockSupply() {
        if (helper_ == Helper::kRunning) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                stop_ = true;
            }
            changed_.notify_all();
            pthread_join(thread_, nullptr);  // after it has finished any block
        }
        std::free(next_);
    }

    // A new block of kBlockPoints points.
    float* take() {
        float* block = next_;
        if (block) {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return pending_ == nullptr; });
            next_ = nullptr;
        } else {
            block = static_cast<float*>(allocateSceneMemory(kBytes));
        }
        if (++taken_ > 1) prepare();
        return block;
    }

    // The scene was emptied; a block made ready stays for its next meshes.
    void restart() { taken_ = 0; }

private:
    void prepare() noexcept {
        if (helper_ == Helper::kNotStarted) start();
        if (helper_ != Helper::kRunning) return;
        float* block = nullptr;
        try {
            block = static_cast<float*>(allocateSceneMemory(kBytes));
        } catch (const std::bad_alloc&) {
            return;  // only the head start is lost
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pending_ = block;
        }
        changed_.notify_all();
        next_ = block;
    }

    void start() noexcept {
        helper_ = Helper::kCannotStart;
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0) return;
        pthread_attr_setstacksize(&attributes, 128u << 10);
        if (pthread_create(&thread_, &attributes, &BlockSupply::run, this) == 0) helper_ = Helper::kRunning;
        pthread_attr_destroy(&attributes);
    }

    static void* run(void* supply) {
        static_cast<BlockSupply*>(supply)->serve();
        return nullptr;
    }

    // The helper: writes the pages of each block handed to it until told
    // to stop.
    void serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return pending_ != nullptr || stop_; });
            if (!pending_) return;
            float* const block = pending_;
            lock.unlock();
            writePages(block, kBytes);
            lock.lock();
            pending_ = nullptr;
            changed_.notify_all();
        }
    }

    float* next_ = nullptr;  // the block made ready (or being made ready)
    unsigned taken_ = 0;
    enum class Helper { kNotStarted, kRunning, kCannotStart } helper_ = Helper::kNotStarted;
    pthread_t thread_{};
    // Shared with the helper:
    std::mutex mutex_;
    std::condition_variable changed_;
    float* pending_ = nullptr;  // the block whose pages the helper is to write
    bool stop_ = false;
};

Scene::Scene() { clear(); }
Scene::~Scene() = default;
Scene::Scene(Scene&&) = default;
Scene& Scene::operator=(Scene&&) = default;

void Scene::clear() {
    blocks_.clear();
    if (supply_) supply_->restart();
    pointTotal_ = 0;
    meshes_.clear();
    topologies_.clear();
    shaders_.clear();
    groups_.clear();
    shaderNames_.clear();
    groupNames_.clear();
    selection_.clear();
    nextMeshNumber_ = 1;
    reportedFull_ = false;
    shaders_.push_back({"lambert1", "lambert", {0.5f, 0.5f, 0.5f}});
    shaderNames_.push_back("lambert1");
    groups_.push_back({"initialShadingGroup", 0});
    groupNames_.push_back("initialShadingGroup");
}

long Scene::findTopology(const int* counts, unsigned faceCount, const int* connects, unsigned connectCount) const {
    // Consecutive meshes nearly always share their topology (tube after
    // tube), so the most recent ones are checked before a new one is made.
    const size_t checked = topologies_.size() < 4 ? topologies_.size() : 4;
    for (size_t k = 0; k < checked; ++k) {
        const size_t i = topologies_.size() - 1 - k;
        const Topology& t = topologies_[i];
        if (t.counts.size() == faceCount && t.connects.size() == connectCount &&
            std::memcmp(t.counts.data(), counts, faceCount * sizeof(int)) == 0 &&
            std::memcmp(t.connects.data(), connects, connectCount * sizeof(int)) == 0)
            return static_cast<long>(i);
    }
    return -1;
}

bool Scene::validTopology(const int* counts, unsigned faceCount, const int* connects, unsigned connectCount,
                          unsigned pointCount) const {
    unsigned long expected = 0;
    for (unsigned f = 0; f < faceCount; ++f) {
        if (counts[f] < 3) {
            displayError("polygon with fewer than 3 vertices");
            return false;
        }
        expected += static_cast<unsigned>(counts[f]);
    }
    if (expected != connectCount) {
        displayError("inconsistent mesh description");
        return false;
    }
    for (unsigned i = 0; i < connectCount; ++i) {
        if (connects[i] < 0 || static_cast<unsigned>(connects[i]) >= pointCount) {
            displayError("mesh face refers to a point that does not exist");
            return false;
        }
    }
    return true;
}

unsigned Scene::addTopology(const int* counts, unsigned faceCount, const int* connects, unsigned connectCount) {
    Topology t{std::vector<int>(counts, counts + faceCount), std::vector<int>(connects, connects + connectCount), -1};
    for (int i : t.connects) t.maxIndex = std::max<long>(t.maxIndex, i);
    topologies_.push_back(std::move(t));
    return static_cast<unsigned>(topologies_.size() - 1);
}

long Scene::addMesh(const float* xyz, unsigned pointCount, const int* counts, unsigned faceCount, const int* connects,
                    unsigned connectCount, unsigned stride) {
    if (pointCount == 0 || faceCount == 0) {
        displayError("inconsistent mesh description");
        return -1;
    }
    const long known = findTopology(counts, faceCount, connects, connectCount);
    if (known >= 0) {
        // A topology seen before was checked then; only its point range
        // depends on this mesh.
        if (topologies_[static_cast<size_t>(known)].maxIndex >= static_cast<long>(pointCount)) {
            displayError("mesh face refers to a point that does not exist");
            return -1;
        }
    } else if (!validTopology(counts, faceCount, connects, connectCount, pointCount)) {
        return -1;
    }
    if (pointCount > pointLimit_ || pointTotal_ > pointLimit_ - pointCount) {
        if (!reportedFull_) {
            displayError("the scene holds its limit of " + std::to_string(pointLimit_) +
                         " points; no further mesh is created");
            reportedFull_ = true;
        }
        return -1;
    }
    // Memory running out refuses the mesh as a full scene does, and
    // leaves the scene as it was.
    const std::size_t blockCount = blocks_.size();
    unsigned topology = 0;
    try {
        if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < 3 * std::size_t{pointCount}) {
            PointBlock block;
            if (pointCount > kBlockPoints) {
                block.capacity = 3 * static_cast<std::size_t>(pointCount);
                block.floats.reset(static_cast<float*>(allocateSceneMemory(sizeof(float) * block.capacity)));
            } else {
                if (!supply_) supply_ = std::make_unique<BlockSupply>();
                block.capacity = 3 * kBlockPoints;
                block.floats.reset(supply_->take());
            }
            blocks_.push_back(std::move(block));
        }
        if (meshes_.size() == meshes_.capacity()) meshes_.reserve(std::max<std::size_t>(64, 2 * meshes_.size()));
        topology = known >= 0 ? static_cast<unsigned>(known) : addTopology(counts, faceCount, connects, connectCount);
    } catch (const std::bad_alloc&) {
        blocks_.resize(blockCount);
        if (!reportedFull_) {
            displayError("the scene has no memory for more points; no further mesh is created");
            reportedFull_ = true;
        }
        return -1;
    }
    PointBlock& block = blocks_.back();
    MeshNode mesh;
    mesh.number = nextMeshNumber_++;
    mesh.block = static_cast<unsigned>(blocks_.size() - 1);
    mesh.offset = static_cast<unsigned>(block.used / 3);
    mesh.pointCount = pointCount;
    mesh.topology = topology;
    mesh.shadingGroup = -1;
    float* out = block.floats.get() + block.used;
    block.used += 3 * static_cast<std::size_t>(pointCount);
    for (unsigned i = 0; i < pointCount; ++i, out += 3) {
        const float* p = xyz + static_cast<std::size_t>(i) * stride;
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
    }
    pointTotal_ += pointCount;
    meshes_.push_back(mesh);
    return static_cast<long>(meshes_.size() - 1);
}

namespace {
template <std::size_t N>
std::size_t numberedName(const char (&prefix)[N], unsigned number, char* out) {
    constexpr std::size_t size = N - 1;
    std::memcpy(out, prefix, size);
    char* end = std::to_chars(out + size, out + size + 12, number).ptr;
    *end = '\0';
    return static_cast<std::size_t>(end - out);
}
}  // namespace

std::size_t Scene::transformName(const MeshNode& mesh, char* out) {
    return numberedName(kTransformPrefix, mesh.number, out);
}

std::size_t Scene::shapeName(const MeshNode& mesh, char* out) { return numberedName(kShapePrefix, mesh.number, out); }

std::string Scene::transformName(const MeshNode& mesh) {
    char name[32];
    return std::string(name, transformName(mesh, name));
}

std::string Scene::shapeName(const MeshNode& mesh) {
    char name[32];
    return std::string(name, shapeName(mesh, name));
}

int Scene::shaderOf(const MeshNode& mesh) const {
    return mesh.shadingGroup < 0 ? -1 : groups_[static_cast<size_t>(mesh.shadingGroup)].shader;
}

int Scene::findIn(const std::vector<std::string>& names, std::string_view name) const {
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<int>(i);
    return -1;
}

int Scene::findShader(std::string_view name) const { return findIn(shaderNames_, name); }

int Scene::findShadingGroup(std::string_view name) const { return findIn(groupNames_, name); }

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
    bool ok = false;
    if (meshCommand(command, ok)) return ok;
    Tokens t(command);
    if (t.size() == 0) return true;
    const std::string_view name = t[0];
    if (name == "shadingNode") return shadingNode(t);
    if (name == "sets") return sets(t);
    if (name == "connectAttr") return connectAttr(t);
    if (name == "setAttr") return setAttr(t);
    if (name == "select") return select(t);
    if (name == "defaultNavigation") return defaultNavigation(t);
    displayError("Cannot find procedure \"" + str(name) + "\".");
    return false;
}

// shadingNode -asShader <type> -n <name>
bool Scene::shadingNode(const Tokens& t) {
    const std::string_view type = t.value("-asShader");
    const std::string_view wanted = t.value("-n", "-name");
    if (!type.data() || !wanted.data()) {
        displayError("shadingNode: only -asShader <type> -n <name> is supported");
        return false;
    }
    std::string name = uniqueName(str(wanted));
    shaderNames_.push_back(name);
    shaders_.push_back({name, str(type), {0.5f, 0.5f, 0.5f}});
    return true;
}

// sets -renderable true -noSurfaceShader true -empty -name <name>
// sets -e -fe <set> <member>...
bool Scene::sets(const Tokens& t) {
    if (t.find("-e", "-edit")) {
        const size_t fe = t.find("-fe", "-forceElement");
        if (!fe || fe + 2 >= t.size()) {
            displayError("sets: only -e -fe <set> <member> is supported in edit mode");
            return false;
        }
        std::vector<std::string_view> members;
        for (size_t i = fe + 2; i < t.size(); ++i) members.push_back(t[i]);
        return addToSet(t[fe + 1], members.data(), members.size());
    }
    const std::string_view wanted = t.value("-n", "-name");
    if (!wanted.data() || !t.find("-empty", "-em")) {
        displayError("sets: only -empty -name <name> is supported for a new set");
        return false;
    }
    std::string name = uniqueName(str(wanted));
    groupNames_.push_back(name);
    groups_.push_back({name, -1});
    return true;
}

bool Scene::addToSet(std::string_view set, const std::string_view* members, std::size_t count) {
    const int group = findShadingGroup(set);
    if (group < 0) {
        displayError("No object matches name: " + str(set));
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        const long mesh = findMesh(members[i]);
        if (mesh < 0) {
            displayError("No object matches name: " + str(members[i]));
            return false;
        }
        meshes_[static_cast<size_t>(mesh)].shadingGroup = group;
    }
    return true;
}

// connectAttr [-f] <shader>.outColor <group>.surfaceShader
bool Scene::connectAttr(const Tokens& t) {
    std::string_view plugs[2];
    size_t found = 0;
    for (size_t i = 1; i < t.size(); ++i) {
        if (t[i] == "-f" || t[i] == "-force") continue;
        if (found == 2) {
            found = 3;
            break;
        }
        plugs[found++] = t[i];
    }
    if (found != 2) {
        displayError("connectAttr: two attributes expected");
        return false;
    }
    const std::string_view src = plugs[0], dst = plugs[1];
    const size_t sdot = src.find('.'), ddot = dst.find('.');
    if (sdot == std::string_view::npos || ddot == std::string_view::npos || src.substr(sdot) != ".outColor" ||
        dst.substr(ddot) != ".surfaceShader") {
        displayError("connectAttr: only <shader>.outColor to <set>.surfaceShader is supported");
        return false;
    }
    const int shader = findShader(src.substr(0, sdot));
    const int group = findShadingGroup(dst.substr(0, ddot));
    if (shader < 0 || group < 0) {
        displayError("The source or destination attribute does not exist: " + str(src) + " " + str(dst));
        return false;
    }
    groups_[static_cast<size_t>(group)].shader = shader;
    return true;
}

// setAttr "<shader>.color" -type double3 <r> <g> <b>
bool Scene::setAttr(const Tokens& t) {
    if (t.size() != 7 || t.find("-type") != 2 || t[3] != "double3") {
        displayError("setAttr: only \"<shader>.color\" -type double3 r g b is supported");
        return false;
    }
    const std::string_view plug = t[1];
    const size_t dot = plug.find('.');
    const int shader = dot == std::string_view::npos ? -1 : findShader(plug.substr(0, dot));
    if (shader < 0 || plug.substr(dot) != ".color") {
        displayError("No object matches name: " + str(plug));
        return false;
    }
    Colour c;
    if (!parseFloat(t[4], c.r) || !parseFloat(t[5], c.g) || !parseFloat(t[6], c.b)) {
        displayError("setAttr: the colour is not three numbers");
        return false;
    }
    shaders_[static_cast<size_t>(shader)].colour = c;
    return true;
}

// select <name>...
bool Scene::select(const Tokens& t) {
    std::vector<std::string_view> names;
    for (size_t i = 1; i < t.size(); ++i) names.push_back(t[i]);
    return selectNames(names.data(), names.size());
}

bool Scene::selectNames(const std::string_view* names, std::size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (findMesh(names[i]) < 0 && findShader(names[i]) < 0 && findShadingGroup(names[i]) < 0) {
            displayError("No object matches name: " + str(names[i]));
            return false;
        }
    }
    // The strings keep their capacity from one selection to the next.
    selection_.resize(count);
    for (size_t i = 0; i < count; ++i) selection_[i].assign(names[i].data(), names[i].size());
    return true;
}

// defaultNavigation -source <shader> -destination |<transform>|<shape>.instObjGroups[0] -connectToExisting
bool Scene::defaultNavigation(const Tokens& t) {
    const std::string_view source = t.value("-source");
    const std::string_view destination = t.value("-destination");
    if (!source.data() || !destination.data() || !t.find("-connectToExisting")) {
        displayError("defaultNavigation: only -source -destination -connectToExisting is supported");
        return false;
    }
    return connectToInstance(source, destination);
}

bool Scene::connectToInstance(std::string_view source, std::string_view destination) {
    const int shader = findShader(source);
    if (shader < 0) {
        displayError("No object matches name: " + str(source));
        return false;
    }
    constexpr std::string_view suffix = ".instObjGroups[0]";
    const std::string_view d = destination;
    if (d.size() <= suffix.size() || d.substr(d.size() - suffix.size()) != suffix) {
        displayError("defaultNavigation: the destination is not an instObjGroups plug: " + str(d));
        return false;
    }
    const long mesh = findMesh(d.substr(0, d.size() - suffix.size()));
    if (mesh < 0) {
        displayError("No object matches name: " + str(d));
        return false;
    }
    // Connecting a shader to an instance puts the instance into the
    // shader's shading group.
    int group = -1;
    for (size_t g = 0; g < groups_.size(); ++g)
        if (groups_[g].shader == shader) {
            group = static_cast<int>(g);
            break;
        }
    if (group < 0) {
        displayError("The shader " + str(source) + " has no shading group");
        return false;
    }
    meshes_[static_cast<size_t>(mesh)].shadingGroup = group;
    return true;
}

namespace {
// A word of a command in its plain form: not empty, not a flag, no blank,
// ";" or quote in it.
bool plainWord(std::string_view word) {
    const char* const end = word.data() + word.size();
    return !word.empty() && word[0] != '-' && endOfWord(word.data(), end) == end;
}

// Takes prefix off the front of text when it is there. The prefix is a
// literal, so the comparison is a few loads of known size.
template <std::size_t N>
bool take(std::string_view& text, const char (&prefix)[N]) {
    constexpr std::size_t size = N - 1;
    if (text.size() < size || std::memcmp(text.data(), prefix, size) != 0) return false;
    text.remove_prefix(size);
    return true;
}
}  // namespace

// The plug-in sends three commands for every mesh, always in the same
// form. Recognised by their fixed parts, they go to the handlers with the
// same words the general reading would give, without it:
//   sets -e -fe <set> <member>
//   select <name>
//   defaultNavigation -source <shader> -destination <plug> -connectToExisting;
// Any other text, with other spacing or flags among them, is read in full.
bool Scene::meshCommand(std::string_view command, bool& ok) {
    std::string_view rest = command;
    if (take(rest, "select ")) {
        if (!plainWord(rest)) return false;
        ok = selectNames(&rest, 1);
        return true;
    }
    if (take(rest, "sets -e -fe ")) {
        const size_t blank = rest.find(' ');
        if (blank == std::string_view::npos) return false;
        const std::string_view set = rest.substr(0, blank);
        const std::string_view member = rest.substr(blank + 1);
        if (!plainWord(set) || !plainWord(member)) return false;
        ok = addToSet(set, &member, 1);
        return true;
    }
    if (take(rest, "defaultNavigation -source ")) {
        const size_t blank = rest.find(' ');
        if (blank == std::string_view::npos) return false;
        const std::string_view source = rest.substr(0, blank);
        rest.remove_prefix(blank);
        constexpr std::string_view tail = " -connectToExisting;";
        if (!take(rest, " -destination ") || rest.size() <= tail.size() ||
            rest.substr(rest.size() - tail.size()) != tail)
            return false;
        const std::string_view destination = rest.substr(0, rest.size() - tail.size());
        if (!plainWord(source) || !plainWord(destination)) return false;
        ok = connectToInstance(source, destination);
        return true;
    }
    return false;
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
