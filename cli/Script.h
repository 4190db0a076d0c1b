#pragma once
// The text of a host script: one command a line, words separated by blanks
// and grouped by double quotes. Lines are read one at a time, so a script
// from a pipe runs as its lines arrive, and every read is bounded.
#include <cstddef>
#include <istream>
#include <string>
#include <vector>

namespace verdixcli {

struct Word {
    std::string text;
    bool quoted = false;
};

// Cuts a script line into words: blanks separate, double quotes group.
std::vector<Word> splitCommandLine(const std::string& line);

class ScriptReader {
public:
    // A line of a script takes at most this many bytes, and a whole script
    // this many: a longer one (a device that never ends, a file that is no
    // script) is refused instead of taking the machine's memory.
    static constexpr std::size_t kLineBytes = 1u << 20;
    static constexpr std::size_t kScriptBytes = 256u << 20;

    explicit ScriptReader(std::istream& in) : in_(in) {}

    enum class Result { kLine, kEnd, kTooLong, kReadFailed };
    // The next line, without its end, in line; number() is its number.
    // kTooLong when the line or the script passes its bound (error says
    // which), kReadFailed when the stream failed.
    Result next(std::string& line, std::string& error);
    unsigned number() const { return number_; }

private:
    std::istream& in_;
    std::size_t total_ = 0;
    unsigned number_ = 0;
};

// A command line: its first word names the command; blank lines and lines
// starting with "#" or "//" are comments.
bool isCommentOrBlank(const std::string& line);

}  // namespace verdixcli
