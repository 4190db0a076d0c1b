/*
 * Maps each command name to the function that creates the command, with one shared instance
 * reached through registry().
 */
#pragma once
// Commands registered by plug-ins, by name.
#include <maya/MFnPlugin.h>

#include <map>
#include <string>

namespace verdixhost {

class Registry {
public:
    // A name already taken keeps its first creator, and the result is false.
    bool add(const std::string& name, MCreatorFunction creator) { return commands_.emplace(name, creator).second; }
    bool remove(const std::string& name) { return commands_.erase(name) == 1; }
    MCreatorFunction find(const std::string& name) const {
        auto it = commands_.find(name);
        return it == commands_.end() ? nullptr : it->second;
    }

private:
    std::map<std::string, MCreatorFunction> commands_;
};

Registry& registry();

}  // namespace verdixhost
