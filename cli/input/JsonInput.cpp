/*
 * Reads JSON as a stream of parser events and builds only the part the caller asks for, so a large
 * input need not fit in memory as a tree. readJson drives BoundedBuilder, which checks depth and
 * string length on everything it passes and counts the values it keeps. The elements of one chosen
 * list can go one at a time to a callback instead of being stored. The remaining functions turn
 * byte strings and 64-bit seeds into JSON values and back, using base64 where bytes are not UTF-8.
 */
#include "input/JsonInput.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace verdixcli {

namespace {

using nlohmann::json;

// Builds the kept part of a document from the parser's events, within the
// bounds.
class BoundedBuilder : public nlohmann::json_sax<json> {
public:
    // Holds references to all its arguments, so they must outlive the parse. An empty keep means
    // the whole document is kept.
    BoundedBuilder(const JsonBounds& bounds, const std::vector<std::string>& keep, json& kept,
                   const std::vector<std::string>& stream, const std::function<bool(json&, std::string&)>& each)
        : bounds_(bounds), keep_(keep), stream_(stream), each_(each), kept_(kept) {}

    const std::string& error() const { return error_; }

    bool null() override { return scalar(json()); }
    bool boolean(bool v) override { return scalar(json(v)); }
    bool number_integer(number_integer_t v) override { return scalar(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return scalar(json(v)); }
    // Length is checked even for strings that are not kept. A kept one costs one value plus one
    // per full 64 bytes, so 200 bytes count as 4, and long texts use up the bound too.
    bool string(string_t& v) override {
        if (!fits(v)) return false;
        json* target = place();
        if (target && !count(1 + v.size() / 64)) return false;
        if (target) *target = std::move(v);
        return ended();
    }
    bool binary(binary_t&) override { return fail("it holds binary data, which JSON text cannot"); }
    bool start_object(std::size_t) override { return open(false); }
    // The key stays in the object's frame until the next key replaces it; place() and at() read it
    // from there when the value starts.
    bool key(string_t& k) override {
        if (!fits(k)) return false;
        frames_.back().key = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_array() override { return close(); }
    // An error already set is left standing, as it says more than a byte position.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
        if (error_.empty())
            error_ = "it is not JSON (it stops reading as JSON at byte " + std::to_string(position) + ")";
        return false;
    }

private:
    struct Frame {
        // Stays valid while the frame is open: a parent array grows only when its next element
        // starts, after this frame is popped.
        json* value;  // the container being built, null when not kept
        bool array;
        bool streaming;   // its elements go to each_
        std::string key;  // an object's key of the value now read
    };

    // Returning false from an event makes the parser stop, so callers pass this result straight
    // on.
    bool fail(const std::string& why) {
        error_ = why;
        return false;
    }
    bool fits(const std::string& text) {
        if (text.size() <= bounds_.stringBytes) return true;
        return fail("it holds a string of " + std::to_string(text.size()) + " bytes, more than the " +
                    std::to_string(bounds_.stringBytes) + " it may");
    }
    // The total covers the kept part, or the current element when streaming, since ended() sets it
    // back to zero after each element.
    bool count(std::size_t values) {
        values_ += values;
        if (values_ <= bounds_.keptValues) return true;
        return fail(std::string(inElement() ? "it has an element" : "it holds a part") + " of more than " +
                    std::to_string(bounds_.keptValues) + " values");
    }
    bool inElement() const {
        for (const Frame& f : frames_)
            if (f.streaming) return true;
        return false;
    }
    // Where the value now starting goes: null when it is not kept.
    json* place() {
        // No open container means this is the document's root.
        if (frames_.empty()) return keep_.empty() ? &kept_ : nullptr;
        Frame& parent = frames_.back();
        if (parent.value) {
            if (parent.streaming) {
                // Streamed elements are built in this one slot, so the list in the kept document
                // stays empty.
                element_ = json();
                return &element_;
            }
            if (parent.array) {
                parent.value->push_back(nullptr);
                return &parent.value->back();
            }
            // A repeated key finds the existing entry, so the last value given wins.
            return &(*parent.value)[parent.key];
        }
        // Inside a part that is not kept, a value can still be the one keep_ names; from there on
        // its children have a parent with a value.
        return at(keep_) ? &kept_ : nullptr;
    }
    // Whether the value now starting stands at path.
    bool at(const std::vector<std::string>& path) const {
        // The path runs from the root, one key per open object, so with keep {"a","b"} the 7 in
        // {"a":{"b":7}} matches. An open array anywhere on the way rules a match out.
        if (frames_.size() != path.size()) return false;
        for (std::size_t i = 0; i < path.size(); ++i)
            if (frames_[i].array || frames_[i].key != path[i]) return false;
        return true;
    }
    bool scalar(json v) {
        json* target = place();
        if (target && !count(1)) return false;
        if (target) *target = std::move(v);
        return ended();
    }
    bool open(bool array) {
        // Applies to skipped containers as well: with a depth of 2, [[1]] is read and [[[1]]]
        // refused.
        if (frames_.size() + 1 > bounds_.depth)
            return fail("it is nested deeper than " + std::to_string(bounds_.depth) + " levels");
        json* target = place();
        if (target) {
            if (!count(1)) return false;
            *target = array ? json::array() : json::object();
        }
        // Must be asked before the push, while the frames still give the path of the array itself.
        // The list must lie within the kept part, or target is null and nothing is streamed.
        const bool streaming = array && target && each_ && target != &element_ && at(stream_);
        frames_.push_back({target, array, streaming, std::string()});
        return true;
    }
    bool close() {
        // The frame goes first, so that ended() sees the parent and can tell whether this
        // container was a streamed element.
        frames_.pop_back();
        return ended();
    }
    // A value has ended: an element of the streamed array goes to each_.
    bool ended() {
        if (frames_.empty() || !frames_.back().streaming) return true;
        if (++streamed_ > bounds_.streamedValues)
            return fail("it has more than " + std::to_string(bounds_.streamedValues) + " elements in one list");
        std::string why;
        // The callback may move from the element, as it is replaced right after.
        if (!each_(element_, why)) return fail(why);
        element_ = json();
        values_ = 0;
        return true;
    }

    const JsonBounds& bounds_;
    const std::vector<std::string>& keep_;
    const std::vector<std::string>& stream_;
    const std::function<bool(json&, std::string&)>& each_;
    json& kept_;
    json element_;
    std::vector<Frame> frames_;
    std::size_t values_ = 0;
    std::size_t streamed_ = 0;
    std::string error_;
};

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and writes them as four 6-bit digits. For "Ma", n is 2 and v is
// 0x4D6100, giving T, W, E and then '=' for the place past n: "TWE=".
std::string toBase64(const std::string& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        uint32_t v = 0;
        for (std::size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kBase64[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// Refuses line breaks, spaces and missing padding. On false, bytes may hold what was decoded so
// far.
bool fromBase64(const std::string& text, std::string& bytes) {
    if (text.size() % 4 != 0) return false;
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); i += 4) {
        uint32_t v = 0;
        int pad = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            int d = 0;
            // Padding counts only in the last two places of the last group and adds zero bits;
            // each '=' then takes one byte off the output, so "TWE=" gives two bytes.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++pad;
            } else {
                if (pad) return false;  // '=' only at the very end
                // strchr would find the table's terminator for a zero byte and yield 64, so zero
                // is ruled out first.
                const char* at = c ? std::strchr(kBase64, c) : nullptr;
                if (!at) return false;
                d = static_cast<int>(at - kBase64);
            }
            v = v << 6 | static_cast<uint32_t>(d);
        }
        for (int k = 0; k < 3 - pad; ++k) bytes += static_cast<char>((v >> (16 - 8 * k)) & 0xff);
    }
    return true;
}

}  // namespace

