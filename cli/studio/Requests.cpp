/*
 * Turns the JSON body of a request into a filled request struct, or into a Refusal with an HTTP
 * status and a reason. Each public reader parses the body with readObject(), rejects unknown
 * fields with onlyKnown(), then reads field by field through the small helpers. These return false
 * once they have filled the refusal, and the callers' || chains stop there, so the first problem
 * found is the one reported. Fields are written straight into the struct, so after a false it may
 * be half filled and must not be used.
 */
#include "studio/Requests.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>

#include "input/JsonInput.h"

namespace verdixcli {

namespace {

using json = nlohmann::json;

// Returns false in every case, so a check can fill the refusal and leave in one return statement.
bool refuse(Refusal& refusal, int status, const std::string& why) {
    refusal.status = status;
    refusal.why = why;
    return false;
}

// The body as one JSON object, within bounds.
bool readObject(const std::string& body, json& object, Refusal& refusal) {
    if (body.size() > RequestBounds::kBody)
        return refuse(refusal, 413, "the body is larger than " + std::to_string(RequestBounds::kBody) + " bytes");
    JsonBounds bounds;
    bounds.depth = 8;
    bounds.stringBytes = RequestBounds::kBody;
    bounds.keptValues = 1u << 16;
    std::istringstream in(body);
    std::string error;
    if (!readJson(in, bounds, {}, object, error)) return refuse(refusal, 400, "the body does not read: " + error);
    if (!object.is_object()) return refuse(refusal, 400, "the body is " + kindOf(object) + ", not an object");
    return true;
}

// Every key of object is one of known.
bool onlyKnown(const json& object, std::initializer_list<const char*> known, const std::string& what,
               Refusal& refusal) {
    // Without this a misspelt field would be ignored and its default used unnoticed.
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool found = false;
        for (const char* k : known) found = found || it.key() == k;
        if (!found) return refuse(refusal, 400, what + " has no field \"" + it.key() + "\"");
    }
    return true;
}

// A missing key is no error: into keeps the value it came with, so the struct's own default
// stands. A key that is present must fit, and null does not. Both bounds are allowed values.
bool readCount(const json& object, const char* key, unsigned low, unsigned high, unsigned& into, Refusal& refusal) {
    if (!object.contains(key)) return true;
    const json& v = object[key];
    // JSON's 3.0 is a float here and refused. An unsigned value above 2^63 - 1 turns negative in
    // the conversion and so falls below low, which is never negative.
    if (!v.is_number_integer() || v.get<long long>() < static_cast<long long>(low) ||
        v.get<long long>() > static_cast<long long>(high))
        return refuse(refusal, 400,
                      std::string("\"") + key + "\" is a whole number from " + std::to_string(low) + " to " +
                          std::to_string(high) + ", not " + (v.is_number() ? v.dump() : kindOf(v)));
    into = static_cast<unsigned>(v.get<long long>());
    return true;
}

bool readFlag(const json& object, const char* key, bool& into, Refusal& refusal) {
    if (!object.contains(key)) return true;
    if (!object[key].is_boolean())
        return refuse(refusal, 400, std::string("\"") + key + "\" is true or false, not " + kindOf(object[key]));
    into = object[key].get<bool>();
    return true;
}

bool readPositive(const json& object, const char* key, float& into, Refusal& refusal) {
    if (!object.contains(key)) return true;
    const json& v = object[key];
    const double d = v.is_number() ? v.get<double>() : 0;
    // Tested as a float, the type it is stored in: 1e-50 is above 0 as a double but becomes 0 as a
    // float, and is refused. Written as !(x > 0) so that a NaN fails too.
    if (!v.is_number() || !(static_cast<float>(d) > 0) || !std::isfinite(d) || d > 1e6)
        return refuse(refusal, 400, std::string("\"") + key + "\" is a number above 0 (at most 1000000)");
    into = static_cast<float>(d);
    return true;
}

bool readLsystem(const json& value, std::string& into, Refusal& refusal) {
    if (!value.is_string()) return refuse(refusal, 400, "an L-system is a string, not " + kindOf(value));
    if (value.get_ref<const std::string&>().size() > RequestBounds::kLsystem)
        return refuse(refusal, 413,
                      "an L-system text is at most " + std::to_string(RequestBounds::kLsystem) + " bytes");
    into = value.get<std::string>();
    // An escaped NUL is valid JSON and would cut the text short wherever it is used as a C string.
    if (into.find('\0') != std::string::npos) return refuse(refusal, 400, "an L-system text holds no NUL");
    return true;
}

// Checks type and length only; the form gNNN/fam-KK and whether such a sibling exists are not
// looked at here.
bool readId(const json& object, std::string& into, Refusal& refusal) {
    if (!object.contains("id") || !object["id"].is_string() ||
        object["id"].get_ref<const std::string&>().size() > RequestBounds::kId)
        return refuse(refusal, 400, "\"id\" is the id of a sibling the studio returned");
    into = object["id"].get<std::string>();
    return true;
}

}  // namespace

