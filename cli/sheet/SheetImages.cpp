/*
 * Rewrites a binary glTF held in a string so that its embedded images move into a list kept across
 * calls. takeImages checks the container, parses its JSON and collects the byte ranges of the
 * images; the tests on those ranges come before the document is edited. Image bytes are then
 * copied out or matched with ones already in images_, the remaining views get new offsets and
 * indices, and both chunks are written again. Offsets in the views and ranges count from the start
 * of the binary chunk's data, not of the file.
 */
#include "sheet/SheetImages.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

namespace verdixcli {

using nlohmann::json;

namespace {

// Copies the bytes because the offset need not be aligned for a uint32_t. The caller must have
// checked that four bytes are there. The value has the host's byte order, which is glTF's on a
// little-endian machine.
uint32_t word(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

void putWord(std::string& bytes, uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); }

// Rounds up to a multiple of 4: 150 gives 152, and 152 stays 152.
uint64_t padded(uint64_t n) { return (n + 3) / 4 * 4; }

// The byte range of buffer 0 that a view, or its compressed data, uses.
struct Range {
    uint64_t from = 0, to = 0;
};
bool rangeInBufferZero(const json& view, Range& range) {
    const json* v = &view;
    // With meshopt compression the stored bytes are those the extension names; the outer view
    // describes the data after decompression.
    if (view.contains("extensions") && view["extensions"].contains("EXT_meshopt_compression"))
        v = &view["extensions"]["EXT_meshopt_compression"];
    // A view without a buffer index reads as -1 and so counts as outside buffer 0.
    if (v->value("buffer", -1) != 0) return false;
    range.from = v->value("byteOffset", uint64_t(0));
    range.to = range.from + v->value("byteLength", uint64_t(0));
    return true;
}

// Every "bufferView" number in value renumbered by map.
void renumber(json& value, const std::vector<int64_t>& map) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it.key() == "bufferView" && it->is_number_unsigned() && it->get<uint64_t>() < map.size())
                *it = map[it->get<uint64_t>()];
            else
                renumber(*it, map);
        }
    } else if (value.is_array()) {
        for (json& element : value) renumber(element, map);
    }
}

}  // namespace

