// The interpreter of the command texts the plug-in sends through
// MDGModifier, over the scene's data model.
// The host knows these commands, in the forms listed above each handler:
// shadingNode, sets, connectAttr, setAttr, select, defaultNavigation. Any
// other procedure is "Cannot find procedure"; a known one in a form the
// host does not support is an error that names the supported form.
#include <verdixhost/Scene.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CommandWords.h"

namespace verdixhost {

namespace {
bool parseFloat(std::string_view text, float& value) {
    const std::string copy(text);
    char* end = nullptr;
    value = std::strtof(copy.c_str(), &end);
    return end != copy.c_str() && *end == '\0';
}

std::string str(std::string_view v) { return std::string(v); }

// shadingNode -asShader <type> -n <name>
bool shadingNode(Scene& scene, const CommandWords& t) {
    const std::string_view type = t.value("-asShader");
    const std::string_view wanted = t.value("-n", "-name");
    if (!type.data() || !wanted.data()) {
        displayError("shadingNode: only -asShader <type> -n <name> is supported");
        return false;
    }
    scene.addShader(wanted, type);
    return true;
}

bool addToSet(Scene& scene, std::string_view set, const std::string_view* members, std::size_t count) {
    const int group = scene.findShadingGroup(set);
    if (group < 0) {
        displayError("No object matches name: " + str(set));
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        const long mesh = scene.findMesh(members[i]);
        if (mesh < 0) {
            displayError("No object matches name: " + str(members[i]));
            return false;
        }
        scene.assign(mesh, group);
    }
    return true;
}

// sets -renderable true -noSurfaceShader true -empty -name <name>
// sets -e -fe <set> <member>...
bool sets(Scene& scene, const CommandWords& t) {
    if (t.find("-e", "-edit")) {
        const size_t fe = t.find("-fe", "-forceElement");
        if (!fe || fe + 2 >= t.size()) {
            displayError("sets: only -e -fe <set> <member> is supported in edit mode");
            return false;
        }
        std::vector<std::string_view> members;
        for (size_t i = fe + 2; i < t.size(); ++i) members.push_back(t[i]);
        return addToSet(scene, t[fe + 1], members.data(), members.size());
    }
    const std::string_view wanted = t.value("-n", "-name");
    if (!wanted.data() || !t.find("-empty", "-em")) {
        displayError("sets: only -empty -name <name> is supported for a new set");
        return false;
    }
    scene.addShadingGroup(wanted);
    return true;
}

// connectAttr [-f] <shader>.outColor <group>.surfaceShader
bool connectAttr(Scene& scene, const CommandWords& t) {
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
    const int shader = scene.findShader(src.substr(0, sdot));
    const int group = scene.findShadingGroup(dst.substr(0, ddot));
    if (shader < 0 || group < 0) {
        displayError("The source or destination attribute does not exist: " + str(src) + " " + str(dst));
        return false;
    }
    scene.connectShader(shader, group);
    return true;
}

// setAttr "<shader>.color" -type double3 <r> <g> <b>
bool setAttr(Scene& scene, const CommandWords& t) {
    if (t.size() != 7 || t.find("-type") != 2 || t[3] != "double3") {
        displayError("setAttr: only \"<shader>.color\" -type double3 r g b is supported");
        return false;
    }
    const std::string_view plug = t[1];
    const size_t dot = plug.find('.');
    const int shader = dot == std::string_view::npos ? -1 : scene.findShader(plug.substr(0, dot));
    if (shader < 0 || plug.substr(dot) != ".color") {
        displayError("No object matches name: " + str(plug));
        return false;
    }
    Colour c;
    if (!parseFloat(t[4], c.r) || !parseFloat(t[5], c.g) || !parseFloat(t[6], c.b)) {
        displayError("setAttr: the colour is not three numbers");
        return false;
    }
    scene.setColour(shader, c);
    return true;
}

bool selectNames(Scene& scene, const std::string_view* names, std::size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (scene.findMesh(names[i]) < 0 && scene.findShader(names[i]) < 0 && scene.findShadingGroup(names[i]) < 0) {
            displayError("No object matches name: " + str(names[i]));
            return false;
        }
    }
    scene.setSelection(names, count);
    return true;
}

// select <name>...
bool select(Scene& scene, const CommandWords& t) {
    std::vector<std::string_view> names;
    for (size_t i = 1; i < t.size(); ++i) names.push_back(t[i]);
    return selectNames(scene, names.data(), names.size());
}

bool connectToInstance(Scene& scene, std::string_view source, std::string_view destination) {
    const int shader = scene.findShader(source);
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
    const long mesh = scene.findMesh(d.substr(0, d.size() - suffix.size()));
    if (mesh < 0) {
        displayError("No object matches name: " + str(d));
        return false;
    }
    // Connecting a shader to an instance puts the instance into the
    // shader's shading group.
    const int group = scene.groupOfShader(shader);
    if (group < 0) {
        displayError("The shader " + str(source) + " has no shading group");
        return false;
    }
    scene.assign(mesh, group);
    return true;
}

// defaultNavigation -source <shader> -destination |<transform>|<shape>.instObjGroups[0] -connectToExisting
bool defaultNavigation(Scene& scene, const CommandWords& t) {
    const std::string_view source = t.value("-source");
    const std::string_view destination = t.value("-destination");
    if (!source.data() || !destination.data() || !t.find("-connectToExisting")) {
        displayError("defaultNavigation: only -source -destination -connectToExisting is supported");
        return false;
    }
    return connectToInstance(scene, source, destination);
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

// The plug-in sends three commands for every mesh, always in the same
// form. Recognised by their fixed parts, they go to the handlers with the
// same words the general reading would give, without it:
//   sets -e -fe <set> <member>
//   select <name>
//   defaultNavigation -source <shader> -destination <plug> -connectToExisting;
// Any other text, with other spacing or flags among them, is read in full.
bool meshCommand(Scene& scene, std::string_view command, bool& ok) {
    std::string_view rest = command;
    if (take(rest, "select ")) {
        if (!plainWord(rest)) return false;
        ok = selectNames(scene, &rest, 1);
        return true;
    }
    if (take(rest, "sets -e -fe ")) {
        const size_t blank = rest.find(' ');
        if (blank == std::string_view::npos) return false;
        const std::string_view set = rest.substr(0, blank);
        const std::string_view member = rest.substr(blank + 1);
        if (!plainWord(set) || !plainWord(member)) return false;
        ok = addToSet(scene, set, &member, 1);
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
        ok = connectToInstance(scene, source, destination);
        return true;
    }
    return false;
}

}  // namespace

bool Scene::execute(std::string_view command) {
    if (journal_) journal_(command);
    bool ok = false;
    if (meshCommand(*this, command, ok)) return ok;
    const CommandWords t(command);
    if (t.size() == 0) return true;
    const std::string_view name = t[0];
    if (name == "shadingNode") return shadingNode(*this, t);
    if (name == "sets") return sets(*this, t);
    if (name == "connectAttr") return connectAttr(*this, t);
    if (name == "setAttr") return setAttr(*this, t);
    if (name == "select") return select(*this, t);
    if (name == "defaultNavigation") return defaultNavigation(*this, t);
    displayError("Cannot find procedure \"" + str(name) + "\".");
    return false;
}

}  // namespace verdixhost
