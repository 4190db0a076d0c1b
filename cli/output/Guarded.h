#pragma once
// Work that writes a file, with the exceptions that can end it (memory
// that runs out, a thread that cannot start) turned into the host's errors:
// the output being written is removed on the way out, as OutputFile's
// destructor discards it.
#include <exception>
#include <new>
#include <string>

namespace verdixcli {

// What an exception says to the user: "out of memory" for std::bad_alloc.
inline std::string whatFailed(const std::exception& e) {
    return dynamic_cast<const std::bad_alloc*>(&e) ? std::string("out of memory") : std::string(e.what());
}

// work() (a bool: false with its own error) run so that an exception ends
// it as false with why in error.
template <class Work>
bool guarded(std::string& error, Work&& work) {
    try {
        return work();
    } catch (const std::exception& e) {
        error = whatFailed(e);
        return false;
    }
}

// The same for work that writes path: the error reads "cannot write PATH: why".
template <class Work>
bool writeGuarded(const std::string& path, std::string& error, Work&& work) {
    try {
        return work();
    } catch (const std::exception& e) {
        error = "cannot write " + path + ": " + whatFailed(e);
        return false;
    }
}

}  // namespace verdixcli
