#pragma once
// JSON from outside (a plant file's provenance, a family's index) read with
// bounds, and the JSON values the host writes so that they read back exactly.
//
// Reading is by events (nlohmann's SAX), so that what is not kept costs no
// memory and nothing is nested deeper than the bounds allow: 100,000 open
// brackets end at the 65th with a message, not in the parser's stack or a
// document of millions of values.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace verdixcli {

struct JsonBounds {
    unsigned depth = 64;                  // nesting, the top value at depth 1
    std::size_t stringBytes = 16u << 20;  // of one string or key
    std::size_t keptValues = 1u << 20;    // values kept (a string counts its bytes / 64 more)
    std::size_t streamedValues = 100000;  // elements handed to each (see below)
    bool wholeInput = true;               // nothing but blanks may follow the value
};

// Reads one JSON document from in. Only the value at keep (a path of object
// keys from the top; empty: the whole document) goes into kept; it stays
// null when the document has none there. When each is given, the elements
// of the array at stream are handed to it one at a time instead (each
// within the keptValues bound on its own), and the array stays empty in
// kept; each returns false, with the reason in error, to stop.
//
// False with the reason in error: not JSON (with the byte where it stops),
// nested too deep, a string, a value count or an element count past its
// bound.
bool readJson(std::istream& in, const JsonBounds& bounds, const std::vector<std::string>& keep, nlohmann::json& kept,
              std::string& error, const std::vector<std::string>& stream = {},
              const std::function<bool(nlohmann::json&, std::string&)>& each = {});

// Whether text is well-formed UTF-8 (what a JSON string can hold): no
// overlong forms, surrogates or code points above U+10FFFF.
bool isUtf8(const std::string& text);

// Text as the host writes it into JSON: a string when it is UTF-8, else
// {"base64": "..."} holding its exact bytes (an L-system file in Latin-1,
// a file name in another encoding).
nlohmann::json textValue(const std::string& text);
// Reads what textValue wrote (or a plain string) into text, at most
// maxBytes long. False when value is neither.
bool readText(const nlohmann::json& value, std::size_t maxBytes, std::string& text);
// textValue over a list.
nlohmann::json textList(const std::vector<std::string>& texts);

// A 64-bit seed as the host writes it: a decimal string, which JavaScript's
// JSON.parse reads back exactly (a number past 2^53 loses its low digits).
nlohmann::json seedValue(uint64_t seed);
// A seed written as a decimal string or, as older files have it, a number.
bool readSeed(const nlohmann::json& value, uint64_t& seed);

// The name of a JSON value's kind, for messages ("an object", "a string").
std::string kindOf(const nlohmann::json& value);

}  // namespace verdixcli
