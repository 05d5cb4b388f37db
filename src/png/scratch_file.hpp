// SPDX-License-Identifier: MIT
// An anonymous temporary file of fixed-size records (rows), written and read at any record, so
// that a whole picture can be turned around without holding it in memory. The system removes
// the file when it is closed, or when the process ends in any way.
#pragma once

#include "types/vexa_types.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace vexa {

class ScratchFile {
  public:
    ScratchFile() = default;
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ScratchFile(ScratchFile&& other) noexcept;
    ScratchFile& operator=(ScratchFile&& other) noexcept;
    ~ScratchFile();

    // A new empty file of records of record_size bytes (at least 1).
    Status open(std::size_t record_size);

    // Refuses (scratch_space, naming picture) when bytes would not fit in the free space of the
    // file system that holds the file, so that a picture too large for it fails before a byte
    // is written rather than after filling the disk.
    Status check_space(std::uint64_t bytes, const std::string& picture) const;

    // Writes one record at index.
    Status write(std::uint64_t index, const std::uint8_t* record);
    // Reads count records from index on; bytes never written read as zero.
    Status read(std::uint64_t index, std::uint64_t count, std::uint8_t* records);
    // The same at any byte offset, for records of several sizes.
    Status write_at(std::uint64_t offset, const std::uint8_t* data, std::size_t size);
    Status read_at(std::uint64_t offset, std::size_t size, std::uint8_t* data);

    std::size_t record_size() const { return record_size_; }

  private:
    Status seek(std::uint64_t offset);

    std::FILE* file_ = nullptr;
    std::size_t record_size_ = 0;
    std::uint64_t position_ = 0; // where the file's position stands, to spare needless seeks
    bool position_known_ = false;
    bool writing_ = false; // the last transfer was a write
};

// Serves the records of a ScratchFile from the last one back to the first, reading blocks of
// them at a time so that the file is not touched for every record.
class BackwardReader {
  public:
    explicit BackwardReader(ScratchFile& file, std::uint64_t records);

    // Starts again at the last record.
    void restart();
    // The next record, going back; an internal error when none is left.
    Status next(std::uint8_t* record);

  private:
    ScratchFile& file_;
    std::uint64_t records_;
    std::uint64_t next_;    // records still to come: the next one is next_ - 1
    std::uint64_t low_ = 0; // the block holds records [low_, high_)
    std::uint64_t high_ = 0;
    std::vector<std::uint8_t> block_;
};

// The rows of a picture decoded once into a scratch file, in the order they came, served from
// the last one back: the diffusion of a bottom-up picture starts at its last row.
class BackwardScratchSource final : public RowSource {
  public:
    BackwardScratchSource(SourceInfo info, ScratchFile rows)
        : info_(std::move(info)), rows_(std::move(rows)), reader_(rows_, info_.height) {}

    const SourceInfo& info() const override { return info_; }
    Status rewind() override {
        reader_.restart();
        return {};
    }
    Status read_row(std::uint8_t* row) override { return reader_.next(row); }

  private:
    SourceInfo info_;
    ScratchFile rows_;
    BackwardReader reader_;
};

} // namespace vexa
