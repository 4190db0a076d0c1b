#pragma once
// Shared pieces of the plug-in tests: a record with the command's settings,
// and a way to parse text quietly.
#include <memory>
#include <string>

#include "LOperation/LMutationSettings.h"
#include "LOperation/LString.h"
#include "support/Capture.h"

inline std::unique_ptr<LMutationSettings> defaultSettings() {
    return std::unique_ptr<LMutationSettings>(new LMutationSettings(LMutationSettings::commandDefaults()));
}

// A record with the default settings; its progress lines are swallowed.
struct Record {
    std::unique_ptr<LMutationSettings> settings = defaultSettings();
    std::unique_ptr<LString> l;
    Record() {
        capture([&] { l = std::make_unique<LString>(settings.get()); });
    }
    // Parses text; returns what the reader wrote.
    Captured parse(const std::string& text) {
        return capture([&] { l->parse(text); });
    }
    Captured iterate() {
        return capture([&] { l->iterate(); });
    }
    std::string finalString() const {
        return l->hasFinalString() ? std::string(l->finalString(), l->finalLength()) : std::string("<none>");
    }
    LString* operator->() { return l.get(); }
};

// The number of framed warnings in a standard error text.
inline int warningCount(const std::string& err) {
    int n = 0;
    for (size_t at = err.find("** Warning **"); at != std::string::npos; at = err.find("** Warning **", at + 1)) ++n;
    return n;
}