// When the keep path does not occur, this succeeds and kept is null. After a failure kept may hold
// a partly built value, and elements already handed to each are not taken back.
bool readJson(std::istream& in, const JsonBounds& bounds, const std::vector<std::string>& keep, json& kept,
              std::string& error, const std::vector<std::string>& stream,
              const std::function<bool(json&, std::string&)>& each) {
    kept = json();
    BoundedBuilder builder(bounds, keep, kept, stream, each);
    bool ok = false;
    try {
        ok = json::sax_parse(in, &builder, json::input_format_t::json, bounds.wholeInput);
    } catch (const std::bad_alloc&) {
        error = "it is too large to read into memory";
        return false;
    }
    if (!ok) error = builder.error().empty() ? "it is not JSON" : builder.error();
    return ok;
}

// Checks lead byte, length and the range of the second byte, which is where overlong, surrogate
// and too large forms show. Lead bytes 0xC0 and 0xC1 are refused, as they could only encode what
// fits in one byte.
bool isUtf8(const std::string& text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        unsigned low = 0x80, high = 0xbf;  // bounds of the second byte
        if (c >= 0xc2 && c <= 0xdf) {
            length = 2;
        } else if (c >= 0xe0 && c <= 0xef) {
            length = 3;
            if (c == 0xe0) low = 0xa0;   // no overlong forms
            if (c == 0xed) high = 0x9f;  // no surrogates
        } else if (c >= 0xf0 && c <= 0xf4) {
            length = 4;
            if (c == 0xf0) low = 0x90;
            if (c == 0xf4) high = 0x8f;  // nothing past U+10FFFF
        } else {
            return false;
        }
        // The length test comes first, so a sequence cut off at the end is refused before its
        // missing bytes are read.
        if (i + length > n || s[i + 1] < low || s[i + 1] > high) return false;
        for (std::size_t k = 2; k < length; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xbf) return false;
        i += length;
    }
    return true;
}

