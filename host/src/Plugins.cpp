/*
 * Loads a plug-in library with dlopen, runs its entry points and executes commands by name. A load
 * checks the version and both entry points before it calls initializePlugin; an unload calls
 * uninitializePlugin, closes the library and then checks that it really left the process. Commands
 * take a separate path: runCommand looks up a creator in the shared registry, makes a fresh
 * command object and runs it once.
 */
#include <dlfcn.h>
#include <maya/MObject.h>
#include <maya/MPxCommand.h>
#include <verdixhost/Plugins.h>
#include <verdixhost/Scene.h>

#include <cstring>
#include <memory>
#include <new>

#include "Registry.h"

namespace verdixhost {

namespace {
constexpr const char* kApiVersion = "450";
using EntryPoint = MStatus (*)(MObject);
}  // namespace

// Built on the first call, so it is ready however early a caller asks for it.
Registry& registry() {
    static Registry theRegistry;
    return theRegistry;
}

PluginModule::~PluginModule() {
    std::string ignored;
    if (loaded()) unload(ignored);
}

bool PluginModule::load(const std::string& path, std::string& error) {
    if (loaded()) {
        error = "a plug-in is already loaded from " + path_;
        return false;
    }
    // RTLD_NOW makes an unresolved function fail here, with a message, instead of in the middle of
    // a command.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error = "cannot load plug-in " + path + ": " + (why ? why : "unknown reason");
        return false;
    }
    const char* version = static_cast<const char*>(dlsym(handle, "MApiVersion"));
    auto initialize = reinterpret_cast<EntryPoint>(dlsym(handle, "initializePlugin"));
    auto uninitialize = reinterpret_cast<EntryPoint>(dlsym(handle, "uninitializePlugin"));
    // Comparing four characters takes in the terminating zero of "450", so the match is exact:
    // "4500" differs at the fourth character and is refused.
    if (!version || std::strncmp(version, kApiVersion, 4) != 0) {
        error = "plug-in " + path + " was not built for API version " + kApiVersion;
        dlclose(handle);
        return false;
    }
    if (!initialize || !uninitialize) {
        error = "plug-in " + path + " has no initializePlugin or uninitializePlugin";
        dlclose(handle);
        return false;
    }
    handle_ = handle;
    path_ = path;
    MObject plugin(MObject::Kind::Plugin, 1);
    if (initialize(plugin) != MS::kSuccess) {
        // A failed start closes the library and clears handle_, so no stale handle remains.
        error = "initializePlugin of " + path + " failed";
        dlclose(handle_);
        handle_ = nullptr;
        return false;
    }
    return true;
}

bool PluginModule::unload(std::string& error) {
    if (!loaded()) {
        error = "no plug-in is loaded";
        return false;
    }
    auto uninitialize = reinterpret_cast<EntryPoint>(dlsym(handle_, "uninitializePlugin"));
    MObject plugin(MObject::Kind::Plugin, 1);
    uninitialize(plugin);
    void* handle = handle_;
    // Cleared before dlclose, so the old handle is not kept even when closing fails.
    handle_ = nullptr;
    if (dlclose(handle) != 0) {
        const char* why = dlerror();
        error = std::string("cannot unload plug-in: ") + (why ? why : "unknown reason");
        return false;
    }
    // A module that stays mapped would keep its state into the next load.
    if (void* still = dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        // RTLD_NOLOAD loads nothing, but a handle it returns adds a reference, which is given back
        // here.
        dlclose(still);
        error = "plug-in " + path_ + " stayed in the process after unloading";
        return false;
    }
    return true;
}

MStatus runCommand(const std::string& name, const MArgList& args) {
    MCreatorFunction creator = registry().find(name);
    if (!creator) {
        displayError("Cannot find procedure \"" + name + "\".");
        return MS::kFailure;
    }
    // Owned here, so the command is deleted on return and when doIt throws.
    std::unique_ptr<MPxCommand> command(static_cast<MPxCommand*>(creator()));
    try {
        return command->doIt(args);
    } catch (const std::bad_alloc&) {
        // Memory ran out where nothing else could refuse the work: the
        // command fails and the host goes on.
        std::fflush(stdout);
        displayError(name + ": out of memory");
        return MS::kFailure;
    }
}

}  // namespace verdixhost
