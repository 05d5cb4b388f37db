// SPDX-License-Identifier: MIT
#include "platform/output_file.hpp"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#else
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif
#endif

namespace vexa {

namespace {

// The folder part of a path with its last separator, empty for a bare name.
std::string folder_of(const std::string& path) {
#if defined(_WIN32)
    const std::size_t end = path.find_last_of("/\\:");
#else
    const std::size_t end = path.rfind('/');
#endif
    return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

// A name beside the target that no other run picks at the same moment: the process, the time
// and the attempt, mixed. Creation is exclusive anyway; this only makes a clash unlikely.
std::string temporary_name(const std::string& folder, unsigned attempt) {
#if defined(_WIN32)
    const auto process = static_cast<std::uint64_t>(_getpid());
#else
    const auto process = static_cast<std::uint64_t>(getpid());
#endif
    const auto now =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::uint64_t mixed = (process << 32) ^ now ^ (std::uint64_t{attempt} * 0x9E3779B97F4A7C15u);
    mixed ^= mixed >> 30;
    mixed *= 0xBF58476D1CE4E5B9u;
    mixed ^= mixed >> 27;
    mixed *= 0x94D049BB133111EBu;
    mixed ^= mixed >> 31;
    static constexpr char digits[] = "0123456789abcdef";
    std::string name = folder + ".vexa-";
    for (int shift = 44; shift >= 0; shift -= 4) {
        name += digits[(mixed >> shift) & 0xF];
    }
    return name + ".tmp";
}

constexpr unsigned creation_attempts = 64;

#if !defined(_WIN32)
// The path with "." parts and repeated separators dropped, and each ".." taking away the part
// before it: how the names of descriptors are compared.
std::string plain_path(const std::string& path) {
    std::string plain;
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string part = path.substr(at, end - at);
        if (part == "..") {
            const std::size_t last = plain.rfind('/');
            plain.erase(last == std::string::npos ? 0 : last);
        } else if (!part.empty() && part != ".") {
            plain += '/';
            plain += part;
        }
        at = end + 1;
    }
    return path[0] == '/' ? plain : plain.substr(plain.empty() ? 0 : 1);
}

// The path that a name such as /dev/stdout or /dev/fd/3, or a link to one, comes to: one under
// /proc/ or /dev/fd/, or empty for any other name. Such a name stands for a descriptor the
// process was given: whatever file is behind it, that very file is written, as it always was.
std::string descriptor_path(const char* name) {
    std::string path = name;
    for (int hop = 0; hop < 40 && !path.empty(); ++hop) {
        if (path[0] == '/') {
            path = plain_path(path);
        }
        if (path.rfind("/proc/", 0) == 0 || path.rfind("/dev/fd/", 0) == 0) {
            return path;
        }
        char link[4096];
        const ssize_t length = readlink(path.c_str(), link, sizeof link);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof link) {
            return {};
        }
        const std::string next(link, static_cast<std::size_t>(length));
        path = next[0] == '/' ? next : folder_of(path) + next;
    }
    return {};
}

bool leads_to_a_descriptor(const char* name) {
    return !descriptor_path(name).empty();
}

// The descriptor number at the end of a path such as /dev/fd/1, /proc/self/fd/1 or the
// process's own /proc/PID/fd/1, or -1.
int descriptor_number(const std::string& path) {
    std::string rest;
    const std::string own = "/proc/" + std::to_string(getpid()) + "/fd/";
    for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                      std::string("/proc/thread-self/fd/"), own}) {
        if (path.rfind(prefix, 0) == 0) {
            rest = path.substr(prefix.size());
            break;
        }
    }
    if (rest.empty() || rest.size() > 9 ||
        rest.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    return std::stoi(rest);
}

// A folder opened only to name files in it: searching it is all that is needed.
int open_folder(int at, const char* path) {
#if defined(O_PATH)
    constexpr int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
    constexpr int flags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
    return ::openat(at, *path == '\0' ? "." : path, flags);
}

// Failures of a name's path: opening the name directly fails as well, with the errno that the
// run reports as ever.
bool path_failure(int error) {
    return error == ENOENT || error == ENOTDIR || error == EACCES || error == ENAMETOOLONG ||
           error == ELOOP;
}

// The folder a path's last part lies in, opened (relative to at), and that part. Names that
// end in a folder (".", "..", a separator) have no part to replace.
struct Place {
    int folder = -1;
    std::string base;
    int error = 0; // the folder could not be opened for a cause other than the path
    bool direct = false;
};

