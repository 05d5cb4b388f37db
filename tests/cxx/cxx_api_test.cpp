// SPDX-License-Identifier: MIT
// The C++ interface as a C++17 program sees it, with only the installed header: the checked
// accessor, owners that move, statuses with their file, and an observer that cancels.
//     cxx_api_test <scratch folder>
#include <vexa/vexa.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Exercises the C++ interface in one long sequence of blocks inside main. An expectation goes
// through CHECK, which reports and counts a failure and then lets the run go on, so one run can
// show several faults. The small picture built near the start serves the later reductions, and the
// callback objects passed to the library keep what they were told, so that main can compare it
// afterwards. The count kept here decides the exit status at the end.
int failures = 0;

// Only records the failure and returns. Code that follows a CHECK still runs, so whatever relies
// on the checked value needs its own condition, as the "if (result)" below has.
void check(bool condition, const char* what, int line) {
    if (!condition) {
        std::fprintf(stderr, "cxx_api_test.cpp:%d: failed: %s\n", line, what);
        ++failures;
    }
}
// A macro so that the text and line are those of the place of use. The preprocessor splits
// arguments at commas inside braces, so a condition holding a braced list needs parentheses of its
// own.
#define CHECK(condition) check((condition), #condition, __LINE__)

// Stops at the first conversion call at or past stop_at of the rows.
class StopAt final : public vexa::Observer {
  public:
    explicit StopAt(double stop_at) : stop_at_(stop_at) {}
    bool keep_going(vexa::Phase phase, double fraction) override {
        phases.push_back(phase);
        if (phase == vexa::Phase::conversion) {
            // Stored before the decision, so the fraction that stops the run is the one kept: with
            // stop_at_ 0.5, a call with 0.5 sets last to 0.5 and returns false.
            last = fraction;
            return fraction < stop_at_;
        }
        return true;
    }
    std::vector<vexa::Phase> phases;
    // Stays -1 when no conversion call came, which no check for a real fraction can mistake for
    // progress.
    double last = -1;

  private:
    double stop_at_;
};

} // namespace

// A PBM's bytes behind a reader that gives no more than three bytes a call beyond those asked.
class StringReader final : public vexa::ByteReader {
  public:
    explicit StringReader(std::string bytes) : bytes_(std::move(bytes)) {}
    std::int64_t read_at(std::uint64_t offset, void* to, std::size_t least,
                         std::size_t most) override {
        // An offset at or past the end answers 0 bytes. The test also keeps the subtraction below
        // from wrapping round.
        if (offset >= bytes_.size()) {
            return 0;
        }
        std::size_t n = bytes_.size() - static_cast<std::size_t>(offset);
        n = n < most ? n : most;
        // With enough bytes left the answer is the larger of least and 3; otherwise it is what
        // remains. Of 22 bytes at offset 0 with most at 100, least 1 gives 3 and least 10 gives
        // 10; at offset 20, least 10 gives the last 2. The line before has capped n at most, so
        // the copy fits the caller's buffer.
        n = n < least || n < 3 ? n : least > 3 ? least : 3;
        std::memcpy(to, bytes_.data() + offset, n);
        return static_cast<std::int64_t>(n);
    }

  private:
    std::string bytes_;
};

class VectorWriter final : public vexa::ByteWriter {
  public:
    int write(const void* data, std::size_t size) override {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        // Blocks are appended in the order they arrive, so the comparison with encode_bmp below
        // also tests that the file is written front to back.
        written.insert(written.end(), bytes, bytes + size);
        return 0;
    }
    std::vector<std::uint8_t> written;
};

