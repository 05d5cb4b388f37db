// SPDX-License-Identifier: MIT
#include "platform/input_file.hpp"

#include <cerrno>
#include <memory>
#include <new>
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

constexpr unsigned copy_capacity = 1 << 16;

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
        if (length == 0 || length > MAX_PATH) {
            errno = ENOENT;
            return -1;
        }
        where = system_folder;
    }
    char path[MAX_PATH];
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
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
    }
    return descriptor;
}

int read_some(int from, char* to, unsigned count) {
    return _read(from, to, count);
}
int write_some(int to, const char* from, unsigned count) {
    return _write(to, from, count);
}
bool rewind_descriptor(int descriptor) {
    return _lseeki64(descriptor, 0, SEEK_SET) == 0;
}
std::FILE* open_descriptor(int descriptor) {
    return _fdopen(descriptor, "rb");
}
void close_descriptor(int descriptor) {
    _close(descriptor);
}
// One positional read of at most 1 GiB; 0 at the end of the file.
std::int64_t read_some_at(std::FILE* file, std::int64_t offset, std::uint8_t* to,
                          std::size_t count) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    const DWORD wanted = count < (DWORD{1} << 30) ? static_cast<DWORD>(count) : DWORD{1} << 30;
    DWORD got = 0;
    if (ReadFile(handle_of(file), to, wanted, &got, &at) == 0) {
        if (GetLastError() == ERROR_HANDLE_EOF) {
            return 0;
        }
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

// A file without a name where the system can make one, else a named one removed at once.
int anonymous_file(const char* folder) {
    const std::string where = folder != nullptr && *folder != '\0' ? folder : "/tmp";
#if defined(O_TMPFILE)
    const int unnamed = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
        return unnamed;
    }
#endif
    std::string pattern = where + "/.vexa-spool-XXXXXX";
    const int named = mkstemp(pattern.data());
    if (named >= 0) {
        ::unlink(pattern.c_str());
    }
    return named;
}

ssize_t read_some(int from, char* to, unsigned count) {
    return ::read(from, to, count);
}
ssize_t write_some(int to, const char* from, unsigned count) {
    return ::write(to, from, count);
}
bool rewind_descriptor(int descriptor) {
    return ::lseek(descriptor, 0, SEEK_SET) == 0;
}
std::FILE* open_descriptor(int descriptor) {
    return fdopen(descriptor, "rb");
}
void close_descriptor(int descriptor) {
    ::close(descriptor);
}
std::int64_t read_some_at(std::FILE* file, std::int64_t offset, std::uint8_t* to,
                          std::size_t count) {
    return ::pread(fileno(file), to, count, static_cast<off_t>(offset));
}
#endif

bool needs_spooling(std::FILE* file) {
#if defined(_WIN32)
    return GetFileType(handle_of(file)) == FILE_TYPE_PIPE;
#else
    stat_type info{};
    if (stat_open(file, info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) {
        return true;
    }
    return ::lseek(fileno(file), 0, SEEK_CUR) < 0 && errno == ESPIPE;
#endif
}

// Every byte up to the end, or the errno of the read or write that failed.
int copy_all(int from, int to) {
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[copy_capacity]);
    if (!buffer) {
        return ENOMEM;
    }
    for (;;) {
        const auto got = read_some(from, buffer.get(), copy_capacity);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (got == 0) {
            return 0;
        }
        const char* rest = buffer.get();
        auto left = static_cast<unsigned>(got);
        while (left > 0) {
            const auto put = write_some(to, rest, left);
            if (put < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return errno;
            }
            rest += put;
            left -= static_cast<unsigned>(put);
        }
    }
}

} // namespace

std::int64_t read_file_at(std::FILE* file, std::int64_t offset, std::uint8_t* to,
                          std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const std::int64_t got =
            read_some_at(file, offset + static_cast<std::int64_t>(done), to + done, count - done);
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

std::FILE* open_input_file(const char* name) {
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) {
        return nullptr;
    }
    stat_type info{};
    if (stat_open(file, info) == 0 && (info.st_mode & S_IFMT) == S_IFDIR) {
        std::fclose(file);
        errno = EISDIR;
        return nullptr;
    }
    // The reader keeps its own buffer; a second one below it would only copy bytes twice.
    std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

int make_seekable(std::FILE*& file, const char* folder) {
    if (!needs_spooling(file)) {
        return 0;
    }
    const int spool = anonymous_file(folder);
    if (spool < 0) {
        return errno != 0 ? errno : EIO;
    }
#if defined(_WIN32)
    const int error = copy_all(_fileno(file), spool);
#else
    const int error = copy_all(fileno(file), spool);
#endif
    if (error != 0) {
        close_descriptor(spool);
        return error;
    }
    std::FILE* spooled = rewind_descriptor(spool) ? open_descriptor(spool) : nullptr;
    if (spooled == nullptr) {
        const int failure = errno != 0 ? errno : EIO;
        close_descriptor(spool);
        return failure;
    }
    std::setvbuf(spooled, nullptr, _IONBF, 0);
    std::fclose(file);
    file = spooled;
    return 0;
}

} // namespace vexa
