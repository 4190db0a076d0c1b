#include "CommandWords.h"

#include <cstdint>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace verdixhost {

namespace {
// What each character of a command text is: part of a word, a blank
// between words, or a stop (";" ends the command, a double quote groups).
enum Kind : unsigned char { kWord, kBlank, kStop };
struct KindTable {
    Kind of[256];
    constexpr KindTable() : of() {
        for (int c = 0; c < 256; ++c) of[c] = kWord;
        of[static_cast<unsigned char>(' ')] = of[static_cast<unsigned char>('\t')] = kBlank;
        of[static_cast<unsigned char>('\n')] = of[static_cast<unsigned char>('\r')] = kBlank;
        of[static_cast<unsigned char>(';')] = of[static_cast<unsigned char>('"')] = kStop;
    }
};
Kind kind(char c) {
    static constexpr KindTable table;
    return table.of[static_cast<unsigned char>(c)];
}

#ifdef __SSE2__
// Where the sixteen characters at p may end a word, a bit for each: the
// characters up to the blank (the blanks among them), ";" and quotes.
// The few control characters that are part of a word are sorted out by
// whoever reads the bits.
__attribute__((no_sanitize("address", "thread"))) unsigned maybeStops(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(' ')), v);
    const __m128i hit =
        _mm_or_si128(low, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(';')), _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

// The first character the bits of mask (over the characters from p) mark
// that truly ends a word, end if that comes first, or nullptr for none.
const char* firstStop(const char* p, unsigned mask, const char* end) {
    for (; mask; mask &= mask - 1) {
        const char* q = p + __builtin_ctz(mask);
        if (q >= end) return end;
        if (kind(*q) != kWord) return q;
    }
    return nullptr;
}
#endif

}  // namespace

// The first character at or after p that is a blank, ";" or a quote, or
// end. Sixteen characters at a time where the processor allows; the
// last few are read with the bytes after them when those are on the
// same page (a read that cannot fault), and what lies past end is left
// out of the result, which is why the address and thread checkers are
// kept from that read.
const char* endOfWord(const char* p, const char* end) {
#ifdef __SSE2__
    for (; end - p >= 16; p += 16) {
        if (const char* q = firstStop(p, maybeStops(p), end)) return q;
    }
    if (p == end) return p;
    if ((reinterpret_cast<uintptr_t>(p) & 4095) <= 4096 - 16)
        return firstStop(p, maybeStops(p) | (1u << (end - p)), end);
#endif
    while (p < end && kind(*p) == kWord) ++p;
    return p;
}

CommandWords::CommandWords(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    for (;;) {
        while (p < end && kind(*p) == kBlank) ++p;
        if (p == end || *p == ';') break;
        const char* first = p;
        p = endOfWord(p, end);
        if (p < end && *p == '"') {
            // A word with quotes: blanks and ";" inside them belong to it.
            bool inQuotes = false;
            while (p < end && (inQuotes || kind(*p) != kBlank) && (inQuotes || *p != ';')) {
                if (*p == '"') inQuotes = !inQuotes;
                ++p;
            }
            add(unquote(std::string_view(first, static_cast<std::size_t>(p - first))));
        } else {
            add(std::string_view(first, static_cast<std::size_t>(p - first)));
        }
    }
}

std::size_t CommandWords::find(std::string_view shortFlag, std::string_view longFlag) const {
    for (std::size_t i = 1; i < count_; ++i)
        if ((*this)[i] == shortFlag || (!longFlag.empty() && (*this)[i] == longFlag)) return i;
    return 0;
}

std::string_view CommandWords::value(std::string_view shortFlag, std::string_view longFlag) const {
    const std::size_t i = find(shortFlag, longFlag);
    return (i && i + 1 < count_) ? (*this)[i + 1] : std::string_view();
}

void CommandWords::add(std::string_view word) {
    if (count_ < kInline)
        ::new (&words_.inline_[count_]) std::string_view(word);
    else
        overflow_.push_back(word);
    ++count_;
}

std::string_view CommandWords::unquote(std::string_view word) {
    if (word.size() >= 2 && word.front() == '"' && word.back() == '"' &&
        word.substr(1, word.size() - 2).find('"') == std::string_view::npos)
        return word.substr(1, word.size() - 2);
    std::string rebuilt;
    for (char c : word)
        if (c != '"') rebuilt += c;
    owned_.push_front(std::move(rebuilt));
    return owned_.front();
}

bool plainWord(std::string_view word) {
    const char* const end = word.data() + word.size();
    return !word.empty() && word[0] != '-' && endOfWord(word.data(), end) == end;
}

}  // namespace verdixhost
