// SPDX-License-Identifier: MIT
#include "formats/jpeg/jpeg_source.hpp"

#include "formats/picture_limits.hpp"
#include "model/run_context.hpp"
#include "platform/streams.hpp"
#include "png/scratch_file.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace vexa {

namespace {

// 65536 bytes, the most that one refill reads from the stream.
constexpr std::size_t input_buffer_size = std::size_t{1} << 16;

// The reason a decoding ended, kept across the long jump and turned into a status by
// open_jpeg_source().
enum class Failure : std::uint8_t {
    none,
    damaged,
    cmyk,
    unsupported,
    too_many_pixels,
    truncated,
    read,
    store
};

// Everything the decoding shares with libjpeg's callbacks. libjpeg reports an error by a long
// jump back to decode(): nothing with a destructor lives in the frames it leaves.
struct Decode {
    // libjpeg's record points at the other members, so a Decode must stay at one address while it
    // is in use.
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    jpeg_source_mgr source{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    InStream* in = nullptr;
    // Taken from libjpeg's permanent pool and released with the decompressor, so nothing here
    // frees it.
    std::uint8_t* buffer = nullptr;
    Failure failure = Failure::none;
    int read_error = 0;
    char message[JMSG_LENGTH_MAX] = {};
    // Keeps one decoded row of size bytes at its place; false when it could not.
    bool (*store)(void* user, std::uint32_t y, const std::uint8_t* row, std::size_t size) = nullptr;
    void* store_user = nullptr;
    std::uint64_t max_pixels = 0; // 0: no limit
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool grey = false;
};

Decode& decode_of(j_common_ptr cinfo) {
    return *static_cast<Decode*>(cinfo->client_data);
}

// Keeps the first failure and returns to the setjmp in run_decoder(). It may be called only while
// run_decoder() is active, since the jump needs that frame.
[[noreturn]] void fail(j_common_ptr cinfo, Failure failure) {
    Decode& d = decode_of(cinfo);
    if (d.failure == Failure::none) {
        d.failure = failure;
    }
    std::longjmp(d.jump, 1);
}

// libjpeg requires that this does not return. The message is formatted before the jump, while the
// error's parameters are at hand. Needing more memory than allowed counts as unsupported, not as
// damage.
void error_exit(j_common_ptr cinfo) {
    Decode& d = decode_of(cinfo);
    (*cinfo->err->format_message)(cinfo, d.message);
    const int code = cinfo->err->msg_code;
    const bool memory = code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE;
    fail(cinfo, memory ? Failure::unsupported : Failure::damaged);
}

// Warnings are corrupt data, which is refused, except for the few that only say a marker holds
// a value the decoder does not know and leaves aside.
void emit_message(j_common_ptr cinfo, int level) {
    // Warnings have level -1; levels from 0 up are trace messages.
    if (level >= 0) {
        return;
    }
    const int code = cinfo->err->msg_code;
    if (code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM) {
        return;
    }
    (*cinfo->err->format_message)(cinfo, decode_of(cinfo).message);
    fail(cinfo, Failure::damaged);
}

// Left empty so that libjpeg does not print to standard error.
void output_message(j_common_ptr /*cinfo*/) {}

// Nothing to prepare: the source starts with zero bytes in its buffer, which makes the decoder's
// first access call fill_input_buffer().
void init_source(j_decompress_ptr /*cinfo*/) {}

// Reads the next block over the used one. It returns TRUE or jumps, so the decoder never suspends
// to wait for input. When no bytes come, the stream's error separates a failed read from a file
// that ends early.
boolean fill_input_buffer(j_decompress_ptr cinfo) {
    Decode& d = decode_of(reinterpret_cast<j_common_ptr>(cinfo));
    const std::size_t got = d.in->read(d.buffer, input_buffer_size);
    if (got == 0) {
        d.read_error = d.in->error();
        fail(reinterpret_cast<j_common_ptr>(cinfo),
             d.read_error != 0 ? Failure::read : Failure::truncated);
    }
    d.source.next_input_byte = d.buffer;
    d.source.bytes_in_buffer = got;
    return TRUE;
}

// A skip can be longer than the buffered bytes. Skipping 100000 with 1000 left uses those, then a
// full refill of 65536, then 33464 of the next. At the end of the file fill_input_buffer() jumps
// away, so the loop cannot spin.
void skip_input_data(j_decompress_ptr cinfo, long count) {
    Decode& d = decode_of(reinterpret_cast<j_common_ptr>(cinfo));
    while (count > 0) {
        if (d.source.bytes_in_buffer == 0) {
            fill_input_buffer(cinfo);
        }
        const std::size_t step =
            std::min(d.source.bytes_in_buffer, static_cast<std::size_t>(count));
        d.source.next_input_byte += step;
        d.source.bytes_in_buffer -= step;
        count -= static_cast<long>(step);
    }
}

void term_source(j_decompress_ptr /*cinfo*/) {}

// libjpeg calls this as it works, including while it gathers the scans of a progressive file. With
// the limit at 1000, scan 1001 is refused.
void progress_monitor(j_common_ptr cinfo) {
    const auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->input_scan_number > jpeg_scan_limit) {
        std::snprintf(decode_of(cinfo).message, JMSG_LENGTH_MAX, "more than %d scans",
                      jpeg_scan_limit);
        fail(cinfo, Failure::unsupported);
    }
}

// The whole decoding, from the header to the end of the image. Returns normally only after
// every row is stored; any failure comes back by the long jump, with d.failure set.
bool run_decoder(Decode& d) {
    // Zero on the direct call, nonzero when fail() jumps back. That branch reads no local changed
    // since setjmp, whose value could be lost; the outcome is in d, which lives in the caller's
    // frame.
    if (setjmp(d.jump) != 0) {
        return false;
    }
    jpeg_decompress_struct& cinfo = d.cinfo;
    jpeg_create_decompress(&cinfo);
    // Set again because creating the decompressor resets its record; the constructor's setting
    // serves errors raised during the creation itself.
    cinfo.client_data = &d;
    // The memory manager exists only after jpeg_create_decompress(), so the limit cannot be set
    // earlier.
    cinfo.mem->max_memory_to_use = jpeg_memory_limit;
    d.buffer = static_cast<std::uint8_t*>((*cinfo.mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_PERMANENT, input_buffer_size));
    d.source.init_source = init_source;
    d.source.fill_input_buffer = fill_input_buffer;
    d.source.skip_input_data = skip_input_data;
    d.source.resync_to_restart = jpeg_resync_to_restart;
    d.source.term_source = term_source;
    cinfo.src = &d.source;
    d.progress.progress_monitor = progress_monitor;
    cinfo.progress = &d.progress;
    // TRUE makes a file that holds only tables and no image an error.
    jpeg_read_header(&cinfo, TRUE);
    // Copied before the checks: a refusal for too many pixels reports them, and store_row() reads
    // the height through a pointer.
    d.width = cinfo.image_width;
    d.height = cinfo.image_height;
    // This and the next checks come before jpeg_start_decompress(), which for a progressive file
    // already reads all scans and holds their coefficients.
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
        fail(reinterpret_cast<j_common_ptr>(&cinfo), Failure::cmyk);
    }
    if (cinfo.data_precision != 8) {
        std::snprintf(d.message, JMSG_LENGTH_MAX, "%d-bit samples", cinfo.data_precision);
        fail(reinterpret_cast<j_common_ptr>(&cinfo), Failure::unsupported);
    }
    if (!picture_size_allowed(cinfo.image_width, cinfo.image_height)) {
        std::snprintf(d.message, JMSG_LENGTH_MAX, "larger than %u x %u pixels",
                      static_cast<unsigned>(picture_max_width),
                      static_cast<unsigned>(picture_max_height));
        fail(reinterpret_cast<j_common_ptr>(&cinfo), Failure::unsupported);
    }
    // A picture of exactly the limit passes: with 1000000, 1000 x 1000 is decoded and 1001 x 1000
    // is refused.
    if (d.max_pixels != 0 && std::uint64_t{cinfo.image_width} * cinfo.image_height > d.max_pixels) {
        fail(reinterpret_cast<j_common_ptr>(&cinfo), Failure::too_many_pixels);
    }
    // The library's defaults otherwise, as the common readers decode: the accurate integer
    // transform, smooth upsampling.
    d.grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    // Grey stays at one byte a pixel, which later serves as the palette index; other colour spaces
    // are converted to three bytes.
    cinfo.out_color_space = d.grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    // A width of 100 gives 300 bytes for colour and 100 for grey.
    const std::size_t row_bytes =
        std::size_t{cinfo.output_width} * static_cast<std::size_t>(cinfo.output_components);
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                static_cast<JDIMENSION>(row_bytes), 1);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Taken before the read, which advances output_scanline.
        const JDIMENSION y = cinfo.output_scanline;
        // Either failure ends as Failure::store; the caller tells them apart by the storing
        // status. store returns before fail() jumps, so its own locals are destroyed properly.
        if (jpeg_read_scanlines(&cinfo, row, 1) != 1 ||
            !d.store(d.store_user, y, row[0], row_bytes)) {
            fail(reinterpret_cast<j_common_ptr>(&cinfo), Failure::store);
        }
    }
    // Reads on to the end of the image, so damage or an early end after the last row still refuses
    // the file.
    jpeg_finish_decompress(&cinfo);
    return true;
}

