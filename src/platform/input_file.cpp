// SPDX-License-Identifier: MIT
#include "platform/input_file.hpp"

#include <cerrno>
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

#if defined(_WIN32)
using stat_type = struct _stat64;
int stat_open(std::FILE* file, stat_type& info) {
    return _fstat64(_fileno(file), &info);
}

// The handle still belongs to the stream's descriptor, so it must not be closed on its own.
HANDLE handle_of(std::FILE* file) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

// One positional read of at most 1 GiB; 0 at the end of the file.
std::int64_t read_some_at(std::FILE* file, std::int64_t offset, std::uint8_t* to,
                          std::size_t count) {
    OVERLAPPED at{};
    // The offset goes in as two 32-bit halves: 5 GiB (0x140000000) gives Offset 0x40000000 and
    // OffsetHigh 1.
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    const DWORD wanted = count < (DWORD{1} << 30) ? static_cast<DWORD>(count) : DWORD{1} << 30;
    DWORD got = 0;
    if (ReadFile(handle_of(file), to, wanted, &got, &at) == 0) {
        // With an explicit offset, a read starting at or past the end fails with this code instead
        // of succeeding with 0 bytes.
        if (GetLastError() == ERROR_HANDLE_EOF) {
            return 0;
        }
        // ReadFile leaves errno alone, and read_file_at would retry forever on an old EINTR left
        // there.
        errno = EIO;
        return -1;
    }
    return static_cast<std::int64_t>(got);
}
#else
using stat_type = struct stat;
int stat_open(std::FILE* file, stat_type& info) {
    return fstat(fileno(file), &info);
}

std::int64_t read_some_at(std::FILE* file, std::int64_t offset, std::uint8_t* to,
                          std::size_t count) {
    return ::pread(fileno(file), to, count, static_cast<off_t>(offset));
}
#endif

} // namespace

std::int64_t read_file_at(std::FILE* file, std::int64_t offset, std::uint8_t* to,
                          std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        // A read may stop short, so each pass asks for the rest: on Windows 2.5 GiB takes at least
        // three reads, of 1, 1 and 0.5 GiB.
        const std::int64_t got =
            read_some_at(file, offset + static_cast<std::int64_t>(done), to + done, count - done);
        if (got < 0) {
            // An interrupted read delivered nothing, so done still holds and the same range is
            // asked for again.
            if (errno == EINTR) {
                continue;
            }
            // Bytes from earlier passes stay in the buffer, but their count is lost.
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

std::FILE* open_input_file(const char* name) {
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) {
        return nullptr;
    }
    stat_type info{};
    // On POSIX, fopen can open a folder for reading, and only the reads would fail. If the stat
    // itself fails, the file is accepted.
    if (stat_open(file, info) == 0 && (info.st_mode & S_IFMT) == S_IFDIR) {
        std::fclose(file);
        // Set after fclose, which may change errno.
        errno = EISDIR;
        return nullptr;
    }
    // The reader keeps its own buffer; a second one below it would only copy bytes twice.
    std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

} // namespace vexa
