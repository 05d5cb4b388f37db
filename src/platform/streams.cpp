// SPDX-License-Identifier: MIT
#include "platform/streams.hpp"

#include "platform/console.hpp"
#include "platform/input_file.hpp"
#include "platform/run_exit.hpp"

#include <cerrno>

#if defined(_WIN32)
#define vexa_seek _fseeki64
#define vexa_tell _ftelli64
#else
#define vexa_seek fseeko
#define vexa_tell ftello
#endif

namespace vexa {

InStream::~InStream() {
    close();
}

bool InStream::open(const char* name, DataEndHandler on_data_end) {
    close();
    std::FILE* file = open_input_file(name);
    if (file == nullptr) {
        return false;
    }
    adopt(file, name, on_data_end);
    return true;
}

void InStream::adopt(std::FILE* file, const char* name, DataEndHandler on_data_end) {
    close();
    file_ = file;
    name_ = name;
    on_data_end_ = on_data_end;
    buffer_ = std::make_unique<std::uint8_t[]>(capacity);
    pos_ = end_ = 0;
    buffer_start_ = 0;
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
    if (file_.is_open() && !file_.replaces() && pos_ > 0) {
        (void)file_.write(buffer_.get(), pos_);
    }
    file_.abandon();
}

bool OutStream::open(const char* name, TemporaryFileWatch* watch) {
    const int error = file_.open(name, watch);
    if (error != 0) {
        errno = error;
        return false;
    }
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
    if (const int error = file_.write(buffer_.get(), wanted); error != 0) {
        fail_system(error);
    }
}

void OutStream::close() {
    if (!file_.is_open()) {
        return;
    }
    drain();
    if (const int error = file_.commit(); error != 0) {
        fail_system(error);
    }
}

} // namespace vexa
