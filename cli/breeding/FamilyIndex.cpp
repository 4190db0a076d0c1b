/*
 * Reads, writes and merges the JSON index of a family of siblings. Reading streams the siblings
 * one by one through readSibling into the index, then reads the head, and only then checks the
 * sibling numbers against the family's size, since that size is not known earlier. Writing builds
 * the text a sibling at a time in the form the reader accepts, with floatValue and readPoint as
 * the two halves of an exact float round trip. IndexMerge collects parts in tables addressed by
 * sibling number, so add comes first, once per part, and finish then empties it. Failures return
 * false with the reason in error.
 */
#include "breeding/FamilyIndex.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "input/JsonInput.h"

namespace verdixcli {

using nlohmann::json;
using B = IndexBounds;

namespace {

bool refuse(std::string& error, const std::string& why) {
    error = why;
    return false;
}

// Demands exactly the fields in known: strangers are refused first, then gaps. Callers run it
// before they use value["name"], because operator[] on a const json object has no defined result
// for a missing key.
bool knownFields(const json& value, const std::string& where, std::initializer_list<const char*> known,
                 std::string& error) {
    if (!value.is_object()) return refuse(error, where + " is " + kindOf(value) + ", not an object");
    for (auto it = value.begin(); it != value.end(); ++it) {
        bool ok = false;
        for (const char* k : known) ok = ok || it.key() == k;
        // The key goes through textValue before it is printed, since dump() throws on a string
        // that is not UTF-8.
        if (!ok)
            return refuse(error, where + "." + json(textValue(it.key())).dump() + " is not a field verdix records");
    }
    for (const char* k : known)
        if (!value.contains(k)) return refuse(error, where + " has no " + k);
    return true;
}

bool readCount(const json& value, const std::string& where, unsigned low, unsigned high, unsigned& out,
               std::string& error) {
    // The number's type decides, not its value: 3.0 is a float to the JSON library and is refused,
    // though it is whole.
    if (!value.is_number_unsigned() && !value.is_number_integer())
        return refuse(error, where + " is " + kindOf(value) + ", not a whole number");
    if (value.is_number_integer() && value.get<int64_t>() < 0)
        return refuse(error, where + " is " + std::to_string(value.get<int64_t>()) + ", not from " +
                                 std::to_string(low) + " to " + std::to_string(high));
    const uint64_t v = value.get<uint64_t>();
    // Compared in 64 bits, before the cast: 4294967297 would otherwise be cut to 1 and pass.
    if (v < low || v > high)
        return refuse(error, where + " is " + std::to_string(v) + ", not from " + std::to_string(low) + " to " +
                                 std::to_string(high));
    out = static_cast<unsigned>(v);
    return true;
}

bool readTextField(const json& value, const std::string& where, std::string& out, std::string& error) {
    if (readText(value, B::kText, out)) return true;
    return refuse(error,
                  where + " is " + kindOf(value) + ", not text of at most " + std::to_string(B::kText) + " bytes");
}

bool readTexts(const json& value, const std::string& where, std::size_t most, std::vector<std::string>& out,
               std::string& error) {
    if (!value.is_array()) return refuse(error, where + " is " + kindOf(value) + ", not a list");
    // The length is checked before any entry is copied, so an oversized list costs no further
    // memory here.
    if (value.size() > most)
        return refuse(error,
                      where + " has " + std::to_string(value.size()) + " entries, more than " + std::to_string(most));
    out.clear();
    for (std::size_t i = 0; i < value.size(); ++i) {
        out.emplace_back();
        if (!readTextField(value[i], where + "[" + std::to_string(i) + "]", out.back(), error)) return false;
    }
    return true;
}

bool readHead(const json& value, FamilyHead& head, std::string& error) {
    if (!knownFields(value, "family", {"seed", "siblings", "parent", "generation", "command"}, error)) return false;
    if (!readSeed(value["seed"], head.seed))
        return refuse(error, "family.seed is " + kindOf(value["seed"]) + ", not a seed");
    // The chain stops at the first field that fails, so error names that one and head may be left
    // partly filled. At least one sibling is required.
    return readCount(value["siblings"], "family.siblings", 1, B::kFamily, head.siblings, error) &&
           readTextField(value["parent"], "family.parent", head.parent, error) &&
           readCount(value["generation"], "family.generation", 0, 4294967295u, head.generation, error) &&
           readTexts(value["command"], "family.command", B::kArguments, head.command, error);
}

// Three finite numbers, each read back as the float it was written from.
bool readPoint(const json& value, const std::string& where, float out[3], std::string& error) {
    if (!value.is_array() || value.size() != 3)
        return refuse(error, where + " is " + kindOf(value) + ", not 3 numbers");
    for (std::size_t a = 0; a < 3; ++a) {
        if (!value[a].is_number())
            return refuse(error, where + "[" + std::to_string(a) + "] is " + kindOf(value[a]) + ", not a number");
        // The double's shortest decimal is the one written: read as a float
        // from it, not rounded twice.
        const double d = value[a].get<double>();
        char text[32];
        const auto written = std::to_chars(text, text + sizeof text, d);
        float f = 0;
        const auto read = std::from_chars(text, written.ptr, f);
        // from_chars reports a value outside the float range through ec and leaves f at 0, so 1e39
        // is caught here and not stored as 0 or infinity.
        if (read.ec != std::errc() || !std::isfinite(f))
            return refuse(error, where + "[" + std::to_string(a) + "] is " + std::string(text, written.ptr) +
                                     ", past what a 32-bit float holds");
        out[a] = f;
    }
    return true;
}

bool readBounds(const json& value, const std::string& where, SiblingEntry& s, std::string& error) {
    if (!knownFields(value, where, {"min", "max"}, error) || !readPoint(value["min"], where + ".min", s.min, error) ||
        !readPoint(value["max"], where + ".max", s.max, error))
        return false;
    // Equal corners pass, as a flat plant or a single point has them. bounded is set only after
    // this test, so a refused box is never marked as present.
    for (int a = 0; a < 3; ++a)
        if (!(s.min[a] <= s.max[a])) return refuse(error, where + ".min is above its max");
    s.bounded = true;
    return true;
}

bool readSibling(const json& value, std::size_t i, SiblingEntry& s, std::string& error) {
    const std::string where = "siblings[" + std::to_string(i) + "]";
    // Bounds are recorded since the sheets are drawn from the files.
    const bool bounded = value.is_object() && value.contains("bounds");
    // knownFields requires each name it is given, so an optional field has to be left out of the
    // list when the entry lacks it.
    if (!knownFields(value, where,
                     bounded ? std::initializer_list<const char*>{"sibling", "seed", "mutation", "files", "bounds"}
                             : std::initializer_list<const char*>{"sibling", "seed", "mutation", "files"},
                     error))
        return false;
    if (!readSeed(value["seed"], s.seed))
        return refuse(error, where + ".seed is " + kindOf(value["seed"]) + ", not a seed");
    // The number is held only to the general limit kFamily here, because the family's own size may
    // not have been read yet; readFamilyIndex checks that later. The index in where is the entry's
    // position from 0, not its sibling number.
    return readCount(value["sibling"], where + ".sibling", 1, B::kFamily, s.sibling, error) &&
           readTextField(value["mutation"], where + ".mutation", s.mutation, error) &&
           readTexts(value["files"], where + ".files", B::kFiles, s.files, error) &&
           (!bounded || readBounds(value["bounds"], where + ".bounds", s, error));
}

// A float as the shortest decimal that reads back as it.
json floatValue(float f) {
    // Widening the float directly would print its binary tail: 0.1f would appear as
    // 0.10000000149011612. Going through the float's shortest text gives the double 0.1, which
    // dumps as 0.1 and which readPoint turns back into the same float.
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, f);
    double d = 0;
    std::from_chars(text, written.ptr, d);
    return d;
}

}  // namespace