Place place_of(int at, const std::string& path) {
    Place place;
    const std::size_t slash = path.rfind('/');
    place.base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (place.base.empty() || place.base == "." || place.base == "..") {
        place.direct = true;
        return place;
    }
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    place.folder = open_folder(at, folder.c_str());
    if (place.folder < 0) {
        const int error = errno;
        place.direct = path_failure(error);
        place.error = place.direct ? 0 : error;
        return place;
    }
#if defined(__linux__)
    // Files under /proc (a descriptor's entry among them) are never replaced.
    struct statfs kind {};
    constexpr decltype(kind.f_type) proc_magic = 0x9fa0;
    if (fstatfs(place.folder, &kind) == 0 && kind.f_type == proc_magic) {
        ::close(place.folder);
        place.folder = -1;
        place.direct = true;
    }
#endif
    return place;
}

// Where the file of a name lies: the folder of the name, or, for a symbolic link, of the file
// the chain of links leads to, which may not exist yet. Each link is followed from the folder
// it lies in, so no longer path than a link's own text is ever formed.
Place resolve(const char* name) {
    Place place = place_of(AT_FDCWD, name);
    for (int hop = 0; hop < 40 && place.folder >= 0; ++hop) {
        struct stat info {};
        if (fstatat(place.folder, place.base.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                ::close(place.folder);
                place.folder = -1;
                place.direct = true; // opening the name reports it
            }
            return place;
        }
        if (!S_ISLNK(info.st_mode)) {
            return place;
        }
        char link[4096];
        const ssize_t length = readlinkat(place.folder, place.base.c_str(), link, sizeof link);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof link) {
            ::close(place.folder);
            place.folder = -1;
            place.direct = true;
            return place;
        }
        const std::string next(link, static_cast<std::size_t>(length));
        if (next.rfind("/proc/", 0) == 0 || next.rfind("/dev/fd/", 0) == 0) {
            ::close(place.folder);
            place.folder = -1;
            place.direct = true;
            return place;
        }
        Place onward = place_of(next[0] == '/' ? AT_FDCWD : place.folder, next);
        ::close(place.folder);
        place = std::move(onward);
    }
    if (place.folder >= 0) {
        ::close(place.folder); // too many links: opening the name says so
        place.folder = -1;
        place.direct = true;
    }
    return place;
}
#endif

#if defined(_WIN32)
int errno_of(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    default:
        return EIO;
    }
}

// While the mark is set the system removes the file as its last handle closes, however the
// process ends; it is cleared just before the file is renamed into place.
bool mark_for_deletion(void* handle, bool remove) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = remove ? TRUE : FALSE;
    return SetFileInformationByHandle(static_cast<HANDLE>(handle), FileDispositionInfo,
                                      &disposition, sizeof disposition) != 0;
}
#endif

} // namespace

// A thread that flushes the file's data to the disk whenever asked, one flush at a time. An
// error it meets is kept for the commit: the system reports a failed write to one flush only,
// so the last flush would not see it again.
struct OutputFile::BackgroundFlush {
    int fd = -1;
    std::mutex mutex;
    std::condition_variable asked;
    bool wanted = false; // a flush asked for and not yet begun
    bool stop = false;
    int error = 0;
    std::thread thread;

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            asked.wait(lock, [this] { return stop || wanted; });
            if (stop) {
                return;
            }
            wanted = false;
            lock.unlock();
#if defined(__linux__)
            const int failed =
                fdatasync(fd) == 0 || errno == EINVAL || errno == ENOTSUP ? 0 : errno;
#else
            const int failed = 0;
#endif
            lock.lock();
            if (failed != 0 && error == 0) {
                error = failed;
            }
        }
    }
};

OutputFile::OutputFile() = default;

OutputFile::~OutputFile() {
    abandon();
}

int OutputFile::stop_flushing() {
    if (!flush_) {
        return 0;
    }
    {
        const std::lock_guard<std::mutex> lock(flush_->mutex);
        flush_->stop = true;
    }
    flush_->asked.notify_one();
    flush_->thread.join();
    const int error = flush_->error;
    flush_.reset();
    return error;
}

void OutputFile::forget_temporary() {
    if (!temporary_.empty() && watch_ != nullptr) {
        watch_->unwatch();
    }
    temporary_.clear();
    watch_ = nullptr;
#if defined(_WIN32)
    handle_ = nullptr;
#else
    if (folder_ >= 0) {
        ::close(folder_); // after the watch let go of it
        folder_ = -1;
    }
#endif
}

