// SPDX-License-Identifier: MIT
// The library's picture files of every format: read by what they hold, written by their name.
#include "api/result_files.hpp"
#include "formats/file_formats.hpp"
#include "model/rows.hpp"
#include "model/run_context.hpp"
#include "platform/streams.hpp"

#include <cerrno>
#include <new>

namespace vexa {

namespace {

// A source that owns its stream, and so its file or its view of memory.
class OwningSource : public RowSource {
  public:
    // The path is copied into the member before the stream sees it, so the pointer handed to the
    // stream outlives this call. The same holds for the two other open methods. One of the three
    // must succeed before any other method is used.
    Status open_file(const std::string& path, std::uint64_t max_pixels) {
        name_ = path;
        if (!in_.open(name_.c_str())) {
            return system_failure(name_, errno);
        }
        return open_source(max_pixels);
    }
    Status open_reader(ReadAt read_at, void* user, const std::string& name,
                       std::uint64_t max_pixels) {
        name_ = name;
        in_.open_reader(read_at, user, name_.c_str());
        return open_source(max_pixels);
    }
    Status open_memory(const std::uint8_t* data, std::size_t size, const std::string& name,
                       std::uint64_t max_pixels) {
        name_ = name;
        in_.open_memory(data, size, name_.c_str());
        return open_source(max_pixels);
    }
    // Null when the opened source cannot serve its rows to any thread. It dereferences source_, so
    // it may be called only after a successful open.
    const RowsAnywhere* anywhere() const { return rows_anywhere(*source_); }

    const SourceInfo& info() const override { return source_->info(); }
    Status rewind() override { return source_->rewind(); }
    Status read_row(std::uint8_t* row) override { return source_->read_row(row); }

  private:
    // Shared last step of the three open methods: in_ is already open, and the format is found
    // from its content. On failure source_ stays null, and info, rewind and read_row would
    // dereference it unchecked, so callers drop the object.
    Status open_source(std::uint64_t max_pixels) {
        Expected<std::unique_ptr<RowSource>> source = open_any_source(in_, max_pixels);
        if (!source) {
            return source.status();
        }
        source_ = std::move(*source);
        return {};
    }

    // Members are destroyed in reverse order: the source goes first, then the stream it was opened
    // on, then the name that stream was given.
    std::string name_;
    InStream in_;
    std::unique_ptr<RowSource> source_;
};

// The same, for a source whose rows any thread may read, so that the threaded passes can.
class OwningSourceAnywhere final : public RowSource, public RowsAnywhere {
  public:
    // Needs a source whose anywhere() is not null. Members are initialised in declaration order,
    // so source_ must stay declared before anywhere_: the parameter has been moved from by then,
    // and the reference is taken through the member.
    explicit OwningSourceAnywhere(std::unique_ptr<OwningSource> source)
        : source_(std::move(source)), anywhere_(*source_->anywhere()) {}
    const SourceInfo& info() const override { return source_->info(); }
    Status rewind() override { return source_->rewind(); }
    Status read_row(std::uint8_t* row) override { return source_->read_row(row); }
    Status read_rows(std::uint32_t first, std::uint32_t count, std::uint8_t* to) const override {
        return anywhere_.read_rows(first, count, to);
    }

  private:
    std::unique_ptr<OwningSource> source_;
    const RowsAnywhere& anywhere_;
};

// The ability to read rows from any thread shows in the type returned: OwningSource does not
// derive from RowsAnywhere, so a capable source is wrapped in a class that does.
std::unique_ptr<RowSource> finish(std::unique_ptr<OwningSource> source) {
    if (source->anywhere() != nullptr) {
        return std::make_unique<OwningSourceAnywhere>(std::move(source));
    }
    return source;
}

} // namespace

std::vector<std::string> image_formats() {
    std::vector<std::string> names;
    for (const FileFormat& format : file_formats()) {
        names.emplace_back(format.name);
    }
    return names;
}

Expected<Image> read_image(const std::uint8_t* data, std::size_t size, const std::string& name,
                           std::uint64_t max_pixels) {
    // A null buffer of size zero passes this test and is left to the opening below to judge.
    if (data == nullptr && size != 0) {
        return failure(Code::bad_picture, "a null buffer with a non-zero size");
    }
    try {
        OwningSource source;
        if (Status status = source.open_memory(data, size, name, max_pixels); !status) {
            return status;
        }
        return read_whole(source);
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
}

Expected<Image> read_image_file(const std::string& path, std::uint64_t max_pixels) {
    try {
        OwningSource source;
        if (Status status = source.open_file(path, max_pixels); !status) {
            return status;
        }
        return read_whole(source);
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
}

// The file stays with the returned source, which reads its rows on demand instead of loading the
// whole picture here.
Expected<std::unique_ptr<RowSource>> open_image_source(const std::string& path,
                                                       std::uint64_t max_pixels) {
    try {
        auto source = std::make_unique<OwningSource>();
        if (Status status = source->open_file(path, max_pixels); !status) {
            return status;
        }
        return finish(std::move(source));
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
}

Expected<std::unique_ptr<RowSource>>
open_reader_source(ReadAt read_at, void* user, const std::string& name, std::uint64_t max_pixels) {
    try {
        auto source = std::make_unique<OwningSource>();
        if (Status status = source->open_reader(read_at, user, name, max_pixels); !status) {
            return status;
        }
        return finish(std::move(source));
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
}

std::unique_ptr<IndexSink> image_sink(ByteSink& out, const std::string& name) {
    return output_format(name.c_str()).sink(out, name);
}

Status image_sink_takes(std::uint32_t height, const std::string& name) {
    const FileFormat& format = output_format(name.c_str());
    // A format without a takes function sets no condition on the height, so the answer is success.
    return format.takes == nullptr ? Status{} : format.takes(height, name);
}

Status write_image_file(const Reduced& reduced, const std::string& path) {
    // Checked before any file is opened, so that a result that describes no picture leaves
    // path as it was.
    if (Status status = check_reduced(reduced); !status) {
        return status;
    }
    const FileFormat& format = output_format(path.c_str());
    // Compares addresses, not names: the table's first entry has its own writer, which is given
    // the path and opens no stream here.
    if (&format == &file_formats()[0]) {
        return write_bmp_file(reduced, path);
    }
    try {
        OutStream out;
        if (!out.open(path.c_str())) {
            return system_failure(path, errno);
        }
        OutStreamSink bytes(out);
        std::unique_ptr<IndexSink> sink = format.sink(bytes, path);
        Status status = sink->begin(reduced.format(), reduced.palette);
        for (std::uint32_t k = 0; status && k < reduced.height; ++k) {
            // The sink gets the top row first. With height 3 and bottom_up, k = 0, 1, 2 gives y =
            // 2, 1, 0. The loop condition keeps k below height, so the subtraction cannot wrap.
            const std::uint32_t y =
                reduced.order == RowOrder::bottom_up ? reduced.height - 1 - k : k;
            // Widened before multiplying, since 32 bits can overflow: row 69999 of a picture 70000
            // wide starts at index 4899930000.
            status = sink->write_row(reduced.indices.data() + std::size_t{y} * reduced.width);
        }
        // Runs only if begin and every row succeeded; the first failure ends the loop and is the
        // status returned.
        if (status) {
            status = sink->finish();
        }
        // A failed file is abandoned by the stream: path stays as it was, or absent.
        if (status && !out.close()) {
            status = system_failure(path, out.error());
        }
        return status;
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
}

} // namespace vexa