bool readFamilyIndex(std::istream& in, FamilyIndex& index, std::string& error) {
    JsonBounds bounds;
    // Raw strings may be longer than the text they stand for: 4096 bytes take 5464 as base64,
    // within the 16384 allowed here. The limit on the text itself is applied by readTextField.
    bounds.stringBytes = B::kText * 4;
    bounds.keptValues = 2 * B::kArguments + 64;  // the head; and each sibling on its own
    bounds.streamedValues = B::kSiblings;
    index = FamilyIndex();
    json kept;
    std::vector<bool> seen;
    // Receives each sibling as the parser completes it, so no document of all siblings is held. An
    // entry joins the index only once it has read completely; after a later failure the index
    // still holds those before it.
    const auto each = [&](json& sibling, std::string& why) {
        SiblingEntry entry;
        if (!readSibling(sibling, index.siblings.size(), entry, why)) return false;
        index.siblings.push_back(std::move(entry));
        return true;
    };
    if (!readJson(in, bounds, {}, kept, error, {"siblings"}, each)) return false;
    if (!kept.is_object()) return refuse(error, "it is " + kindOf(kept) + ", not an index (an object)");
    for (auto it = kept.begin(); it != kept.end(); ++it)
        if (it.key() != "family" && it.key() != "siblings")
            return refuse(error, json(textValue(it.key())).dump() + " is not a field verdix records in an index");
    if (!kept.contains("family")) return refuse(error, "it has no family");
    if (!kept.contains("siblings") || !kept["siblings"].is_array())
        return refuse(error, kept.contains("siblings") ? "siblings is " + kindOf(kept["siblings"]) + ", not a list"
                                                       : "it has no siblings");
    if (!readHead(kept["family"], index.head, error)) return false;
    // Slot 0 stays unused, as siblings count from 1. The range test in the loop has to come before
    // seen is indexed, since an entry may carry a number up to kFamily in a much smaller family.
    seen.assign(index.head.siblings + 1, false);
    for (const SiblingEntry& s : index.siblings) {
        if (s.sibling > index.head.siblings)
            return refuse(error, "sibling " + std::to_string(s.sibling) + " is not one of the family's " +
                                     std::to_string(index.head.siblings));
        if (seen[s.sibling]) return refuse(error, "sibling " + std::to_string(s.sibling) + " is in it twice");
        seen[s.sibling] = true;
    }
    return true;
}

