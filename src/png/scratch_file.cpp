// SPDX-License-Identifier: MIT
#include "png/scratch_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include <sys/types.h>

#if !defined(_WIN32)
#include <sys/statvfs.h>
#endif

namespace vexa {

namespace {

// Blocks of about this many bytes are read at a time (one record at least).
constexpr std::size_t block_bytes = std::size_t{1} << 20;

// An error of 0 becomes EIO, because a C stream call can fail without setting errno and the status
// would then carry no cause. Callers clear errno before the call, so that an older number is not
// reported.
Status scratch_error(int error) {
    Status status;
    status.code = Code::system_error;
    status.system_error = error != 0 ? error : EIO;
    // Named like the allocator in an out-of-memory report: the file itself has no name.
    status.name = "tmpfile";
    return status;
}

} // namespace

// The FILE pointer changes owner: other is left with null, so its destructor closes nothing.
ScratchFile::ScratchFile(ScratchFile&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), record_size_(other.record_size_),
      position_(other.position_), position_known_(other.position_known_), writing_(other.writing_) {
}

ScratchFile& ScratchFile::operator=(ScratchFile&& other) noexcept {
    if (this != &other) {
        // The file held until now is closed before its pointer is overwritten, or it would stay
        // open with no owner.
        if (file_ != nullptr) {
            std::fclose(file_);
        }
        file_ = std::exchange(other.file_, nullptr);
        record_size_ = other.record_size_;
        position_ = other.position_;
        position_known_ = other.position_known_;
        writing_ = other.writing_;
    }
    return *this;
}

ScratchFile::~ScratchFile() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

Status ScratchFile::open(std::size_t record_size) {
    errno = 0;
    file_ = std::tmpfile();
    if (file_ == nullptr) {
        return scratch_error(errno);
    }
    // BackwardReader::next divides by the record size, so it must not be 0.
    record_size_ = std::max<std::size_t>(record_size, 1);
    position_ = 0;
    position_known_ = true;
    return {};
}

Status ScratchFile::seek(std::uint64_t offset) {
    // Rows transferred in sequence find the stream already in place and cost no seek. After a
    // failure the position counts as unknown, which forces a real seek next time.
    if (position_known_ && position_ == offset) {
        return {};
    }
    errno = 0;
#if defined(_WIN32)
    const int failed = _fseeki64(file_, static_cast<__int64>(offset), SEEK_SET);
#else
    const int failed = fseeko(file_, static_cast<off_t>(offset), SEEK_SET);
#endif
    if (failed != 0) {
        position_known_ = false;
        return scratch_error(errno);
    }
    position_ = offset;
    position_known_ = true;
    return {};
}

Status ScratchFile::check_space(std::uint64_t bytes, const std::string& picture) const {
#if !defined(_WIN32)
    struct statvfs space {};
    errno = 0;
    if (fstatvfs(fileno(file_), &space) != 0) {
        return scratch_error(errno);
    }
    // f_bavail counts units of f_frsize; f_bsize takes over where that is reported as 0, which
    // also keeps the division below defined.
    const std::uint64_t block = space.f_frsize != 0 ? space.f_frsize : space.f_bsize;
    // Compared by division: blocks x block size can pass 64 bits on an odd file system.
    const std::uint64_t free_blocks = space.f_bavail;
    // Rounded up to whole blocks: 10000 bytes in blocks of 4096 need 2 + 1 = 3.
    const std::uint64_t needed_blocks = bytes / block + (bytes % block != 0 ? 1 : 0);
    if (needed_blocks > free_blocks) {
        Status status;
        status.code = Code::scratch_space;
        status.name = picture;
        status.detail = std::to_string(bytes);
        return status;
    }
#else
    (void)bytes;
    (void)picture;
#endif
    return {};
}

Status ScratchFile::write(std::uint64_t index, const std::uint8_t* record) {
    return write_at(index * record_size_, record, record_size_);
}

Status ScratchFile::read(std::uint64_t index, std::uint64_t count, std::uint8_t* records) {
    return read_at(index * record_size_, static_cast<std::size_t>(count) * record_size_, records);
}

Status ScratchFile::write_at(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
    // A stream turns from reading to writing, or back, only through a seek.
    position_known_ = position_known_ && writing_;
    writing_ = true;
    if (Status status = seek(offset); !status) {
        return status;
    }
    errno = 0;
    // A short write leaves the stream at an unknown place, so the next transfer has to seek before
    // it can trust position_.
    if (std::fwrite(data, 1, size, file_) != size) {
        position_known_ = false;
        return scratch_error(errno);
    }
    position_ += size;
    return {};
}

Status ScratchFile::read_at(std::uint64_t offset, std::size_t wanted, std::uint8_t* records) {
    // The mirror of write_at: if the last transfer was a write, the position is forgotten and seek
    // cannot take its shortcut.
    position_known_ = position_known_ && !writing_;
    writing_ = false;
    if (Status status = seek(offset); !status) {
        return status;
    }
    errno = 0;
    const std::size_t got = std::fread(records, 1, wanted, file_);
    if (got < wanted) {
        if (std::ferror(file_) != 0) {
            position_known_ = false;
            return scratch_error(errno);
        }
        // Past the end of what was written: records not written yet.
        std::memset(records + got, 0, wanted - got);
        // The end-of-file mark is dropped so that later reads start clean. The stream stopped
        // after got bytes, not wanted, hence the unknown position.
        std::clearerr(file_);
        position_known_ = false;
        return {};
    }
    position_ += wanted;
    return {};
}

BackwardReader::BackwardReader(ScratchFile& file, std::uint64_t records)
    : file_(file), records_(records), next_(records) {}

void BackwardReader::restart() {
    // The loaded block is kept: a picture that fits in one block is read from the file once,
    // however many passes are made.
    next_ = records_;
}

Status BackwardReader::next(std::uint8_t* record) {
    if (next_ == 0) {
        Status status;
        status.code = Code::internal_error;
        status.detail = "a row was read beyond the picture";
        return status;
    }
    // The record is counted as taken before it is fetched, so a call that fails still moves on to
    // the one before it.
    const std::uint64_t index = --next_;
    const std::size_t size = file_.record_size();
    if (index < low_ || index >= high_) {
        const std::uint64_t per_block = std::max<std::uint64_t>(1, block_bytes / size);
        // The block ends at the wanted record and reaches back from there. With 1000 records of
        // 3000 bytes, per_block is 349: the first call loads 651..999, the next load is 302..650,
        // and the last is cut to the 302 records 0..301.
        const std::uint64_t count = std::min(per_block, index + 1);
        if (block_.size() < count * size) {
            try {
                // The buffer only grows. If that fails, its old contents and the range low_..high_
                // still belong together.
                block_.resize(static_cast<std::size_t>(count * size));
            } catch (const std::bad_alloc&) {
                Status status;
                status.code = Code::out_of_memory;
                status.system_error = ENOMEM;
                return status;
            }
        }
        low_ = index + 1 - count;
        high_ = index + 1;
        if (Status status = file_.read(low_, count, block_.data()); !status) {
            // An empty range marks the block as holding nothing, so that a later call cannot serve
            // bytes from the failed read.
            low_ = high_ = 0;
            return status;
        }
    }
    std::memcpy(record, block_.data() + (index - low_) * size, size);
    return {};
}

} // namespace vexa