// The scratch file, opened with the first row, once the row's size is known, and refused when
// the whole picture would not fit in its folder's free space.
struct Storing {
    ScratchFile rows;
    Status status;
    bool opened = false;
    // A pointer, because the height is unknown until the header has been read, after this record
    // is set up.
    const std::uint32_t* height = nullptr;
    std::string name;
};

// Called with each row in order from the top. The first call opens the file and checks the space
// for the whole picture: 300 bytes a row and 50 rows need 15000. On failure the reason stays in
// status for open_jpeg_source().
bool store_row(void* user, std::uint32_t y, const std::uint8_t* row, std::size_t size) {
    auto& storing = *static_cast<Storing*>(user);
    if (!storing.opened) {
        storing.status = storing.rows.open(size);
        if (storing.status) {
            storing.status =
                storing.rows.check_space(std::uint64_t{size} * *storing.height, storing.name);
        }
        if (!storing.status) {
            return false;
        }
        storing.opened = true;
    }
    storing.status = storing.rows.write(y, row);
    return storing.status.ok();
}

Status make_status(Code code, const InStream& in, std::string detail = {}) {
    Status status;
    status.code = code;
    status.name = in.name();
    status.detail = std::move(detail);
    return status;
}

// The decoder's record, released however the decoding ended.
class Decoder {
  public:
    // The error manager must be in place before the decompressor is created, since that step can
    // already report an error.
    Decoder() {
        d_.cinfo.err = jpeg_std_error(&d_.errors);
        d_.errors.error_exit = error_exit;
        d_.errors.emit_message = emit_message;
        d_.errors.output_message = output_message;
        d_.cinfo.client_data = &d_;
    }
    // A copy would hold pointers into the original's record.
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    // Also works if creation failed early: the record began zeroed, and libjpeg releases nothing
    // when it has no memory manager.
    ~Decoder() { jpeg_destroy_decompress(&d_.cinfo); }
    Decode& get() { return d_; }

