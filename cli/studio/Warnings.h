#pragma once
// The reader's warnings in what a verdix process wrote on standard error
// (its framed reports), each placed at its L-system line where the text
// tells which line it is about.
#include <string>
#include <vector>

namespace verdixcli {

struct ReaderWarning {
    std::string text;
    unsigned line = 0;  // from 1 in the L-system text; 0 when it cannot be told
};

std::vector<ReaderWarning> readerWarnings(const std::string& err, const std::string& lsystem);

}  // namespace verdixcli