bool readFamilyRequest(const std::string& body, FamilyRequest& r, Refusal& refusal) {
    json o;
    if (!readObject(body, o, refusal) ||
        !onlyKnown(o, {"parent", "siblings", "seed", "mutations"}, "a family request", refusal))
        return false;
    // Exactly one field, so the chain below cannot meet two kinds of parent at once, and p.begin()
    // in its last branch is the unknown one.
    if (!o.contains("parent") || !o["parent"].is_object() || o["parent"].size() != 1)
        return refuse(refusal, 400, "\"parent\" is {\"species\": K}, {\"lsystem\": \"TEXT\"} or {\"sibling\": \"ID\"}");
    const json& p = o["parent"];
    if (p.contains("species")) {
        r.parent = FamilyRequest::Parent::kSpecies;
        if (!readCount(p, "species", 0, 15, r.species, refusal)) return false;
    } else if (p.contains("lsystem")) {
        r.parent = FamilyRequest::Parent::kLsystem;
        if (!readLsystem(p["lsystem"], r.lsystem, refusal)) return false;
    } else if (p.contains("sibling")) {
        r.parent = FamilyRequest::Parent::kSibling;
        // Wrapped as an object with an "id" so that readId() applies the same checks; its refusal
        // therefore speaks of "id", not "sibling".
        json id = {{"id", p["sibling"]}};
        if (!readId(id, r.sibling, refusal)) return false;
    } else {
        return refuse(refusal, 400, "\"parent\" has no field \"" + p.begin().key() + "\"");
    }
    // Too many siblings gets 413 here, ahead of readCount(), which answers 400 for a value out of
    // range; 0, a negative or a non-number still gets that 400.
    if (o.contains("siblings") && o["siblings"].is_number_integer() &&
        o["siblings"].get<long long>() > RequestBounds::kSiblings)
        return refuse(refusal, 413, "a family has at most " + std::to_string(RequestBounds::kSiblings) + " siblings");
    if (!readCount(o, "siblings", 1, RequestBounds::kSiblings, r.siblings, refusal) ||
        !readCount(o, "mutations", 0, RequestBounds::kMutations, r.mutations, refusal))
        return false;
    // A null seed counts as none. The seed is a string, since a JavaScript number holds whole
    // numbers exactly only up to 2^53. The seeded flag tells a given seed of 0 from no seed.
    if (o.contains("seed") && !o["seed"].is_null()) {
        if (!readSeed(o["seed"], r.seed))
            return refuse(refusal, 400, "\"seed\" is a decimal string of a whole number from 0 to 2^64 - 1");
        r.seeded = true;
    }
    return true;
}

bool readGrowRequest(const std::string& body, GrowRequest& r, Refusal& refusal) {
    json o;
    if (!readObject(body, o, refusal) || !onlyKnown(o, {"lsystem"}, "a grow request", refusal)) return false;
    // Tested first, as o["lsystem"] on a missing key would add a null and the refusal would
    // complain of its type.
    if (!o.contains("lsystem")) return refuse(refusal, 400, "a grow request has its \"lsystem\"");
    return readLsystem(o["lsystem"], r.lsystem, refusal);
}