bool readFamilyIndex(const std::string& path, FamilyIndex& index, std::string& error) {
    struct stat info;
    const bool found = ::stat(path.c_str(), &info) == 0;
    // Checked before opening, because opening a FIFO for reading would wait until something writes
    // to it.
    if (!found || !S_ISREG(info.st_mode)) {
        error = "cannot read the index " + path + ": " + (!found ? std::strerror(errno) : "it is not a regular file");
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the index " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!readFamilyIndex(in, index, error)) {
        error = "the index " + path + " does not read: " + error;
        return false;
    }
    return true;
}

namespace {
// text with margin spaces after each of its line ends.
void appendIndented(std::string& out, const std::string& text, std::size_t margin) {
    // Only line ends of the layout get the margin: dump() writes a line end inside a string as an
    // escape. The first line gets none, so the caller places it.
    for (char c : text) {
        out += c;
        if (c == '\n') out.append(margin, ' ');
    }
}
}  // namespace

std::string familyIndexText(const FamilyIndex& index) {
    // As json::dump(2) of the whole document, a sibling at a time: no
    // document of every sibling is built.
    const FamilyHead& h = index.head;
    // A list of pairs that each start with a string becomes a JSON object, and its keys are dumped
    // in alphabetical order, not in the order given here.
    const json head = {{"seed", seedValue(h.seed)},
                       {"siblings", h.siblings},
                       {"parent", textValue(h.parent)},
                       {"generation", h.generation},
                       {"command", textList(h.command)}};
    std::string text = "{\n  \"family\": ";
    appendIndented(text, head.dump(2), 2);
    text += ",\n  \"siblings\": ";
    if (index.siblings.empty()) {
        text += "[]";
    } else {
        text += "[\n";
        for (std::size_t i = 0; i < index.siblings.size(); ++i) {
            const SiblingEntry& s = index.siblings[i];
            json sibling = {{"sibling", s.sibling},
                            {"seed", seedValue(s.seed)},
                            {"mutation", textValue(s.mutation)},
                            {"files", textList(s.files)}};
            if (s.bounded)
                sibling["bounds"] = {{"min", {floatValue(s.min[0]), floatValue(s.min[1]), floatValue(s.min[2])}},
                                     {"max", {floatValue(s.max[0]), floatValue(s.max[1]), floatValue(s.max[2])}}};
            // Four spaces place the opening brace; with dump's own two, the sibling's fields then
            // stand at six, as they would in a dump of the whole document.
            text += "    ";
            appendIndented(text, sibling.dump(2), 4);
            text += i + 1 < index.siblings.size() ? ",\n" : "\n";
        }
        text += "  ]";
    }
    text += "\n}\n";
    return text;
}

