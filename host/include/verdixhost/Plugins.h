#pragma once
// Loading plug-in modules into the host process and routing commands to
// what they register.
#include <maya/MArgList.h>
#include <maya/MStatus.h>

#include <string>

namespace verdixhost {

class PluginModule {
public:
    PluginModule() = default;
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;
    ~PluginModule();

    // Opens the module, checks that its MApiVersion is "450" and calls its
    // initializePlugin. On failure returns false with the reason in error
    // and leaves nothing loaded.
    bool load(const std::string& path, std::string& error);
    // Calls uninitializePlugin and takes the module out of the process.
    // Returns false when the module could not be closed.
    bool unload(std::string& error);
    bool loaded() const { return handle_ != nullptr; }
    const std::string& path() const { return path_; }

private:
    void* handle_ = nullptr;
    std::string path_;
};

// Runs a registered command once: creates it, calls doIt, deletes it.
// An unknown name is an error on standard error and kFailure.
MStatus runCommand(const std::string& name, const MArgList& args);

}  // namespace verdixhost
