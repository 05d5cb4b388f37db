// SPDX-License-Identifier: MIT
// The output file, replaced whole or not at all. A regular file (or a new one) is written to a
// temporary file beside it and renamed over it only once complete, so a run that fails or is
// interrupted leaves the previous file byte for byte, or no file. Anything else (a terminal, a
// pipe, a device) is written directly, as is a writable file whose folder refuses a new file
// for lack of permission. The temporary file is named from the folder's descriptor, so its path
// is never longer than the output's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace vexa {

// Whoever must know the temporary file's name while it may exist, to remove it when a signal
// ends the process: a name in the folder open as the descriptor folder, which stays open until
// unwatch(). watch() comes before the file is created, unwatch() once it is renamed or removed;
// both must be quick and must not fail. (On Windows the system removes the file instead.)
class TemporaryFileWatch {
  public:
    virtual void watch(int folder, const char* name) = 0;
    virtual void unwatch() = 0;

  protected:
    ~TemporaryFileWatch() = default;
};

class OutputFile {
  public:
    OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // An output neither committed nor abandoned is abandoned.
    ~OutputFile();

    // Opens name for writing. 0, or the errno that opening it for writing ("wb") gives: a
    // folder, a missing folder, no permission; or the errno of creating the temporary file (a
    // full disk, no inode, no descriptor). Nothing on disk changes when it fails. A file is
    // written in place only when its folder refuses a new file for lack of permission (or a
    // read-only system) and the file itself may be written.
    int open(const char* name, TemporaryFileWatch* watch = nullptr);
    // Takes over an open C stream, written directly.
    void adopt(std::FILE* file);
    // Buffered: small pieces cost no system call each. 0 or errno (of this write, or of an
    // earlier one that only now reached the file).
    int write(const std::uint8_t* data, std::size_t size);
    // Flushes and closes, then puts the temporary file in the target's place. 0 or errno; after
    // a failure the target is as it was.
    int commit();
    // Closes and removes the temporary file: the target stays as it was. A direct output keeps
    // what was written to it.
    void abandon();

    bool is_open() const { return file_ != nullptr; }
    // Written through a temporary file (else directly).
    bool replaces() const { return !temporary_.empty(); }

  private:
    void forget_temporary();
    // Asks for a flush in the background, the thread for it started first.
    void ask_flush();
    // Ends the flushes in the background; the first error one of them met, or 0.
    int stop_flushing();

    std::FILE* file_ = nullptr;
    // The name renamed over (the name, or the file a link leads to) and the temporary file:
    // names in folder_ on POSIX, paths on Windows. temporary_ is empty for a direct output.
    std::string target_;
    std::string temporary_;
    int folder_ = -1; // the target's folder, open while a temporary file may exist (POSIX)
    TemporaryFileWatch* watch_ = nullptr;
    // Bytes written, and how many of them the disk has been asked to write.
    std::uint64_t written_ = 0;
    std::uint64_t started_ = 0;
    static constexpr std::uint64_t writeback_step = std::uint64_t{1} << 20;
    // Flushed to the disk in the background as each few megabytes are written, while the rest
    // is still being made: the flush before the rename then has only the last of them left.
    struct BackgroundFlush;
    std::unique_ptr<BackgroundFlush> flush_;
    std::uint64_t flush_asked_ = 0;
    static constexpr std::uint64_t flush_step = std::uint64_t{3} << 20;
#if defined(_WIN32)
    void* handle_ = nullptr; // the temporary file's handle, for its delete-on-close mark
#endif
};

// The standard descriptor (0, 1 or 2) that an output name such as /dev/stdout, /dev/fd/1 or a
// link to one stands for, or -1 for any other name.
int standard_descriptor_named(const char* name);

} // namespace vexa
