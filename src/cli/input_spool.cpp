// SPDX-License-Identifier: MIT
#include "cli/input_spool.hpp"

#include <cerrno>
#include <string>
#include <sys/stat.h>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace vexa {

namespace {

// Both the largest single read from a pipe and the size of pull_buffer_, so one read always fits
// the buffer.
constexpr unsigned pipe_read_capacity = 1 << 16;

#if defined(_WIN32)
using stat_type = struct _stat64;
int stat_open(std::FILE* file, stat_type& info) {
    return _fstat64(_fileno(file), &info);
}

HANDLE handle_of(std::FILE* file) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

// Created with delete-on-close: the system removes it however the process ends.
int anonymous_file(const char* folder) {
    std::string where;
    if (folder != nullptr && *folder != '\0') {
        where = folder;
    } else {
        char system_folder[MAX_PATH + 1];
        const DWORD length = GetTempPathA(sizeof system_folder, system_folder);
        // GetTempPathA returns 0 on failure, and the size it needs when the buffer is too small.
        if (length == 0 || length > MAX_PATH) {
            errno = ENOENT;
            return -1;
        }
        where = system_folder;
    }
    char path[MAX_PATH];
    // With 0 as its third argument this call also creates the file, to reserve the name. That is
    // why it is opened below with TRUNCATE_EXISTING, and deleted by hand if that opening fails.
    if (GetTempFileNameA(where.c_str(), "vx", 0, path) == 0) {
        errno = ENOENT;
        return -1;
    }
    const HANDLE handle = CreateFileA(
        path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, TRUNCATE_EXISTING,
        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DeleteFileA(path);
        errno = EACCES;
        return -1;
    }
    // On success the descriptor owns the handle, and closing the descriptor closes both. On
    // failure the handle is still ours, and closing it also deletes the file.
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
    }
    return descriptor;
}

int read_some(int from, std::uint8_t* to, unsigned count) {
    return _read(from, to, count);
}
std::FILE* open_descriptor(int descriptor) {
    return _fdopen(descriptor, "rb");
}
void close_descriptor(int descriptor) {
    _close(descriptor);
}
int descriptor_of(std::FILE* file) {
    return _fileno(file);
}
// One positional read of at most 1 GiB; 0 at the end of the file.
std::int64_t read_some_at(std::FILE* file, std::uint64_t offset, std::uint8_t* to,
                          std::size_t count) {
    // The offset travels in two 32-bit halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
    // Each call brings its own place, so callers do not depend on the file's current position.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD wanted = count < (DWORD{1} << 30) ? static_cast<DWORD>(count) : DWORD{1} << 30;
    DWORD got = 0;
    if (ReadFile(handle_of(file), to, wanted, &got, &at) == 0) {
        // A read starting at or past the end is reported as an error here, and is turned into the
        // 0 that pread would give.
        if (GetLastError() == ERROR_HANDLE_EOF) {
            return 0;
        }
        errno = EIO;
        return -1;
    }
    return static_cast<std::int64_t>(got);
}
// One positional write of at most 1 GiB.
std::int64_t write_some_at(std::FILE* file, std::uint64_t offset, const std::uint8_t* from,
                           std::size_t count) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD wanted = count < (DWORD{1} << 30) ? static_cast<DWORD>(count) : DWORD{1} << 30;
    DWORD put = 0;
    if (WriteFile(handle_of(file), from, wanted, &put, &at) == 0) {
        // A full disk gets the same errno as on POSIX systems; other failures become EIO.
        errno = GetLastError() == ERROR_DISK_FULL ? ENOSPC : EIO;
        return -1;
    }
    return static_cast<std::int64_t>(put);
}
bool is_pipe(std::FILE* file) {
    return GetFileType(handle_of(file)) == FILE_TYPE_PIPE;
}
#else
using stat_type = struct stat;
int stat_open(std::FILE* file, stat_type& info) {
    return fstat(fileno(file), &info);
}

// A file without a name where the system can make one, else a named one removed at once.
int anonymous_file(const char* folder) {
    const std::string where = folder != nullptr && *folder != '\0' ? folder : "/tmp";
#if defined(O_TMPFILE)
    // O_TMPFILE is not supported by every file system, so a failure here is not final and the
    // named file below is tried.
    const int unnamed = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
        return unnamed;
    }
