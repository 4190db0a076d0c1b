#pragma once
// The tokenizer of command texts: blanks separate words, double quotes group
// (and are removed), a ";" outside quotes ends the command. Words are views
// into the text, which must outlive the CommandWords; only a word with quotes
// inside it is rebuilt, and kept here.
#include <cstddef>
#include <forward_list>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace verdixhost {

class CommandWords {
public:
    explicit CommandWords(std::string_view text);
    CommandWords(const CommandWords&) = delete;
    CommandWords& operator=(const CommandWords&) = delete;

    std::size_t size() const { return count_; }
    std::string_view operator[](std::size_t i) const {
        return i < kInline ? words_.inline_[i] : overflow_[i - kInline];
    }

    // Index of the flag (short or long form) among the words after the
    // first, or 0 when it is absent.
    std::size_t find(std::string_view shortFlag, std::string_view longFlag = std::string_view()) const;
    // The word after the flag; a view with no data when the flag or its
    // value is missing.
    std::string_view value(std::string_view shortFlag, std::string_view longFlag = std::string_view()) const;

private:
    void add(std::string_view word);
    std::string_view unquote(std::string_view word);

    // The commands of this host have a dozen words at most; more go to the
    // overflow list.
    static constexpr std::size_t kInline = 16;
    union Words {
        Words() {}  // words are made as they are added
        std::string_view inline_[kInline];
    } words_;
    std::size_t count_ = 0;
    std::vector<std::string_view> overflow_;
    std::forward_list<std::string> owned_;  // stable addresses for rebuilt words
};

// The first character at or after p that is a blank, ";" or a double quote,
// or end when there is none before it.
const char* endOfWord(const char* p, const char* end);

// A word in its plain form: not empty, not a flag, no blank, ";" or quote
// in it.
bool plainWord(std::string_view word);

}  // namespace verdixhost