int OutputFile::open(const char* name, TemporaryFileWatch* watch) {
    abandon();
    written_ = 0;
    started_ = 0;
    flush_asked_ = 0;
    // Whatever cannot go through a temporary file is opened as it always was, which also gives
    // every refusal (a folder, a missing folder, no permission) its usual errno.
    const auto open_directly = [&]() -> int {
        std::FILE* file = std::fopen(name, "wb");
        if (file == nullptr) {
            return errno != 0 ? errno : EIO;
        }
        file_ = file;
        return 0;
    };
    target_ = name;
    if (*name == '\0') {
        return open_directly(); // no name to rename to: refused as ever
    }

#if defined(_WIN32)
    // A link would be replaced rather than the file it leads to.
    const DWORD attributes = GetFileAttributesA(name);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return open_directly();
    }
    // Opened for writing without truncation: the permission check that the direct opening
    // makes, and the kind of file (a device such as NUL is no disk file).
    const int probe = _open(name, _O_WRONLY | _O_BINARY);
    if (probe >= 0) {
        const bool disk_file =
            GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(probe))) == FILE_TYPE_DISK;
        _close(probe);
        if (!disk_file) {
            return open_directly();
        }
    } else if (errno != ENOENT) {
        return open_directly();
    }
    const std::string folder = folder_of(target_);
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; attempt < creation_attempts; ++attempt) {
        temporary_ = temporary_name(folder, attempt);
        handle = CreateFileA(temporary_.c_str(), GENERIC_WRITE | DELETE,
                             FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        temporary_.clear();
        // As on POSIX: a folder that refuses a new file is written around, in place; so is a
        // name that leaves no room for the temporary file's longer one. A full disk or no
        // handle left fails the run instead, the target untouched.
        if (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT ||
            error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_PATH_NOT_FOUND) {
            return open_directly();
        }
        return errno_of(error);
    }
    mark_for_deletion(handle, true);
    const int descriptor =
        _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    std::FILE* file = descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
    if (file == nullptr) {
        const int error = errno != 0 ? errno : ENOMEM;
        if (descriptor >= 0) {
            _close(descriptor);
        } else {
            CloseHandle(handle);
        }
        DeleteFileA(temporary_.c_str());
        temporary_.clear();
        return error;
    }
    handle_ = handle;
    (void)watch;
#else
#if defined(PATH_MAX)
    if (std::strlen(name) >= PATH_MAX) {
        return open_directly(); // refused as ever, though its folder could be reached
    }
#endif
    if (leads_to_a_descriptor(name)) {
        return open_directly();
    }
    Place place = resolve(name);
    if (place.error != 0) {
        return place.error;
    }
    if (place.direct) {
        return open_directly();
    }
    folder_ = place.folder;
    target_ = place.base;
    // Whatever ends here closes the folder again, unless the temporary file is made.
    const auto give_up = [&](int error) {
        ::close(folder_);
        folder_ = -1;
        return error;
    };
    struct stat info {};
    const bool exists = fstatat(folder_, target_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if ((!exists && errno != ENOENT) || (exists && !S_ISREG(info.st_mode))) {
        give_up(0);
        return open_directly();
    }
    if (exists) {
        // The permission check that the direct opening would make: a file that may not be
        // written is not replaced either.
        const int probe = ::openat(folder_, target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (probe < 0) {
            return give_up(errno);
        }
        ::close(probe);
    }
    int descriptor = -1;
    int error = 0;
    for (unsigned attempt = 0; attempt < creation_attempts; ++attempt) {
        temporary_ = temporary_name(std::string(), attempt);
        // Watched from before it exists, so that no moment is left when a signal would leave it.
        if (watch != nullptr) {
            watch->watch(folder_, temporary_.c_str());
        }
        descriptor =
            ::openat(folder_, temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        error = errno;
        if (descriptor >= 0) {
            break;
        }
        if (watch != nullptr) {
            watch->unwatch();
        }
        if (error != EEXIST) {
            break;
        }
    }
    if (descriptor < 0) {
        temporary_.clear();
        give_up(0);
        // Only a folder that refuses new files is written around, in place: its file was just
        // found writable, or the direct opening fails for the same cause. A full disk, no
        // inode or no descriptor left fails the run instead, the target untouched.
        if (error == EACCES || error == EPERM || error == EROFS) {
            return open_directly();
        }
        return error != 0 ? error : EIO;
    }
    watch_ = watch;
    if (exists) {
        // The new file takes the old one's owner (where allowed) and permission bits.
        if (info.st_uid != geteuid() || info.st_gid != getegid()) {
            (void)!fchown(descriptor, info.st_uid, info.st_gid);
        }
        (void)fchmod(descriptor, info.st_mode & 0777);
    }
    std::FILE* file = fdopen(descriptor, "wb");
    if (file == nullptr) {
        const int failed = errno != 0 ? errno : ENOMEM;
        ::close(descriptor);
        ::unlinkat(folder_, temporary_.c_str(), 0);
        forget_temporary();
        return failed;
    }
#endif
    file_ = file;
    return 0;
}

void OutputFile::adopt(std::FILE* file) {
    abandon();
    file_ = file;
}

int OutputFile::write(const std::uint8_t* data, std::size_t size) {
    if (file_ == nullptr) {
        return EBADF;
    }
    errno = 0;
    if (std::fwrite(data, 1, size, file_) != size) {
        return errno != 0 ? errno : EIO;
    }
#if defined(__linux__)
    // A replacing output is flushed to the disk before its rename; starting the disk's writes
    // as each megabyte is done leaves little for that last wait, which then no longer adds to
    // the run's time. A failure here only loses the head start.
    written_ += size;
    if (replaces() && written_ - started_ >= writeback_step) {
        if (std::fflush(file_) != 0) {
            return errno != 0 ? errno : EIO;
        }
        sync_file_range(fileno(file_), static_cast<off_t>(started_),
                        static_cast<off_t>(written_ - started_), SYNC_FILE_RANGE_WRITE);
        started_ = written_;
        // The disk writes what it is sent into its cache; a flush makes it keep it, and takes
        // as long as the cache holds. Flushing as the file grows leaves little for the end.
        if (written_ - flush_asked_ >= flush_step) {
            flush_asked_ = written_;
            ask_flush();
        }
    }
#endif
    return 0;
}

void OutputFile::ask_flush() {
    if (!flush_) {
        try {
            flush_ = std::make_unique<BackgroundFlush>();
            flush_->fd = fileno(file_);
            flush_->thread = std::thread([f = flush_.get()] { f->run(); });
        } catch (const std::system_error&) {
            // Without the thread the flush before the rename does it all.
            flush_.reset();
            return;
        } catch (const std::bad_alloc&) {
            flush_.reset();
            return;
        }
    }
    {
        const std::lock_guard<std::mutex> lock(flush_->mutex);
        flush_->wanted = true;
    }
    flush_->asked.notify_one();
}

int OutputFile::commit() {
    if (file_ == nullptr) {
        return 0;
    }
    std::FILE* file = file_;
    file_ = nullptr;
    errno = 0;
    int error = std::fflush(file) == 0 ? 0 : (errno != 0 ? errno : EIO);
    const int flushed = stop_flushing();
    if (error == 0) {
        error = flushed;
    }
    if (error == 0 && replaces()) {
        // On the disk before the rename, so that a crash leaves the old file or the new one.
#if defined(_WIN32)
        const auto handle = static_cast<HANDLE>(handle_);
        if (FlushFileBuffers(handle) == 0) {
            error = errno_of(GetLastError());
        } else if (!mark_for_deletion(handle, false)) {
            error = errno_of(GetLastError());
        }
#else
        if (fsync(fileno(file)) != 0 && errno != EINVAL && errno != ENOTSUP) {
            error = errno;
        }
#endif
    }
    errno = 0;
    if (std::fclose(file) != 0 && error == 0) {
        error = errno != 0 ? errno : EIO;
    }
    if (!replaces()) {
        return error;
    }
#if defined(_WIN32)
    if (error == 0 && MoveFileExA(temporary_.c_str(), target_.c_str(),
                                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        error = errno_of(GetLastError());
    }
    if (error != 0) {
        DeleteFileA(temporary_.c_str());
    }
#else
    if (error == 0 && ::renameat(folder_, temporary_.c_str(), folder_, target_.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlinkat(folder_, temporary_.c_str(), 0);
    }
#endif
    forget_temporary();
    return error;
}

void OutputFile::abandon() {
    (void)stop_flushing();
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (replaces()) {
#if defined(_WIN32)
        DeleteFileA(temporary_.c_str()); // mostly gone already with its handle
#else
        ::unlinkat(folder_, temporary_.c_str(), 0);
#endif
    }
    forget_temporary();
}

int standard_descriptor_named(const char* name) {
#if defined(_WIN32)
    (void)name;
    return -1;
#else
    std::string path = name;
    if (!path.empty() && path[0] != '/') {
        char here[4096];
        if (getcwd(here, sizeof here) == nullptr) {
            return -1;
        }
        path = std::string(here) + "/" + path;
    }
    const int number = descriptor_number(descriptor_path(path.c_str()));
    return number >= 0 && number <= 2 ? number : -1;
#endif
}

} // namespace vexa
