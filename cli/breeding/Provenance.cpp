/*
 * Keeps the commands that grew a scene as JSON, and reads such a record back from a .glb or .gltf
 * under fixed limits. When writing, commands gather in commands_ in call order, and record() wraps
 * them with the version and options. When reading, control goes inwards: from path to stream, to
 * the JSON value at asset.extras.verdix, to the record, to each command. The inner steps share one
 * Check, which refers to the caller's error string; its methods set that string and return false,
 * so a caller can return their result straight away.
 */
#include "breeding/Provenance.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "input/JsonInput.h"

namespace verdixcli {

using nlohmann::json;

// Stored with line alone: the lack of arguments is how readCommand later tells a script line from
// a Verdix command.
void Provenance::addLine(const std::string& line) { commands_.push_back({{"line", textValue(line)}}); }

void Provenance::addCommand(const std::vector<std::string>& args, const uint64_t* seed, const std::string& asRead,
                            const std::string& asGrown) {
    // The line joins the arguments with single spaces: {"-a", "3"} gives "Verdix -a 3". An
    // argument that holds a space itself cannot be told apart there, so the exact list is recorded
    // beside it.
    std::string line = "Verdix";
    for (const std::string& a : args) line += " " + a;
    json command = {{"line", textValue(line)}, {"arguments", textList(args)}};
    // A null seed leaves the field out, so an unseeded command stays distinct from one seeded with
    // 0.
    if (seed) command["seed"] = seedValue(*seed);
    command["lsystem as read"] = textValue(asRead);
    command["lsystem as grown"] = textValue(asGrown);
    commands_.push_back(std::move(command));
}

json Provenance::record(const std::vector<std::string>& options) const {
    return {{"version", kVersion}, {"options", options}, {"commands", commands_}};
}

namespace {

using B = ProvenanceBounds;

// Checks the provenance's value against what the host writes, field by
// field; the first field that is not is named in error.
class Check {
public:
    explicit Check(std::string& error) : error_(error) {}

