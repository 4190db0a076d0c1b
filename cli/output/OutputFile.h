#pragma once
// An output file that appears under its name only when it is complete: the
// data goes to a temporary file in the same directory, which commit()
// renames over the target. Until then an existing file of that name stays
// as it was, and a file not committed is removed.
#include <cstddef>
#include <string>
#include <vector>

namespace verdixcli {

class OutputFile {
public:
    explicit OutputFile(std::string path);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Creates the temporary file. False with "cannot write <path>: why".
    bool open(std::string& error);
    // Buffered; a failure is kept and reported by commit().
    void write(const void* data, std::size_t size);
    void write(const std::string& text) { write(text.data(), text.size()); }
    void put(char c) {
        if (used_ == buffer_.size()) {
            flush();
            if (buffer_.empty()) return;  // not open
        }
        buffer_[used_++] = c;
    }
    // Room for size bytes (up to 64 KB) to be formatted in place; advance()
    // then takes the bytes used.
    char* space(std::size_t size) {
        if (buffer_.size() - used_ < size) flush();
        return buffer_.data() + used_;
    }
    void advance(std::size_t size) { used_ += size; }
    // Writes out the rest and closes: false when any write failed. The
    // target is not touched yet.
    bool close(std::string& error);
    // Closes (when still open) and renames over the target.
    bool commit(std::string& error);
    // Drops the temporary file.
    void discard();

    const std::string& path() const { return path_; }

private:
    void flush();
    void writeOut(const char* data, std::size_t size);
    bool fail(std::string& error, int code);

    std::string path_;
    std::string temporary_;
    int fd_ = -1;
    int firstError_ = 0;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

// The last component of path, and path without its extension.
std::string fileName(const std::string& path);
std::string withoutExtension(const std::string& path);
// The extension of path in lower case, with its dot (".glb"), or "".
std::string extensionOf(const std::string& path);

}  // namespace verdixcli