std::string SheetImages::takeImages(const std::string& glb) {
    try {
        // 28 bytes are the least that can hold the 12-byte header and two 8-byte chunk headers.
        if (glb.size() < 28 || word(glb, 0) != 0x46546C67 || word(glb, 8) != glb.size()) return glb;
        const uint32_t jsonLength = word(glb, 12);
        // Summed in 64 bits, as a huge jsonLength would wrap round in 32 and pass the test.
        if (word(glb, 16) != 0x4E4F534A || 20 + uint64_t(jsonLength) + 8 > glb.size()) return glb;
        const size_t binAt = 20 + size_t(jsonLength);
        const uint32_t binLength = word(glb, binAt);
        // The binary chunk must end exactly where the file does, so a file with a further chunk is
        // returned unchanged.
        if (word(glb, binAt + 4) != 0x004E4942 || binAt + 8 + uint64_t(binLength) != glb.size()) return glb;
        const std::string bin = glb.substr(binAt + 8, binLength);
        json doc = json::parse(glb.substr(20, jsonLength));
        if (!doc.contains("images") || !doc.contains("bufferViews")) return glb;
        json& views = doc["bufferViews"];
        // The images' views, their ranges (with the padding after them).
        std::vector<bool> imageView(views.size(), false);
        std::vector<Range> removed;
        for (const json& image : doc["images"]) {
            if (!image.contains("bufferView")) continue;
            const uint64_t v = image["bufferView"].get<uint64_t>();
            Range r;
            if (v >= views.size() || !rangeInBufferZero(views[v], r) || r.to > bin.size()) return glb;
            imageView[v] = true;
            // The bounds test used the end without padding; the padded end may lie past the chunk
            // and is cut there.
            r.to = std::min<uint64_t>(padded(r.to), bin.size());
            removed.push_back(r);
        }
        if (removed.empty()) return glb;
        // The test of neighbours for overlap and the copying of the gaps between ranges both rely
        // on this order.
        std::sort(removed.begin(), removed.end(), [](const Range& a, const Range& b) { return a.from < b.from; });
        // Nothing else may use their bytes.
        for (size_t v = 0; v < views.size(); ++v) {
            Range r;
            if (imageView[v] || !rangeInBufferZero(views[v], r)) continue;
            for (const Range& gone : removed)
                if (r.from < gone.to && gone.from < r.to) return glb;
        }
        for (size_t k = 1; k < removed.size(); ++k)
            if (removed[k].from < removed[k - 1].to) return glb;
        // Bytes taken out before offset.
        auto before = [&](uint64_t offset) {
            uint64_t bytes = 0;
            for (const Range& gone : removed)
                if (gone.to <= offset) bytes += gone.to - gone.from;
            return bytes;
        };
        for (json& image : doc["images"]) {
            if (!image.contains("bufferView")) continue;
            const json& view = views[image["bufferView"].get<size_t>()];
            const uint64_t from = view.value("byteOffset", uint64_t(0));
            Image taken;
            taken.mimeType = image.value("mimeType", "image/png");
            // The length is the view's own, without padding, so padding cannot make equal images
            // differ.
            taken.bytes = bin.substr(from, view["byteLength"].get<uint64_t>());
            const auto same = std::find_if(images_.begin(), images_.end(), [&](const Image& i) {
                return i.bytes == taken.bytes && i.mimeType == taken.mimeType;
            });
            if (same == images_.end()) {
                taken.uri = "verdix-image-" + std::to_string(images_.size() + 1) +
                            (taken.mimeType == "image/jpeg" ? ".jpg" : ".png");
                images_.push_back(std::move(taken));
                image["uri"] = images_.back().uri;
            } else {
                image["uri"] = same->uri;
            }
            // glTF lets an image have a uri or a bufferView, not both.
            image.erase("bufferView");
        }
        // The other views, moved up and renumbered.
        json kept = json::array();
        std::vector<int64_t> map(views.size(), -1);
        for (size_t v = 0; v < views.size(); ++v) {
            if (imageView[v]) continue;
            json view = views[v];
            json* at = &view;
            if (view.contains("extensions") && view["extensions"].contains("EXT_meshopt_compression"))
                at = &view["extensions"]["EXT_meshopt_compression"];
            if (at->value("buffer", -1) == 0) {
                // An image at 100 to 150 is removed as 100 to 152, so a view at 152 moves to 100.
                const uint64_t offset = at->value("byteOffset", uint64_t(0));
                (*at)["byteOffset"] = offset - before(offset);
            }
            map[v] = static_cast<int64_t>(kept.size());
            kept.push_back(std::move(view));
        }
        views = std::move(kept);
        renumber(doc["accessors"], map);
        uint64_t gone = 0;
        for (const Range& r : removed) gone += r.to - r.from;
        doc["buffers"][0]["byteLength"] = doc["buffers"][0]["byteLength"].get<uint64_t>() - gone;
        std::string newBin;
        uint64_t at = 0;
        for (const Range& r : removed) {
            // Copies what lies between removed ranges. With 100 to 152 and 200 to 240 gone from
            // 300 bytes, this keeps 0 to 100 and 152 to 200, and the append after the loop 240 to
            // 300.
            newBin.append(bin, at, r.from - at);
            at = r.to;
        }
        newBin.append(bin, at, std::string::npos);
        newBin.resize(padded(newBin.size()), '\0');
        std::string text = doc.dump();
        // Chunks must end on a 4-byte boundary; JSON is filled with spaces, which a parser skips,
        // and binary data with zeros.
        text.resize(padded(text.size()), ' ');
        std::string out;
        putWord(out, 0x46546C67);
        putWord(out, 2);
        putWord(out, static_cast<uint32_t>(12 + 8 + text.size() + 8 + newBin.size()));
        putWord(out, static_cast<uint32_t>(text.size()));
        putWord(out, 0x4E4F534A);
        out += text;
        putWord(out, static_cast<uint32_t>(newBin.size()));
        putWord(out, 0x004E4942);
        out += newBin;
        return out;
    } catch (const json::exception&) {
        return glb;
    }
}

}  // namespace verdixcli
