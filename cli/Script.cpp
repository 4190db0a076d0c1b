#include "Script.h"

namespace verdixcli {

std::vector<Word> splitCommandLine(const std::string& line) {
    std::vector<Word> words;
    Word word;
    bool inWord = false, inQuotes = false;
    for (char c : line) {
        if (inQuotes) {
            if (c == '"')
                inQuotes = false;
            else
                word.text += c;
        } else if (c == '"') {
            // Setting inWord here makes "" an empty word instead of nothing. Quotes do not end a
            // word: a"b c"d gives the single word ab cd.
            inQuotes = inWord = word.quoted = true;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            if (inWord) words.push_back(word);
            word = Word();
            inWord = false;
        } else {
            word.text += c;
            inWord = true;
        }
    }
    // A quote left open runs to the end of the line, and its text is still kept as a word.
    if (inWord) words.push_back(word);
    return words;
}

ScriptReader::Result ScriptReader::next(std::string& line, std::string& error) {
    line.clear();
    std::streambuf* buffer = in_.rdbuf();
    if (!buffer || in_.bad()) return Result::kReadFailed;
    const unsigned number = number_ + 1;
    for (;;) {
        const std::streambuf::int_type c = buffer->sbumpc();
        if (c == std::streambuf::traits_type::eof()) {
            // A stream whose reading failed reports the end as well; only
            // a bad stream tells them apart, and a streambuf that throws
            // is caught by the stream's own reads, not here.
            if (line.empty()) return Result::kEnd;
            break;
        }
        if (c == '\n') break;
        if (++total_ > kScriptBytes) {
            error = "the script is longer than " + std::to_string(kScriptBytes) + " bytes (at line " +
                    std::to_string(number) + ")";
            return Result::kTooLong;
        }
        if (line.size() == kLineBytes) {
            error = "line " + std::to_string(number) + " of the script is longer than " + std::to_string(kLineBytes) +
                    " bytes";
            return Result::kTooLong;
        }
        line.push_back(static_cast<char>(c));
    }
    // A byte order mark before the first line (an editor's) is no part of it.
    if (number == 1 && line.compare(0, 3, "\xef\xbb\xbf") == 0) line.erase(0, 3);
    number_ = number;
    return Result::kLine;
}

bool isCommentOrBlank(const std::string& line) {
    const std::size_t first = line.find_first_not_of(" \t\r");
    // The blank test must come first, as first is no valid index then.
    return first == std::string::npos || line[first] == '#' || line.compare(first, 2, "//") == 0;
}

}  // namespace verdixcli
