/*
 * Keeps a list of bred generations in memory in step with their folders on disk. open() must come
 * first: it fixes folder_ and fills the list through scanLocked(), which reads each folder's index
 * and lets placeParent() link it to an earlier generation. A new generation goes through stage(),
 * which makes a hidden folder, then commit(), which numbers it and renames it into place, or
 * discard(). mutex_ guards the list, the next number and the file counters; scanLocked() expects
 * it to be held.
 */
#include "studio/Library.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "Host.h"
#include "breeding/Breeding.h"

namespace verdixcli {

namespace {

namespace fs = std::filesystem;

constexpr const char* kStagePrefix = ".making-";
// The largest index the studio reads from its folder.
constexpr off_t kIndexBytes = 64 << 20;

bool allDigits(const std::string& text, std::size_t from, std::size_t to) {
    if (from >= to || to > text.size()) return false;
    for (std::size_t i = from; i < to; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// "g001" -> 1; 0 when name is no generation's folder name.
unsigned generationNumber(const std::string& name) {
    // Takes 3 to 9 digits, so the number fits an unsigned; "g000" gives 0 and so counts as no
    // generation.
    if (name.size() < 4 || name.size() > 10 || name[0] != 'g' || !allDigits(name, 1, name.size())) return 0;
    const unsigned long n = std::strtoul(name.c_str() + 1, nullptr, 10);
    return n > 0 && n < 1000000000 ? static_cast<unsigned>(n) : 0;
}

// At least three digits, more when needed: 12 gives "g012", 1000 gives "g1000", which
// generationNumber() reads back.
std::string generationName(unsigned number) {
    char text[16];
    std::snprintf(text, sizeof text, "g%03u", number);
    return text;
}

// Uses lstat, so a symbolic link to a folder does not count as one.
bool isRealDirectory(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// "fam-07" -> 7, 0 when it is not a sibling's name.
unsigned siblingNumber(const std::string& name) {
    if (name.size() < 6 || name.size() > 10 || name.compare(0, 4, "fam-") != 0 || !allDigits(name, 4, name.size()))
        return 0;
    return static_cast<unsigned>(std::strtoul(name.c_str() + 4, nullptr, 10));
}

// Where a generation's parent is, from the name its index gives.
void placeParent(StudioGeneration& g, const std::vector<StudioGeneration>& before) {
    const std::string& parent = g.index.head.parent;
    g.parentKind = "unknown";
    // At most 4 digits after the word; the remainder keeps the number in 0 to 15, so "species 17"
    // is 1.
    if (parent.compare(0, 8, "species ") == 0 && allDigits(parent, 8, parent.size()) && parent.size() <= 12) {
        g.parentKind = "species";
        g.species = static_cast<unsigned>(std::strtoul(parent.c_str() + 8, nullptr, 10)) % 16;
        return;
    }
    if (parent == "typed") {
        g.parentKind = "typed";
        return;
    }
    const std::size_t slash = parent.find('/');
    auto holds = [](const StudioGeneration& e, unsigned k) {
        return std::any_of(e.index.siblings.begin(), e.index.siblings.end(),
                           [k](const SiblingEntry& s) { return s.sibling == k; });
    };
    if (slash != std::string::npos) {
        const unsigned number = generationNumber(parent.substr(0, slash));
        const unsigned k = siblingNumber(parent.substr(slash + 1));
        // Placed only when that generation was read and lists that sibling; a name with a slash
        // that fails this stays "unknown" and is not tried by the searches below.
        for (const StudioGeneration& e : before)
            if (e.number == number && k && holds(e, k)) {
                g.parentKind = "sibling";
                g.parentId = parent;
                return;
            }
        return;
    }
    // A family the CLI bred from a sibling's file names it by the file
    // alone ("fam-07"); the file its command grew tells the folder
    // ("-f .../g002/fam-07.lsys"), or else the latest earlier generation of
    // the generation before that has such a sibling.
    const unsigned k = siblingNumber(parent);
    if (!k) return;
    const std::vector<std::string>& command = g.index.head.command;
    // Runs from the last argument down to index 1, so command[i - 1] exists and the last -f wins;
    // an empty command skips the loop.
    for (std::size_t i = command.size(); i-- > 1;) {
        if (command[i - 1] != "-f") continue;
        const fs::path file(command[i]);
        const std::string folder = file.parent_path().filename().string();
        const unsigned number = generationNumber(folder);
        if (file.stem().string() != parent || !number) break;
        for (const StudioGeneration& e : before)
            if (e.number == number && holds(e, k)) {
                g.parentKind = "sibling";
                g.parentId = folder + "/" + parent;
                return;
            }
        break;
    }
    // Newest first: with g002 and g004 both of family generation 2 and both holding fam-07, a
    // child of generation 3 goes to g004.
    for (auto e = before.rbegin(); e != before.rend(); ++e)
        if (e->index.head.generation + 1 == g.index.head.generation && holds(*e, k)) {
            g.parentKind = "sibling";
            g.parentId = e->name + "/" + parent;
            return;
        }
}

}  // namespace

bool isSiblingId(const std::string& id) {
    const std::size_t slash = id.find('/');
    return slash != std::string::npos && generationNumber(id.substr(0, slash)) != 0 &&
           siblingNumber(id.substr(slash + 1)) != 0;
}

bool StudioLibrary::open(const std::string& folder, std::string& why) {
    struct stat info;
    if (stat(folder.c_str(), &info) != 0) {
        if (errno != ENOENT || mkdir(folder.c_str(), 0755) != 0) {
            why = "cannot make the studio's folder " + folder + ": " + std::strerror(errno);
            return false;
        }
    } else if (!S_ISDIR(info.st_mode)) {
        why = "the studio's folder " + folder + " is not a folder";
        return false;
    }
    char* real = realpath(folder.c_str(), nullptr);
    if (!real) {
        why = "cannot find the studio's folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    // The resolved absolute path, so a later change of working directory does not move the
    // studio's folder.
    folder_ = real;
    free(real);
    // A studio stopped while it made a generation leaves its hidden folder.
    std::error_code ec;
    // Takes every staged folder found, so open() has to run before any stage() whose folder is
    // still wanted.
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, std::strlen(kStagePrefix), kStagePrefix) == 0) fs::remove_all(entry.path(), ec);
    }
    rescan();
    return true;
}

void StudioLibrary::rescan() {
    std::lock_guard<std::mutex> lock(mutex_);
    scanLocked();
}

void StudioLibrary::scanLocked() {
    std::vector<std::pair<unsigned, std::string>> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
        const std::string name = entry.path().filename().string();
        const unsigned number = generationNumber(name);
        if (number && isRealDirectory(entry.path().string())) found.emplace_back(number, name);
    }
    std::sort(found.begin(), found.end());
    std::vector<StudioGeneration> read;
    for (const auto& [number, name] : found) {
        // Counted before the index is read: a folder left out of the list still keeps its number
        // from being given again.
        next_ = std::max(next_, number + 1);
        const std::string index = folder_ + "/" + name + "/fam.json";
        struct stat info;
        if (lstat(index.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kIndexBytes) continue;
        StudioGeneration g;
        g.number = number;
        g.name = name;
        std::string error;
        if (!readFamilyIndex(index, g.index, error)) {
            hostMessage("studio: " + name + " is left out: " + error);
            continue;
        }
        // Sees only the generations read so far, which the sort by number makes the earlier ones,
        // so a parent cannot be the generation itself or a later one.
        placeParent(g, read);
        read.push_back(std::move(g));
    }
    generations_ = std::move(read);
}

std::vector<StudioGeneration> StudioLibrary::generations() {
    std::lock_guard<std::mutex> lock(mutex_);
    return generations_;
}

bool StudioLibrary::findSibling(const std::string& id, StudioGeneration& generation, SiblingEntry& sibling) {
    if (!isSiblingId(id)) return false;
    const std::size_t slash = id.find('/');
    const unsigned number = generationNumber(id.substr(0, slash));
    const unsigned k = siblingNumber(id.substr(slash + 1));
    std::lock_guard<std::mutex> lock(mutex_);
    for (const StudioGeneration& g : generations_) {
        if (g.number != number) continue;
        // The text must also equal the name siblingBase() gives, so another spelling of the same
        // number, such as one with more leading zeros, finds nothing.
        for (const SiblingEntry& s : g.index.siblings)
            if (s.sibling == k && siblingBase("fam", k, g.index.head.siblings) == id.substr(slash + 1)) {
                generation = g;
                sibling = s;
                return true;
            }
    }
    return false;
}

std::string StudioLibrary::stage(std::string& why) {
    // mkdtemp() fills in the X's in place and makes the folder, so two generations being made at
    // once get different ones. Lying inside folder_ keeps the later rename on one file system.
    std::string pattern = folder_ + "/" + kStagePrefix + "XXXXXX";
    if (!mkdtemp(pattern.data())) {
        why = "cannot make a folder in " + folder_ + ": " + std::strerror(errno);
        return "";
    }
    return pattern;
}

std::string StudioLibrary::commit(const std::string& staged,
                                  const std::function<bool(const std::string&, std::string&)>& finish,
                                  std::string& why) {
    // Held through finish() as well, so finish must not call a method of this library that locks,
    // or it would wait for itself.
    std::lock_guard<std::mutex> lock(mutex_);
    // A CLI run may have made folders since: the number goes past them.
    scanLocked();
    for (unsigned tries = 0; tries < 1000; ++tries) {
        const std::string name = generationName(next_);
        const std::string target = folder_ + "/" + name;
        struct stat info;
        if (lstat(target.c_str(), &info) == 0) {
            ++next_;
            continue;
        }
        // Runs inside the loop because the name may change: if the rename finds the name taken,
        // finish is called again with the next one, so it must be able to overwrite what it wrote.
        if (!finish(name, why)) break;
        // RENAME_NOREPLACE makes the test and the move one step: a folder that another process
        // made after the lstat() gives EEXIST. A plain rename() could replace an empty folder.
        if (renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST) {
                ++next_;
                continue;
            }
            why = "cannot put " + name + " in place: " + std::strerror(errno);
            break;
        }
        ++next_;
        scanLocked();
        return name;
    }
    if (why.empty()) why = "no free generation number";
    discard(staged);
    return "";
}

void StudioLibrary::discard(const std::string& staged) {
    std::error_code ec;
    fs::remove_all(staged, ec);
}

// Numbers come from a counter per sub and prefix, read from the folder on first use and kept in
// memory after. With prefix "a-" and files a-0003.png and a-0012.gif the first call gives a-0013,
// whatever the extension. The file is not made here; the counter alone keeps two calls apart.
std::string StudioLibrary::freshName(const std::string& sub, const std::string& prefix, const std::string& extension) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string dir = folder_ + "/" + sub;
    mkdir(dir.c_str(), 0755);
    const std::string key = sub + "/" + prefix;
    auto counter = counters_.find(key);
    if (counter == counters_.end()) {
        unsigned most = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.compare(0, prefix.size(), prefix) != 0) continue;
            std::size_t end = prefix.size();
            while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
            // Longer runs of digits are passed over, so the value fits an unsigned.
            if (end > prefix.size() && end - prefix.size() < 9)
                most = std::max(most, static_cast<unsigned>(std::strtoul(name.c_str() + prefix.size(), nullptr, 10)));
        }
        counter = counters_.emplace(key, most).first;
    }
    char number[16];
    std::snprintf(number, sizeof number, "%04u", ++counter->second);
    return sub + "/" + prefix + number + extension;
}

}  // namespace verdixcli