// The JSON library throws by default when writing a string that is not UTF-8; the base64 object
// lets such bytes through unchanged, and readText undoes it.
json textValue(const std::string& text) {
    if (isUtf8(text)) return text;
    return {{"base64", toBase64(text)}};
}

// Accepts a string or an object whose single member is "base64". The limit applies to the decoded
// bytes, and text may have been changed even when this returns false.
bool readText(const json& value, std::size_t maxBytes, std::string& text) {
    if (value.is_string()) {
        text = value.get<std::string>();
    } else if (value.is_object() && value.size() == 1 && value.contains("base64") && value["base64"].is_string()) {
        if (!fromBase64(value["base64"].get<std::string>(), text)) return false;
    } else {
        return false;
    }
    return text.size() <= maxBytes;
}

json textList(const std::vector<std::string>& texts) {
    json list = json::array();
    for (const std::string& t : texts) list.push_back(textValue(t));
    return list;
}

// Written as a string because readers that hold numbers as doubles are exact only up to 2^53:
// 9007199254740993 would come back as 9007199254740992.
json seedValue(uint64_t seed) { return std::to_string(seed); }

// Takes a non-negative integer or a string of decimal digits; 5.0 and -1 are refused, and seed is
// then left as it was.
bool readSeed(const json& value, uint64_t& seed) {
    if (value.is_number_unsigned()) {
        seed = value.get<uint64_t>();
        return true;
    }
    if (value.is_number_integer() && value.get<int64_t>() >= 0) {
        seed = static_cast<uint64_t>(value.get<int64_t>());
        return true;
    }
    if (!value.is_string()) return false;
    const std::string& text = value.get_ref<const std::string&>();
    // 18446744073709551615, the largest seed, has 20 digits. The digit check also keeps out the
    // spaces and signs strtoull would accept, such as "-1", which it would wrap around.
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // strtoull does not clear errno on success, so an old error would look like an overflow.
    // Twenty nines pass the length check and are caught this way.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    seed = v;
    return true;
}

// Phrased to fit into an error message, with the three number types told as one.
std::string kindOf(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::object:
            return "an object";
        case json::value_t::array:
            return "a list";
        case json::value_t::string:
            return "a string";
        case json::value_t::boolean:
            return "true or false";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float:
            return "a number";
        default:
            return "binary data";
    }
}

}  // namespace verdixcli
