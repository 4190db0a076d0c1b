#pragma once
// An output file that appears under its name only when it is complete: the
// data goes to a temporary file in the same directory, which commit()
// renames over the target. Until then an existing file of that name stays
// as it was, and a file not committed is removed.
//
// What the name leads to decides how it is written:
//  - a regular file, or nothing yet: replaced as above. A symbolic link is
//    followed, and the file it leads to is replaced; the link stays.
//  - a character device or a FIFO (/dev/null, a pipe to another program):
//    written in place, every byte and the close checked, but only when the
//    user named it as an output (allowInPlace); a name the host made up
//    itself (plant.glb, a .gltf's .bin, an .obj's .mtl) is refused there.
//    A FIFO is opened only when a process is reading it, so that a run
//    never waits for a reader that is not coming.
//  - a directory, a block device or a socket: refused. A block device is
//    storage of its own that a stream of bytes written over its start
//    would damage without replacing.
//
// The temporary file has no name while it is written where the file system
// allows (O_TMPFILE), so a process that is killed leaves nothing; it gets a
// hidden name (".NAME.tmpPID-N") only for the moment between close() and
// commit(). Where it must have a name all along, SIGINT, SIGTERM and SIGHUP
// remove it before the process ends, and the temporaries of processes that
// are gone are removed beside a target before it is written again.
#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace verdixcli {

class OutputFile {
public:
    explicit OutputFile(std::string path);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Creates the temporary file (or opens a device or FIFO). False with
    // "cannot write <path>: why".
    bool open(std::string& error);
    // Buffered; a failure is kept and reported by commit().
    void write(const void* data, std::size_t size);
    void write(const std::string& text) { write(text.data(), text.size()); }
    void put(char c) {
        if (used_ == capacity_) {
            flush();
            if (!buffer_) return;  // not open
        }
        buffer_[used_++] = c;
    }
    // Room for size bytes (up to 64 KB) to be formatted in place; advance()
    // then takes the bytes used.
    char* space(std::size_t size) {
        if (capacity_ - used_ < size) flush();
        return buffer_.get() + used_;
    }
    void advance(std::size_t size) { used_ += size; }

    // Writing at known offsets, from several threads at once: only into a
    // temporary file (a device or FIFO in place takes one stream).
    bool canWriteAt() const { return fd_ >= 0 && !inPlace_; }
    // Where the next write() lands: the bytes written and buffered so far.
    uint64_t position() const { return position_ + used_; }
    // size bytes at offset, leaving the stream where it was; calls on other
    // threads may write at the same time where their ranges do not overlap.
    // A failure is kept and reported by close(), as a write's is.
    void writeAt(uint64_t offset, const void* data, std::size_t size);
    // Writes out what is buffered and moves the stream to offset (past the
    // bytes that writeAt has put there).
    void moveTo(uint64_t offset);
    // Writes out the rest and closes: false when any write failed. The
    // target is not touched yet (a device or FIFO has had its bytes).
    bool close(std::string& error);
    // Closes (when still open) and renames over the target.
    bool commit(std::string& error);
    // Drops the temporary file.
    void discard();

    const std::string& path() const { return path_; }

    // Bytes every output file of the process has written so far, for a
    // progress display; safe to read from any thread.
    static uint64_t bytesWritten();

    // The user named path as an output (on the command line or in a
    // script): a character device or FIFO of that name is written in place.
    static void allowInPlace(const std::string& path);
    // Whether temporary files are made without a name where the file system
    // allows (the default). Off, they are named from the start, as on a file
    // system without O_TMPFILE.
    static void setUnnamedTemporaries(bool unnamed);

private:
    void flush();
    void writeOut(const char* data, std::size_t size);
    bool fail(std::string& error, int code);
    bool refuse(std::string& error, const std::string& why);
    bool openInPlace(std::string& error, const struct stat& info);
    bool createTemporary(std::string& error);
    // A file just opened, with nothing written yet: true.
    bool started();
    bool nameTemporary(int& code);
    void forgetName();

    std::string path_;
    std::string target_;     // path_ with the links of its last part followed
    std::string temporary_;  // the temporary file's hidden name, while it has one
    int directory_ = -1;     // the target's directory (O_PATH)
    int fd_ = -1;
    int slot_ = -1;  // where the signal handlers find the hidden name
    bool inPlace_ = false;
    bool written_ = false;  // written in place and closed
    int firstError_ = 0;
    std::atomic<int> errorAt_{0};  // the first failure of writeAt
    uint64_t position_ = 0;        // of the stream, what write() has sent out
    // Left as the allocator gives it: only the part a file fills takes
    // memory (a .glb written at offsets hardly uses it).
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
};

// Removes the temporary files that earlier runs left beside path (after
// following its links): those of this pattern whose process has ended and
// that are older than the running one.
void removeLeftovers(const std::string& path);

// Whether outputs named a and b end in one file, their links followed as
// an output follows them: the same name in the same directory. True when
// that cannot be told.
bool sameTarget(const std::string& a, const std::string& b);

// Where an output named path lands, its links followed as an output
// follows them: the folder (as named, "" for the current one) and the
// file's name in it; the folder's identity when it exists; whether the name
// leads to a device or FIFO, which is written in place, not replaced.
struct OutputTarget {
    std::string folder;
    std::string name;
    bool folderExists = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool inPlace = false;
};
// False when that cannot be told (a loop of links, a folder that cannot be
// read).
bool outputTarget(const std::string& path, OutputTarget& target);

// The last component of path, and path without its extension.
std::string fileName(const std::string& path);
std::string withoutExtension(const std::string& path);
// The extension of path in lower case, with its dot (".glb"), or "".
std::string extensionOf(const std::string& path);

}  // namespace verdixcli