#endif
    // mkstemp writes the chosen name over the X's in place, so the pattern must be a writable
    // string; unlink then uses the completed name. The open descriptor keeps the file's contents
    // alive.
    std::string pattern = where + "/.vexa-spool-XXXXXX";
    const int named = mkstemp(pattern.data());
    if (named >= 0) {
        ::unlink(pattern.c_str());
    }
    return named;
}

ssize_t read_some(int from, std::uint8_t* to, unsigned count) {
    return ::read(from, to, count);
}
std::FILE* open_descriptor(int descriptor) {
    return fdopen(descriptor, "rb");
}
void close_descriptor(int descriptor) {
    ::close(descriptor);
}
int descriptor_of(std::FILE* file) {
    return fileno(file);
}
// pread leaves the file position alone, so several threads can read the same file at different
// offsets.
std::int64_t read_some_at(std::FILE* file, std::uint64_t offset, std::uint8_t* to,
                          std::size_t count) {
    return ::pread(fileno(file), to, count, static_cast<off_t>(offset));
}
std::int64_t write_some_at(std::FILE* file, std::uint64_t offset, const std::uint8_t* from,
                           std::size_t count) {
    return ::pwrite(fileno(file), from, count, static_cast<off_t>(offset));
}
bool is_pipe(std::FILE* file) {
    stat_type info{};
    if (stat_open(file, info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) {
        return true;
    }
    // Anything else that cannot seek is treated as a pipe as well, since reads at an offset would
    // fail on it.
    return ::lseek(fileno(file), 0, SEEK_CUR) < 0 && errno == ESPIPE;
}
#endif

// Up to count bytes of the file from offset on: fewer only at its end, or -1 with errno set.
std::int64_t read_file_at(std::FILE* file, std::uint64_t offset, std::uint8_t* to,
                          std::size_t count) {
    // One read may return less than asked, so reading goes on from offset + done until count is
    // reached or a read gives 0. An interrupted read is simply repeated.
    std::size_t done = 0;
    while (done < count) {
        const std::int64_t got = read_some_at(file, offset + done, to + done, count - done);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

// The count bytes at from into the file from offset on: 0, or the errno of the failure.
int write_file_at(std::FILE* file, std::uint64_t offset, const std::uint8_t* from,
                  std::size_t count) {
    while (count > 0) {
        // Cleared so that a failure that sets no errno is not reported with an older value, but as
        // EIO.
        errno = 0;
        const std::int64_t put = write_some_at(file, offset, from, count);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno != 0 ? errno : EIO;
        }
        // A write that makes no progress would repeat forever, so it is reported as a lack of
        // space.
        if (put == 0) {
            return ENOSPC;
        }
        offset += static_cast<std::uint64_t>(put);
        from += put;
        count -= static_cast<std::size_t>(put);
    }
    return 0;
}

// Up to count bytes (at most 64 KiB) of what the pipe holds, waiting only while it holds
// none: 0 only at its end, -1 with errno set on failure.
std::int64_t read_pipe_some(std::FILE* pipe, std::uint8_t* to, std::size_t count) {
    const unsigned wanted =
        count < pipe_read_capacity ? static_cast<unsigned>(count) : pipe_read_capacity;
    for (;;) {
        const auto got = read_some(descriptor_of(pipe), to, wanted);
        // Returns after the first read that is not interrupted, even a short one. Waiting for the
        // full count would stall on a pipe whose writer is slow.
        if (got >= 0 || errno != EINTR) {
            return static_cast<std::int64_t>(got);
        }
    }
}

std::FILE* open_anonymous_file(const char* folder) {
    const int descriptor = anonymous_file(folder);
    if (descriptor < 0) {
        if (errno == 0) {
            errno = EIO;
        }
        return nullptr;
    }
    std::FILE* file = open_descriptor(descriptor);
    if (file == nullptr) {
        // Saved first because closing the descriptor may change errno.
        const int failure = errno != 0 ? errno : EIO;
        close_descriptor(descriptor);
        errno = failure;
        return nullptr;
    }
    std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

} // namespace

std::FILE* open_for_reading(const char* name) {
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) {
        return nullptr;
    }
    stat_type info{};
    // On POSIX systems fopen can open a folder for reading, and only later reads would fail; the
    // check gives the error at once. errno is set after fclose, which may change it.
    if (stat_open(file, info) == 0 && (info.st_mode & S_IFMT) == S_IFDIR) {
        std::fclose(file);
        errno = EISDIR;
        return nullptr;
    }
    // Read only at places, by the system: the C library's buffer would only copy bytes twice.
    std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

// Closing file_ also makes the copy of a pipe disappear, as it has no name left or is marked
// delete-on-close.
InputSpool::~InputSpool() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
    if (pipe_ != nullptr) {
        std::fclose(pipe_);
    }
}

// Meant for a spool that holds nothing yet, as earlier members would be overwritten without being
// closed. pipe_ stays null for an ordinary file, and read_at() uses that to skip the copying. When
// no copy can be made, neither member is set, so the destructor leaves the caller's file alone.
int InputSpool::adopt(std::FILE* file, const char* folder) {
    if (!is_pipe(file)) {
        file_ = file;
        return 0;
    }
    std::FILE* spool = open_anonymous_file(folder);
    if (spool == nullptr) {
        return errno != 0 ? errno : EIO;
    }
    pull_buffer_ = std::make_unique<std::uint8_t[]>(pipe_read_capacity);
    file_ = spool;
    pipe_ = file;
    return 0;
}

// The caller must hold pull_mutex_, as this changes the shared buffer, spooled_ and the end and
// error states. Those states are permanent: after an error each later call returns it at once,
// even when the copy already holds end bytes.
int InputSpool::pull_to(std::uint64_t end) {
    while (spooled_ < end && !pipe_ended_ && pipe_error_ == 0) {
        // Never asks for more than is missing: for end 100000 with nothing copied, the first read
        // asks for 65536 bytes and, if that is filled, the second for 34464.
        const std::uint64_t gap = end - spooled_;
        const std::size_t wanted =
            gap < pipe_read_capacity ? static_cast<std::size_t>(gap) : pipe_read_capacity;
        errno = 0;
        const std::int64_t got = read_pipe_some(pipe_, pull_buffer_.get(), wanted);
        if (got < 0) {
            pipe_error_ = errno != 0 ? errno : EIO;
        } else if (got == 0) {
            pipe_ended_ = true;
        } else if (const int error = write_file_at(file_, spooled_, pull_buffer_.get(),
                                                   static_cast<std::size_t>(got));
                   error != 0) {
            // The bytes just taken from the pipe cannot be read again, so a failed write ends the
            // copying for good.
            pipe_error_ = error;
        } else {
            // Advanced only after the whole piece is written, so the bytes below spooled_ are
            // always in the copy.
            spooled_ += static_cast<std::uint64_t>(got);
        }
    }
    return pipe_error_;
}

// A plain file is read directly for up to most bytes, and least plays no part. For a pipe, least
// decides how far the copy must grow, and most only caps what is returned.
std::int64_t InputSpool::read_at(void* user, std::uint64_t offset, void* to, std::size_t least,
                                 std::size_t most) {
    auto& spool = *static_cast<InputSpool*>(user);
    std::size_t count = most;
    if (spool.pipe_ != nullptr) {
        // The pipe is copied as far as the bytes asked for reach, and what the copy holds
        // besides is given too.
        const std::lock_guard<std::mutex> lock(spool.pull_mutex_);
        // Held at UINT64_MAX if the sum would overflow; a wrapped, small end would stop the
        // copying too early.
        const std::uint64_t end =
            least > UINT64_MAX - offset ? UINT64_MAX : offset + static_cast<std::uint64_t>(least);
        if (const int error = spool.pull_to(end); error != 0) {
            errno = error;
            return -1;
        }
        // The pipe ended at or before this offset, which is an end of file and not an error.
        if (offset >= spool.spooled_) {
            return 0;
        }
        // With offset 1000, least 100 and most 4096, the copy must reach 1100. If earlier reads
        // brought it to 3000, count is 2000.
        const std::uint64_t have = spool.spooled_ - offset;
        count = have < most ? static_cast<std::size_t>(have) : most;
    }
    // Runs after the lock is released, so threads can read side by side. count stays within the
    // bytes already copied, and those are not written again.
    return read_file_at(spool.file_, offset, static_cast<std::uint8_t*>(to), count);
}

} // namespace vexa