bool IndexMerge::add(FamilyIndex&& part, const std::string& name, std::string& error) {
    // The first part decides the family and sizes both tables; later parts must match its whole
    // head, generation included.
    if (names_.empty()) {
        head_ = part.head;
        bySibling_.assign(head_.siblings + 1, SiblingEntry());
        partOf_.assign(head_.siblings + 1, UINT32_MAX);
    } else if (!(part.head == head_)) {
        return refuse(
            error, name + " and " + names_.front() + " are not of one family (they differ in seed, parent or command)");
    }
    // The position this part's name will take in names_ once the part is accepted. A refusal in
    // the loop leaves the entries before it already moved in, so the merge is not one to continue
    // after false.
    const uint32_t at = static_cast<uint32_t>(names_.size());
    for (SiblingEntry& s : part.siblings) {
        // An index read is checked against its family; one made otherwise
        // is checked here.
        if (s.sibling < 1 || s.sibling > head_.siblings)
            return refuse(error, name + ": sibling " + std::to_string(s.sibling) + " is not one of the family's " +
                                     std::to_string(head_.siblings));
        if (partOf_[s.sibling] != UINT32_MAX)
            return refuse(error, "sibling " + std::to_string(s.sibling) + " is in more than one index (" +
                                     names_[partOf_[s.sibling]] + " and " + name + ")");
        partOf_[s.sibling] = at;
        bySibling_[s.sibling] = std::move(s);
    }
    names_.push_back(name);
    return true;
}

FamilyIndex IndexMerge::finish(std::vector<uint32_t>* from) {
    FamilyIndex merged;
    merged.head = head_;
    if (from) from->clear();
    // Walking the table by number sorts the result whatever order the parts came in, and gaps are
    // skipped. With siblings 2 and 4 in the first part and 1 in the second, the result is 1, 2, 4
    // and from is 1, 0, 0.
    for (std::size_t k = 1; k < bySibling_.size(); ++k) {
        if (partOf_[k] == UINT32_MAX) continue;
        merged.siblings.push_back(std::move(bySibling_[k]));
        if (from) from->push_back(partOf_[k]);
    }
    *this = IndexMerge();
    return merged;
}

bool mergeFamilyIndexes(const std::vector<FamilyIndex>& parts, FamilyIndex& merged, std::string& error) {
    if (parts.empty()) return refuse(error, "no index to merge");
    IndexMerge merge;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // A copy, because add moves the entries out and parts is const. merged is assigned only
        // after the last part is accepted, so a failure leaves it alone.
        FamilyIndex part = parts[i];
        if (!merge.add(std::move(part), "index " + std::to_string(i + 1), error)) return false;
    }
    merged = merge.finish();
    return true;
}

std::string missingSiblings(const FamilyIndex& index) {
    std::vector<bool> present(index.head.siblings + 2, false);
    for (const SiblingEntry& s : index.siblings)
        if (s.sibling <= index.head.siblings) present[s.sibling] = true;
    std::string out;
    // Each gap is stretched to its last number and the loop resumes after it. In a family of 9
    // with 1, 2, 4, 5 and 6 present, k = 3 gives "3" and k = 7 runs on to 9, for "3, 7-9". A
    // complete family gives an empty string.
    for (unsigned k = 1; k <= index.head.siblings; ++k) {
        if (present[k]) continue;
        unsigned last = k;
        while (last + 1 <= index.head.siblings && !present[last + 1]) ++last;
        out += (out.empty() ? "" : ", ") + std::to_string(k) + (last > k ? "-" + std::to_string(last) : "");
        k = last;
    }
    return out;
}

}  // namespace verdixcli