bool readExportRequest(const std::string& body, ExportRequest& r, Refusal& refusal) {
    json o;
    if (!readObject(body, o, refusal) ||
        !onlyKnown(o,
                   {"id",           "formats",  "lod",        "compress",   "height",     "scale",    "keepNodes",
                    "sharedCaps",   "flatCaps", "growFrames", "fps",        "size",       "quantize", "lodFiles",
                    "lodEveryTube", "impostor", "windColors", "noTextures", "noTangents", "windLoop", "windStrength"},
                   "an export request", refusal) ||
        !readId(o, r.id, refusal))
        return false;
    // Five names are known and none may come twice, so a longer list cannot be right and is
    // refused before the loop.
    if (!o.contains("formats") || !o["formats"].is_array() || o["formats"].empty() || o["formats"].size() > 5)
        return refuse(refusal, 400, "\"formats\" is a list of glb, gltf, obj, png, gif");
    for (const json& f : o["formats"]) {
        const std::string name = f.is_string() ? f.get<std::string>() : "";
        if (name != "glb" && name != "gltf" && name != "obj" && name != "png" && name != "gif")
            return refuse(refusal, 400, "\"formats\" is a list of glb, gltf, obj, png, gif");
        for (const std::string& seen : r.formats)
            if (seen == name) return refuse(refusal, 400, "\"formats\" names " + name + " twice");
        r.formats.push_back(name);
    }
    // Each option is checked alone; no combination, such as lodFiles with a lod of 1, is judged
    // here.
    if (!readCount(o, "lod", 1, 8, r.lod, refusal) || !readFlag(o, "compress", r.compress, refusal) ||
        !readPositive(o, "height", r.height, refusal) || !readPositive(o, "scale", r.scale, refusal) ||
        !readFlag(o, "keepNodes", r.keepNodes, refusal) || !readFlag(o, "sharedCaps", r.sharedCaps, refusal) ||
        !readFlag(o, "flatCaps", r.flatCaps, refusal) || !readCount(o, "size", 16, 4096, r.size, refusal) ||
        !readFlag(o, "quantize", r.quantize, refusal) || !readFlag(o, "lodFiles", r.lodFiles, refusal) ||
        !readFlag(o, "lodEveryTube", r.lodEveryTube, refusal) || !readFlag(o, "impostor", r.impostor, refusal) ||
        !readFlag(o, "windColors", r.windColors, refusal) || !readFlag(o, "noTextures", r.noTextures, refusal) ||
        !readFlag(o, "noTangents", r.noTangents, refusal) || !readPositive(o, "windLoop", r.windLoop, refusal) ||
        !readPositive(o, "windStrength", r.windStrength, refusal))
        return false;
    // 0 is let through and leaves r.growFrames as it was; otherwise 2 to 240, so 1 is refused. The
    // type is tested before the value because get<long long>() on a string would throw.
    if (o.contains("growFrames") && !(o["growFrames"].is_number_integer() && o["growFrames"].get<long long>() == 0) &&
        !readCount(o, "growFrames", 2, 240, r.growFrames, refusal))
        return false;
    if (!readPositive(o, "fps", r.fps, refusal)) return false;
    return true;
}

bool readViewRequest(const std::string& body, ViewRequest& r, Refusal& refusal) {
    json o;
    if (!readObject(body, o, refusal) || !onlyKnown(o, {"id", "kind"}, "a view request", refusal) ||
        !readId(o, r.id, refusal))
        return false;
    // The order of the tests matters: get<std::string>() throws on a value that is not a string,
    // so the type comes first.
    if (!o.contains("kind") || !o["kind"].is_string() ||
        (o["kind"].get<std::string>() != "lod" && o["kind"].get<std::string>() != "growth"))
        return refuse(refusal, 400, "\"kind\" is \"lod\" or \"growth\"");
    r.kind = o["kind"].get<std::string>();
    return true;
}

}  // namespace verdixcli
