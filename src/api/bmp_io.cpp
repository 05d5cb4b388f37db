// SPDX-License-Identifier: MIT
#include "api/result_files.hpp"
#include "bmp/bmp_input.hpp"
#include "bmp/bmp_output.hpp"
#include "model/rows.hpp"
#include "model/run_context.hpp"

#include <cerrno>
#include <new>

namespace vexa {

namespace {

// A BMP source that owns its stream and its name.
class FileBmpSource : public RowSource, public RowsAnywhere {
  public:
    // Failure to open the stream is reported as a system error under the path, with errno read
    // straight after the failed call. The BMP layer is opened only on a stream that opened, and
    // its own status is returned as it is.
    Status open(const std::string& path) {
        name_ = path;
        if (!in_.open(name_.c_str())) {
            return system_failure(name_, errno);
        }
        return source_.open(in_);
    }
    const SourceInfo& info() const override { return source_.info(); }
    Status rewind() override { return source_.rewind(); }
    Status read_row(std::uint8_t* row) override { return source_.read_row(row); }
    Status read_rows(std::uint32_t first, std::uint32_t count, std::uint8_t* to) const override {
        return source_.read_rows(first, count, to);
    }
    bool reads_anywhere() const override { return source_.reads_anywhere(); }

  private:
    // Destruction runs in reverse order of declaration, so source_ goes before the stream it was
    // opened on. Keep in_ above source_.
    std::string name_;
    InStream in_;
    BmpSource source_;
};

// Appends to a vector the caller owns. Only a reference is held, so the vector must outlive the
// sink.
class VectorSink : public ByteSink {
  public:
    explicit VectorSink(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    Status write(const std::uint8_t* data, std::size_t size) override {
        // Running out of memory while growing becomes a Status, which lets the row loop in
        // write_reduced stop in the ordinary way.
        try {
            bytes_.insert(bytes_.end(), data, data + size);
        } catch (const std::bad_alloc&) {
            return out_of_memory();
        }
        return {};
    }

  private:
    std::vector<std::uint8_t>& bytes_;
};

// Writes the rows of a checked result in the order of its diffusion, as a BMP stores them.
Status write_reduced(const Reduced& reduced, ByteSink& out) {
    BmpSink sink(out);
    Status status = sink.begin(reduced.format(), reduced.palette);
    for (std::uint32_t k = 0; status && k < reduced.height; ++k) {
        // With a height of 3, bottom_up gives y = 2, 1, 0 for k = 0, 1, 2; otherwise y equals k.
        const std::uint32_t y = reduced.order == RowOrder::bottom_up ? reduced.height - 1 - k : k;
        // Rows are packed without padding. Widening y first keeps the product out of 32-bit
        // arithmetic: with a 64-bit size_t, row 70000 at width 70000 starts at 4900000000.
        status = sink.write_row(reduced.indices.data() + std::size_t{y} * reduced.width);
    }
    // The sink is finished only after every row was accepted; otherwise the first failure is
    // returned.
    return status ? sink.finish() : status;
}

} // namespace

Expected<Image> read_bmp(const std::uint8_t* data, std::size_t size, const std::string& name) {
    // A null pointer with size 0 passes this test and is left to the BMP reader to judge.
    if (data == nullptr && size != 0) {
        return failure(Code::bad_picture, "a null buffer with a non-zero size");
    }
    try {
        InStream in;
        in.open_memory(data, size, name.c_str());
        BmpSource source;
        Status status = source.open(in);
        if (!status) {
            return status;
        }
        return read_whole(source);
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
}

Expected<Image> read_bmp_file(const std::string& path) {
    try {
        FileBmpSource source;
        Status status = source.open(path);
        if (!status) {
            return status;
        }
        return read_whole(source);
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
}

Expected<std::unique_ptr<RowSource>> open_bmp_source(const std::string& path) {
    try {
        // The source lives on the heap, so handing over the pointer leaves source_ and the in_ it
        // was opened on in place.
        auto source = std::make_unique<FileBmpSource>();
        Status status = source->open(path);
        if (!status) {
            return status;
        }
        return std::unique_ptr<RowSource>(std::move(source));
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
}

// Any failure yields an empty vector, without its cause. The check comes first, and a rejected
// result is never encoded.
std::vector<std::uint8_t> encode_bmp(const Reduced& reduced) {
    std::vector<std::uint8_t> bytes;
    VectorSink out(bytes);
    if (!check_reduced(reduced) || !write_reduced(reduced, out)) {
        // A failure midway may leave the first part of a picture here, so it is dropped.
        bytes.clear();
    }
    return bytes;
}

Status write_bmp_file(const Reduced& reduced, const std::string& path) {
    // Checked before the file is opened: a result that cannot be written leaves the target as
    // it was, and a failure while writing abandons the new file instead of putting it in place.
    if (Status checked = check_reduced(reduced); !checked) {
        return checked;
    }
    try {
        OutStream out;
        if (!out.open(path.c_str())) {
            return system_failure(path, errno);
        }
        OutStreamSink sink(out);
        if (Status status = write_reduced(reduced, sink); !status) {
            return status; // the stream, still open, is abandoned as it goes
        }
        // Success is reported only once the close has succeeded; its error comes from the stream,
        // not from errno.
        if (!out.close()) {
            return system_failure(path, out.error());
        }
        return {};
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
}

// The returned sink writes to out, which must stay alive as long as it is used.
std::unique_ptr<IndexSink> bmp_sink(ByteSink& out) {
    return std::make_unique<BmpSink>(out);
}

} // namespace vexa
