// SPDX-License-Identifier: MIT
#include "platform/streams.hpp"

#include "platform/console.hpp"
#include "platform/run_exit.hpp"

#include <cerrno>
#include <sys/stat.h>

#if defined(_WIN32)
#define vexa_seek _fseeki64
#define vexa_tell _ftelli64
#define vexa_fstat _fstat64
#define vexa_fileno _fileno
using vexa_stat_t = struct _stat64;
#else
#define vexa_seek fseeko
#define vexa_tell ftello
#define vexa_fstat fstat
#define vexa_fileno fileno
using vexa_stat_t = struct stat;
#endif

namespace vexa {

InStream::~InStream() {
    close();
}

bool InStream::open(const char* name, DataEndHandler on_data_end) {
    close();
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) {
        return false;
    }
    vexa_stat_t info{};
    if (vexa_fstat(vexa_fileno(file), &info) == 0 && (info.st_mode & S_IFMT) == S_IFDIR) {
        std::fclose(file);
        errno = EISDIR;
        return false;
    }
    // The stream keeps its own buffer; a second one below it would only copy bytes twice.
    std::setvbuf(file, nullptr, _IONBF, 0);
    file_ = file;
    name_ = name;
    on_data_end_ = on_data_end;
    buffer_ = std::make_unique<std::uint8_t[]>(capacity);
    pos_ = end_ = 0;
    buffer_start_ = 0;
    return true;
}

void InStream::close() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

void InStream::fail_system(int error_number) const {
    report_system_error(name_, error_number);
    end_run(1);
}

int InStream::refill() {
    buffer_start_ += static_cast<std::int64_t>(end_);
    pos_ = end_ = 0;
    const std::size_t got = std::fread(buffer_.get(), 1, capacity, file_);
    if (got == 0) {
        if (std::ferror(file_)) {
            fail_system(errno != 0 ? errno : EIO);
        }
        return -1;
    }
    end_ = got;
    return buffer_[pos_++];
}

std::uint8_t InStream::refill_data() {
    const int byte = refill();
    if (byte < 0) {
        on_data_end_(name_);
        end_run(1); // a handler that returned still ends the run
    }
    return static_cast<std::uint8_t>(byte);
}

void InStream::seek(std::int64_t position) {
    const std::int64_t buffered_end = buffer_start_ + static_cast<std::int64_t>(end_);
    if (position >= buffer_start_ && position <= buffered_end) {
        pos_ = static_cast<std::size_t>(position - buffer_start_);
        return;
    }
    std::clearerr(file_);
    if (vexa_seek(file_, position, SEEK_SET) != 0) {
        fail_system(errno);
    }
    buffer_start_ = position;
    pos_ = end_ = 0;
}

std::int64_t InStream::size() {
    // The file position below the buffer is at its end; move it away and back.
    const std::int64_t physical = buffer_start_ + static_cast<std::int64_t>(end_);
    if (vexa_seek(file_, 0, SEEK_END) != 0) {
        fail_system(errno);
    }
    const std::int64_t total = vexa_tell(file_);
    if (total < 0) {
        fail_system(errno);
    }
    if (vexa_seek(file_, physical, SEEK_SET) != 0) {
        fail_system(errno);
    }
    return total;
}

OutStream::~OutStream() {
    if (file_ != nullptr) {
        if (pos_ > 0) {
            std::fwrite(buffer_.get(), 1, pos_, file_);
        }
        std::fclose(file_);
    }
}

bool OutStream::open(const char* name) {
    std::FILE* file = std::fopen(name, "wb");
    if (file == nullptr) {
        return false;
    }
    std::setvbuf(file, nullptr, _IONBF, 0);
    file_ = file;
    name_ = name;
    buffer_ = std::make_unique<std::uint8_t[]>(capacity);
    pos_ = 0;
    return true;
}

void OutStream::fail_system(int error_number) {
    report_system_error(name_, error_number);
    end_run(1);
}

void OutStream::drain() {
    if (pos_ == 0) {
        return;
    }
    const std::size_t wanted = pos_;
    pos_ = 0;
    errno = 0;
    if (std::fwrite(buffer_.get(), 1, wanted, file_) != wanted) {
        fail_system(errno != 0 ? errno : EIO);
    }
}

void OutStream::close() {
    if (file_ == nullptr) {
        return;
    }
    drain();
    std::FILE* file = file_;
    file_ = nullptr;
    errno = 0;
    const bool flushed = std::fflush(file) == 0;
    const int flush_error = errno;
    errno = 0;
    const bool closed = std::fclose(file) == 0;
    if (!flushed || !closed) {
        fail_system(!flushed ? (flush_error != 0 ? flush_error : EIO) : (errno != 0 ? errno : EIO));
    }
}

} // namespace vexa