    // Refuses unknown keys only; a missing one passes, so callers test contains() before they read
    // a field. An empty where stands for the record itself and drops the dot: a stray key x is
    // named "x" at the top and commands[3]."x" inside a command.
    bool fields(const json& object, const std::string& where, std::initializer_list<const char*> known) {
        if (!object.is_object()) return wrong(where, object, "an object");
        for (auto it = object.begin(); it != object.end(); ++it) {
            bool ok = false;
            for (const char* k : known) ok = ok || it.key() == k;
            if (!ok)
                return refuse(where + (where.empty() ? "" : ".") + quoted(it.key()) + " is not a field verdix records");
        }
        return true;
    }
    bool text(const json& value, const std::string& where, std::size_t max, std::string& out) {
        if (readText(value, max, out)) return true;
        // The value has the shape of text but did not read. It is tried again without a length
        // limit: if that fails too the base64 is bad, otherwise only the length was wrong.
        if (value.is_string() ||
            (value.is_object() && value.size() == 1 && value.contains("base64") && value["base64"].is_string())) {
            std::string any;
            if (!readText(value, SIZE_MAX, any)) return refuse(where + " is not base64");
            return refuse(where + " is longer than " + std::to_string(max) + " bytes");
        }
        return wrong(where, value, "text");
    }
    bool texts(const json& value, const std::string& where, std::vector<std::string>& out) {
        if (!value.is_array()) return wrong(where, value, "a list of text");
        // The count is checked before any entry is read, so an overlong list is not copied first.
        if (value.size() > B::kArguments)
            return refuse(where + " has " + std::to_string(value.size()) + " entries, more than " +
                          std::to_string(B::kArguments));
        out.clear();
        for (std::size_t i = 0; i < value.size(); ++i) {
            // Each entry is made first and filled in place. On failure out keeps what was read so
            // far, so it counts only when true comes back.
            out.emplace_back();
            if (!text(value[i], where + "[" + std::to_string(i) + "]", B::kArgumentBytes, out.back())) return false;
        }
        return true;
    }
    bool wrong(const std::string& where, const json& value, const char* expected) {
        return refuse((where.empty() ? std::string("the provenance") : where) + " is " + kindOf(value) + ", not " +
                      expected);
    }
    bool refuse(const std::string& why) {
        error_ = why;
        return false;
    }
    static std::string quoted(const std::string& key) {
        // Keys from outside are shown as JSON shows them, any byte escaped.
        return json(textValue(key)).dump();
    }

private:
    std::string& error_;
};

// Reads one entry into a freshly made command. Whether arguments is present decides the kind: with
// it the entry is a Verdix command, without it a script line that must be one of three bare words.
// The contains() tests matter, as operator[] on a const json needs the key to exist.
bool readCommand(const json& value, const std::string& where, RecordedCommand& command, Check& check) {
    if (!check.fields(value, where, {"line", "arguments", "seed", "lsystem as read", "lsystem as grown"})) return false;
    std::string line;
    // The limit covers the longest line addCommand makes from arguments within bounds: 6 bytes for
    // "Verdix" and 4096 arguments of 4096 bytes, each with a space, so 4096 * 4097 + 6. With
    // arguments present, the line is checked and then dropped.
    if (value.contains("line") &&
        !check.text(value["line"], where + ".line", B::kArguments * (B::kArgumentBytes + 1) + 8, line))
        return false;
    if (!value.contains("arguments")) {
        for (const char* field : {"seed", "lsystem as read", "lsystem as grown"})
            if (value.contains(field))
                return check.refuse(where + " has " + field + " but no arguments: it is no Verdix command");
        if (!value.contains("line")) return check.refuse(where + " has neither line nor arguments");
        // Blanks at both ends, and carriage returns and semicolons at the back, go before the
        // comparison: " newScene ;" becomes "newScene". The messages still quote line as it was
        // recorded.
        std::string word = line;
        while (!word.empty() &&
               (word.back() == ' ' || word.back() == '\t' || word.back() == '\r' || word.back() == ';'))
            word.pop_back();
        word.erase(0, std::min(word.size(), word.find_first_not_of(" \t")));
        const std::string first = word.substr(0, word.find_first_of(" \t"));
        // True when something follows the first word. So "loadPlugin" passes, "loadPlugin x" is
        // refused as naming a module, and "newScene x" falls to the last branch.
        const bool more = first.size() < word.size();
        if (first == "newScene" && !more) {
            command.kind = RecordedCommand::Kind::kNewScene;
        } else if ((first == "loadPlugin" || first == "unloadPlugin") && !more) {
            command.kind =
                first == "loadPlugin" ? RecordedCommand::Kind::kLoadPlugin : RecordedCommand::Kind::kUnloadPlugin;
        } else if (first == "loadPlugin" || first == "unloadPlugin") {
            return check.refuse(where + ".line " + Check::quoted(line) +
                                " names a module: a plant file does not choose the plug-in (--plugin does)");
        } else if (first == "export") {
            return check.refuse(where + ".line " + Check::quoted(line) +
                                " writes a file: a plant file does not choose where files go (--out does)");
        } else {
            return check.refuse(where + ".line " + Check::quoted(line) + " is not a command verdix records");
        }
        return true;
    }
    command.kind = RecordedCommand::Kind::kVerdix;
    if (!check.texts(value["arguments"], where + ".arguments", command.arguments)) return false;
    if (value.contains("seed")) {
        if (!readSeed(value["seed"], command.seed))
            return check.refuse(where + ".seed is " + kindOf(value["seed"]) +
                                ", not a seed (a whole number from 0 to 18446744073709551615)");
        // Set only once the seed has been read, so the default seed of 0 is not taken for a
        // recorded one.
        command.seeded = true;
    }
    // The grown text is held to the same limit, then let go: RecordedCommand keeps only the text
    // as read.
    std::string grown;
    if (value.contains("lsystem as read") &&
        !check.text(value["lsystem as read"], where + ".\"lsystem as read\"", B::kLsystemBytes, command.asRead))
        return false;
    if (value.contains("lsystem as grown") &&
        !check.text(value["lsystem as grown"], where + ".\"lsystem as grown\"", B::kLsystemBytes, grown))
        return false;
    return true;
}

bool readRecord(const json& value, RecordedRun& run, std::string& error) {
    Check check(error);
    if (!check.fields(value, "", {"version", "options", "commands"})) return false;
    // Unknown fields were refused above and missing ones are here, so the lookups below can rely
    // on all three.
    for (const char* field : {"version", "options", "commands"})
        if (!value.contains(field)) return check.refuse(std::string("the provenance has no ") + field);
    if (!check.text(value["version"], "version", 16, run.version)) return false;
    bool known = false;
    for (const char* version : Provenance::kVersions) known = known || run.version == version;
    // The versions are compared as whole text, so "2" is known and "2.0" is not. The message
    // spells the list out by hand and has to change along with kVersions.
    if (!known)
        return check.refuse("version " + Check::quoted(run.version) +
                            " is not one this verdix reads (1.0, 2, 3 and 4): it comes from another verdix");
    if (!check.texts(value["options"], "options", run.options)) return false;
    const json& commands = value["commands"];
    if (!commands.is_array()) return check.wrong("commands", commands, "a list");
    if (commands.size() > B::kCommands)
        return check.refuse("commands has " + std::to_string(commands.size()) + " entries, more than " +
                            std::to_string(B::kCommands));
    // A run used before must not keep its old commands. The file's order is kept, as planRegrow
    // checks frames by it.
    run.commands.clear();
    for (std::size_t i = 0; i < commands.size(); ++i) {
        run.commands.emplace_back();
        if (!readCommand(commands[i], "commands[" + std::to_string(i) + "]", run.commands.back(), check)) return false;
    }
    return true;
}

}  // namespace

bool readProvenance(std::istream& in, RecordedRun& run, std::string& error) {
    char magic[4] = {};
    in.read(magic, 4);
    const bool glb = in.gcount() == 4 && std::memcmp(magic, "glTF", 4) == 0;
    JsonBounds bounds;
    bounds.stringBytes = B::kLsystemBytes;
    bounds.keptValues = B::kValues;
    if (glb) {
        // The header, then the JSON chunk's length and type: the JSON is
        // read from there to its end, the binary chunk after it left alone.
        unsigned char header[16];
        // After the magic come four fields of 4 bytes: version, total length, chunk length and
        // chunk type, so the type is at offset 12.
        in.read(reinterpret_cast<char*>(header), sizeof header);
        if (in.gcount() != sizeof header) {
            error = "it is not a whole .glb (it ends inside its header)";
            return false;
        }
        if (std::memcmp(header + 12, "JSON", 4) != 0) {
            error = "it is not a .glb verdix reads (its first chunk is not JSON)";
            return false;
        }
        bounds.wholeInput = false;
    } else {
        // A file of fewer than four bytes leaves the fail bit set, and seekg does nothing until it
        // is cleared. The seek goes to offset 0, so the stream must be seekable and begin with the
        // file.
        in.clear();
        in.seekg(0);
    }
    json kept;
    if (!readJson(in, bounds, {"asset", "extras", "verdix"}, kept, error)) return false;
    if (kept.is_null()) {
        error = "it says nothing of how it was grown (no asset.extras.verdix)";
        return false;
    }
    if (!readRecord(kept, run, error)) {
        error = "its provenance does not read: " + error;
        return false;
    }
    return true;
}

bool readProvenance(const std::string& path, RecordedRun& run, std::string& error) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        error = path + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    // Tested before opening, since opening a named pipe for reading can wait for a writer without
    // end.
    if (!S_ISREG(info.st_mode)) {
        error = path + ": cannot be read: it is not a regular file (a plant file is a .glb or .gltf)";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    if (!readProvenance(in, run, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace verdixcli