  private:
    Decode d_;
};

} // namespace

bool has_jpeg_signature(const std::uint8_t* head, std::size_t size) {
    return size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

Expected<std::unique_ptr<RowSource>> open_jpeg_source(InStream& in, std::uint64_t max_pixels) {
    // Lives here, outside the frames the long jump leaves, so its scratch file and strings are
    // destroyed normally.
    Storing storing;
    storing.name = in.name();
    Decoder decoder;
    Decode& d = decoder.get();
    d.in = &in;
    d.max_pixels = max_pixels;
    storing.height = &d.height;
    d.store = store_row;
    d.store_user = &storing;
    if (!run_decoder(d)) {
        switch (d.failure) {
        case Failure::store:
            // A good status here means that libjpeg handed out no row, so the fault lies in the
            // picture and not in the scratch file.
            if (!storing.status) {
                return storing.status;
            }
            return make_status(Code::bad_jpeg, in, "a row could not be decoded");
        case Failure::read:
            return system_failure(in.name(), d.read_error);
        case Failure::truncated:
            return make_status(Code::pixel_data_short, in);
        case Failure::cmyk:
            return make_status(Code::cmyk_jpeg, in);
        case Failure::unsupported:
            return make_status(Code::unsupported_jpeg, in, d.message);
        case Failure::too_many_pixels: {
            // The shared check is run again to build the status from the saved dimensions.
            Status status = check_pixel_count(d.width, d.height, max_pixels);
            status.name = in.name();
            return status;
        }
        case Failure::damaged:
        case Failure::none:
            break;
        }
        return make_status(Code::bad_jpeg, in, d.message);
    }
    if (!storing.opened) {
        return make_status(Code::bad_jpeg, in, "no rows");
    }
    SourceInfo info;
    info.width = d.width;
    info.height = d.height;
    // Rows were stored by their number from the top; the source reads them backwards, so the last
    // one is served first.
    info.order = RowOrder::bottom_up;
    if (d.grey) {
        info.format = PixelFormat::index8;
        // Each index maps to its own grey, 128 to (128, 128, 128), so the decoded bytes serve as
        // indices unchanged.
        info.palette.resize(256);
        for (int i = 0; i < 256; ++i) {
            const auto v = static_cast<std::uint8_t>(i);
            info.palette[static_cast<std::size_t>(i)] = Color{v, v, v};
        }
    } else {
        info.format = PixelFormat::rgb8;
    }
    // The scratch file moves into the source, which keeps it after storing and the decoder are
    // gone.
    return std::unique_ptr<RowSource>(
        new BackwardScratchSource(std::move(info), std::move(storing.rows)));
}

} // namespace vexa