// Holds plain numbers instead of the views and structures it is handed, so nothing here refers to
// the library's data once a call has returned.
class RowCounter final : public vexa::Listener {
  public:
    void output_format(const vexa_output_format& format) override { colors = format.colors; }
    // Counts the calls and ignores the row numbers, so a row told twice or left out shows in the
    // total.
    void row_done(std::uint32_t /*row*/, std::uint32_t /*rows*/) override { ++rows; }
    void palette(vexa::View<vexa_palette_entry> entries) override { told = entries.size(); }
    int colors = 0;
    int rows = 0;
    std::size_t told = 0;
};

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <scratch folder>\n", argv[0]);
        // Wrong usage ends with 2, to tell it from the 1 of failed checks.
        return 2;
    }
    const std::string folder = argv[1];

    {
        // Settings by the table, palette texts checked, processors.
        const vexa::Range colors = vexa::setting_range(vexa::Setting::colors);
        CHECK(colors.low == 2 && colors.high == 64);
        vexa::Options table;
        CHECK(vexa::set_setting(table, vexa::Setting::bits, 4).ok());
        CHECK(vexa::set_setting(table, vexa::Setting::bits, 2).code() ==
              vexa::Code::invalid_argument);
        CHECK(table.set_palette_text("4:f00,0f0").ok());
        // The span is the highest slot plus one: f00 sits in slot 4, which makes 5. The entry
        // without a number does not go on to slot 5, or the span would be 6.
        CHECK(vexa::palette_span(table) == 5);
        // Slot 2 is named by both the second and the third entry. Counted from one, character 9 is
        // the 2 that opens the third, so the fault points at the repeat and not at the first use.
        const vexa::TextCheck twice = vexa::check_palette_text("0f0,2:x,2:f00");
        CHECK(twice.status.code() == vexa::Code::bad_palette_text &&
              twice.fault.kind == vexa::TextFault::Kind::slot_twice && twice.fault.position == 9 &&
              twice.fault.slot == 2);
        const vexa::TextCheck fine = vexa::check_palette_text("0f0,2:x");
        CHECK(fine.status.ok() && fine.entries == 2 &&
              fine.fault.kind == vexa::TextFault::Kind::none);
        // The length of 7 keeps the NUL and what follows it in the string; built from the literal
        // alone it would end after f00. The text is refused, yet with no fault kind set.
        const vexa::TextCheck nul = vexa::check_palette_text(std::string("f00\0,zz", 7));
        CHECK(nul.status.code() == vexa::Code::bad_palette_text &&
              nul.fault.kind == vexa::TextFault::Kind::none);
        CHECK(vexa::usable_threads(1) == 1 && vexa::free_threads() <= vexa::usable_threads());
    }

    // Eight rows of four pixels in two colours.
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < 32; ++i) {
        // Adding the row number i / 4 shifts every other row by one pixel, which makes a
        // chequerboard: row 0 starts red at i = 0, row 1 starts blue at i = 4, where 4 + 1 is odd.
        const bool red = (i + i / 4) % 2 == 0;
        pixels.insert(pixels.end(), {static_cast<std::uint8_t>(red ? 220 : 0), 0,
                                     static_cast<std::uint8_t>(red ? 0 : 200)});
    }
    // The stride of 12 is four pixels of three bytes without padding. The vector is also the
    // reference that the reduced pixels are compared with.
    vexa::Expected<vexa::Image> image = vexa::wrap_pixels(
        pixels.data(), 4, 8, 12, vexa::PixelFormat::rgb8, vexa::RowOrder::top_down);
    CHECK(image.ok() && image->width() == 4 && image->height() == 8);

    // Setters name the meaning and refuse what is out of range.
    vexa::Options options;
    // The entries of a braced list are evaluated from left to right, so the setters act on the
    // same options in this order. The two accepted ones come last and leave two colours and no
    // dithering for the reduction below.
    struct {
        vexa::Status status;
        vexa::Code want;
    } const settings[] = {
        {options.set_colors(65), vexa::Code::invalid_argument},
        {options.set_bits(2), vexa::Code::invalid_argument},
        {options.set_weights(0, 4, 4), vexa::Code::invalid_argument},
        {options.set_palette_text("1:f00,1:0f0"), vexa::Code::bad_palette_text},
        {options.set_palette_text(std::string("f00\0,1:2", 8)), vexa::Code::bad_palette_text},
        {options.set_colors(2), vexa::Code::ok},
        {options.set_dither_strength(0), vexa::Code::ok},
    };
    for (const auto& setting : settings) {
        CHECK(setting.status.code() == setting.want);
    }

    // The two colours stay as they are, each pixel in its colour's slot.
    vexa::Expected<vexa::Result> result = vexa::reduce(*image, options);
    CHECK(result.ok());
    if (result) {
        const std::vector<vexa::Color> palette = result->palette();
        const vexa::View<std::uint8_t> indices = result->indices();
        // Two colours need one bit in the file, but the indices come unpacked, one byte for each
        // of the 32 pixels.
        CHECK(result->bits() == 1 && palette.size() == 2 && indices.size() == 32);
        // The size test in the loop and the mask on the index keep the palette access in range
        // even when the checks above have failed.
        for (std::size_t i = 0; i < indices.size() && palette.size() == 2; ++i) {
            const vexa::Color& c = palette[indices[i] & 1];
            CHECK(c.r == pixels[3 * i] && c.g == pixels[3 * i + 1] && c.b == pixels[3 * i + 2]);
        }
        // An owner moves its handle; the moved-from one frees nothing.
        vexa::Result moved = std::move(*result);
        CHECK(moved.width() == 4);
        const vexa::Expected<std::vector<std::uint8_t>> bmp = moved.encode_bmp();
        // 54 bytes of headers, two palette entries of 4 bytes, and eight rows of 4: four pixels at
        // one bit fill half a byte, and each row is padded to 4 bytes, 94 in all.
        CHECK(bmp.ok() && bmp->size() == 54 + 8 + 8 * 4);
    }

    // Other formats come in by content, and their refusals carry their own codes.
    const std::vector<std::string> formats = vexa::image_formats();
    CHECK(!formats.empty() && formats.front() == "BMP");
    const std::string pbm = "P1 3 1 1 0 1";
    // The name says BMP while the bytes are a plain PBM of 3 by 1, so success shows that the name
    // does not choose the decoder.
    const vexa::Expected<vexa::Image> bits = vexa::read_image(pbm.data(), pbm.size(), "a.bmp");
    CHECK(bits.ok() && bits->width() == 3 && bits->height() == 1);
    // A width of 0 makes the header bad. The name given with the bytes has to come back in the
    // status, though no such file is read.
    const std::string damaged = "P1 0 1";
    const vexa::Expected<vexa::Image> refused =
        vexa::read_image(damaged.data(), damaged.size(), "b.pbm");
    CHECK(!refused && refused.status().code() == vexa::Code::bad_pnm &&
          refused.status().file() == "b.pbm");

    // The checked accessor throws, with the status and its file.
    const std::string absent = folder + "/absent.bmp";
    const vexa::Expected<vexa::Image> missing = vexa::read_image_file(absent);
    CHECK(!missing && missing.status().code() == vexa::Code::system_error);
    CHECK(missing.status().file() == absent && missing.status().system_error() != 0);
    // Set only in the handler, so a value() that returns normally fails the check as well.
    bool thrown = false;
    try {
        (void)missing.value();
    } catch (const vexa::BadExpectedAccess& e) {
        thrown = e.status().code() == vexa::Code::system_error &&
                 std::string(e.what()).find(absent) != std::string::npos;
    }
    CHECK(thrown);

    // Cancelled at half the rows: no result, and the callback heard nothing after.
    StopAt observer(0.5);
    const vexa::Expected<vexa::Result> cancelled = vexa::reduce(*image, vexa::Options(), &observer);
    CHECK(!cancelled && cancelled.status().code() == vexa::Code::cancelled);
    // Half of eight rows is 4, so a call must come with exactly 0.5. Any later conversion call
    // would have overwritten last, and any later phase would stand at the back.
    CHECK(observer.last == 0.5 && observer.phases.back() == vexa::Phase::conversion);
    CHECK(!observer.phases.empty() && observer.phases.front() == vexa::Phase::output_format);

    // Palette files: more entries than a first read makes room for, a result's palette in slot
    // order with its reserved slot marked, and the line of a bad one.
    std::vector<vexa::PaletteEntry> many;
    // Red wraps at 256, so entry 299 has red 43 and blue 212. Entry 5 alone is reserved, which
    // tests that the mark survives the file.
    for (int i = 0; i < 300; ++i) {
        many.push_back(vexa::PaletteEntry{static_cast<std::uint8_t>(i), 7,
                                          static_cast<std::uint8_t>(255 - i % 256), i == 5});
    }
    const std::string gpl = folder + "/many.gpl";
    CHECK(vexa::write_palette_file(many, gpl).ok());
    const vexa::Expected<std::vector<vexa::PaletteEntry>> back = vexa::read_palette_file(gpl);
    CHECK(back.ok() && back->size() == many.size());
    // Bounded by both sizes, so a short read shows up in the size check and not as an access past
    // the end.
    for (std::size_t i = 0; back.ok() && i < back->size() && i < many.size(); ++i) {
        const vexa::PaletteEntry& a = (*back)[i];
        CHECK(a.r == many[i].r && a.g == many[i].g && a.b == many[i].b &&
              a.reserved == many[i].reserved);
    }
    vexa::Options given;
    // The 300 entries that a palette file may hold are too many for these options to take.
    CHECK(given.load_palette_file(gpl).code() == vexa::Code::slot_beyond_size);
    // Keeps entries 0 to 2 and so drops the reserved entry 5, which is why no slot is expected to
    // be reserved below.
    many.resize(3);
    CHECK(given.set_palette_entries(many).ok());
    const vexa::Expected<vexa::Result> remapped = vexa::reduce(*image, given);
    CHECK(remapped.ok());
    if (remapped.ok()) {
        // Replaces the 300 entries in the same file, so the 16 read back can only come from this
        // save.
        CHECK(remapped->save_palette(gpl).ok());
        const vexa::Expected<std::vector<vexa::PaletteEntry>> slots = vexa::read_palette_file(gpl);
        const std::vector<vexa::Color> palette = remapped->palette();
        CHECK(slots.ok() && slots->size() == palette.size() && palette.size() == 16);
        for (std::size_t i = 0; slots.ok() && i < slots->size() && i < palette.size(); ++i) {
            CHECK((*slots)[i].r == palette[i].r && (*slots)[i].g == palette[i].g &&
                  (*slots)[i].b == palette[i].b && !(*slots)[i].reserved);
        }
        // Red was set to the entry's index, so 0 and 1 here show that given entries keep their
        // slots.
        CHECK(slots.ok() && slots->size() > 2 && (*slots)[0].r == 0 && (*slots)[1].r == 1);
    }
    std::remove(gpl.c_str());
    const std::string bad = folder + "/bad.txt";
    if (std::FILE* file = std::fopen(bad.c_str(), "wb")) {
        // Six digits pass with or without the hash sign; the five digits of the third line are the
        // fault, and lines count from one.
        std::fputs("FF0000\n#00FF00\n12345\n", file);
        std::fclose(file);
    }
    const vexa::Expected<std::vector<vexa::PaletteEntry>> bad_file = vexa::read_palette_file(bad);
    CHECK(!bad_file && bad_file.status().code() == vexa::Code::bad_palette_file);
    CHECK(bad_file.status().line() == 3 && bad_file.status().file() == bad);
    std::remove(bad.c_str());

    // A census: counted in two parts and merged after a trip through bytes, moved, its
    // palette pinned gives the picture its own result; spoilt bytes are not_census.
    {
        std::vector<std::uint8_t> rgb(6 * 4 * 3);
        for (std::size_t i = 0; i < rgb.size(); ++i) {
            // As 251 is prime, the 72 bytes all differ, so the picture has 24 distinct colours to
            // bring down to four.
            rgb[i] = static_cast<std::uint8_t>(i * 37 % 251);
        }
        vexa::Expected<vexa::Image> whole = vexa::wrap_pixels(
            rgb.data(), 6, 4, 18, vexa::PixelFormat::rgb8, vexa::RowOrder::top_down);
        vexa::Expected<vexa::Image> top = vexa::wrap_pixels(
            rgb.data(), 6, 1, 18, vexa::PixelFormat::rgb8, vexa::RowOrder::top_down);
        // One row is 18 bytes, so this starts at the second row. Together the parts cover the
        // whole picture once, 6 and 18 pixels.
        vexa::Expected<vexa::Image> rest = vexa::wrap_pixels(
            rgb.data() + 18, 6, 3, 18, vexa::PixelFormat::rgb8, vexa::RowOrder::top_down);
        CHECK(whole && top && rest);
        vexa::Options four;
        four.set_colors(4);
        vexa::Census first;
        vexa::Census second;
        // Both parts are counted with the options that the palette and the reductions use later,
        // so only the splitting differs between the two ways.
        CHECK(first.add(*top, four) && second.add(*rest, four));
        const vexa::Expected<std::vector<std::uint8_t>> bytes = second.serialise();
        CHECK(bytes.ok());
        vexa::Expected<vexa::Census> carried =
            vexa::Census::deserialise(bytes->data(), bytes->size());
        CHECK(carried.ok() && carried->pixels() == 18);
        vexa::Census moved = std::move(first);
        CHECK(moved.merge(*carried) && moved.pixels() == 24);
        const vexa::Expected<std::vector<vexa::PaletteEntry>> shared = moved.palette(four);
        const vexa::Expected<vexa::Result> own = vexa::reduce(*whole, four);
        // A copy, so that pinning the palette leaves the options of the plain run as they were.
        vexa::Options pinned = four;
        CHECK(shared && shared->size() == 4 && pinned.set_palette_entries(*shared));
        const vexa::Expected<vexa::Result> with_shared = vexa::reduce(*whole, pinned);
        CHECK(own && with_shared && own->palette() == with_shared->palette());
        for (std::size_t i = 0; own && shared && i < shared->size(); ++i) {
            CHECK(own->palette()[i] ==
                  (vexa::Color{(*shared)[i].r, (*shared)[i].g, (*shared)[i].b}));
        }
        std::vector<std::uint8_t> spoilt = *bytes;
        // Flips one bit in the middle of a copy. The message is checked too, because the code
        // alone would not show that the checksum caught it.
        spoilt[spoilt.size() / 2] ^= 1;
        const vexa::Expected<vexa::Census> not_census =
            vexa::Census::deserialise(spoilt.data(), spoilt.size());
        CHECK(!not_census && not_census.status().code() == vexa::Code::bad_census &&
              not_census.status().message().find("checksum") != std::string::npos);
    }

    // Read through a reader, written through a writer, heard by a listener: the same file as
    // the picture read from memory gives.
    {
        const std::string pbm_bytes = "P1 4 2 1 0 1 0 0 1 0 1";
        // Declared before the image opened on it, and so destroyed after it.
        StringReader reader(pbm_bytes);
        vexa::Expected<vexa::Image> streamed = vexa::open_reader(reader, "s.pbm");
        const vexa::Expected<vexa::Image> whole =
            vexa::read_image(pbm_bytes.data(), pbm_bytes.size());
        CHECK(streamed.ok() && streamed->width() == 4 && streamed->height() == 2 && whole.ok());
        vexa::Options listened;
        RowCounter counter;
        CHECK(vexa::set_listener(listened, &counter).ok());
        VectorWriter writer;
        if (streamed && whole) {
            CHECK(vexa::reduce_to_writer(*streamed, listened, vexa::FileFormat::bmp, writer).ok());
            // Fresh options without the listener, so the counter hears the streamed run alone and
            // its two rows are not counted twice.
            const vexa::Expected<vexa::Result> expected = vexa::reduce(*whole, vexa::Options());
            CHECK(expected.ok() && expected->encode_bmp().ok() &&
                  *expected->encode_bmp() == writer.written);
        }
        // The defaults give 16 colours, told once with the output format and again as the size of
        // the palette.
        CHECK(counter.rows == 2 && counter.colors == 16 && counter.told == 16);
        CHECK(vexa::format_for_name("x.bmp") == vexa::FileFormat::bmp);
        StringReader cut("P1 4 2 1 0");
        // The header asks for 4 by 2, which is 8 pixels and one over the limit of 7. The data is
        // cut short as well, so this code shows that the limit is tested before the missing
        // samples matter.
        const vexa::Expected<vexa::Image> too_big = vexa::open_reader(cut, "cut.pbm", 7);
        CHECK(!too_big && too_big.status().code() == vexa::Code::too_many_pixels &&
              too_big.status().detail() == "7");

        // Put in place by commit only.
        const std::string path = folder + "/cxx_output_file.bin";
        // A file left by an earlier run would make the uncommitted case below look committed.
        std::remove(path.c_str());
        {
            // The inner scope ends without a commit, so the destructor has run by the time the
            // path is tried, and nothing may be there.
            vexa::Expected<vexa::OutputFile> out = vexa::OutputFile::open(path);
            CHECK(out.ok() && out->write("abc", 3).ok());
        }
        CHECK(std::fopen(path.c_str(), "rb") == nullptr);
        vexa::Expected<vexa::OutputFile> out = vexa::OutputFile::open(path);
        CHECK(out.ok() && out->write("abc", 3).ok() && out->commit().ok());
        std::FILE* kept = std::fopen(path.c_str(), "rb");
        CHECK(kept != nullptr);
        if (kept != nullptr) {
            std::fclose(kept);
        }
        std::remove(path.c_str());
    }

    CHECK(vexa::version_string() == std::to_string(vexa::version_major) + "." +
                                        std::to_string(vexa::version_minor) + "." +
                                        std::to_string(vexa::version_patch));
    if (failures != 0) {
        std::fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    std::printf("C++ interface: every check passed\n");
    return 0;
}
