// SPDX-License-Identifier: MIT
// A palette given whole (every slot pinned or reserved): nothing is chosen from the picture, so
// its colours are not counted; the run still reports every phase of the build, and only the
// pinned colours as entries.
#include "types/vexa_types.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace vexa::test {
namespace {

// Counts the passes over a source (each begins with rewind), reading rows only in turn.
class CountingSource : public RowSource {
  public:
    // The wrapped source is borrowed, not owned, so it must outlive this wrapper.
    explicit CountingSource(RowSource& source) : source_(source) {}
    const SourceInfo& info() const override { return source_.info(); }
    // The count goes up before the call is forwarded, so a rewind that fails is counted too.
    Status rewind() override {
        ++passes;
        return source_.rewind();
    }
    Status read_row(std::uint8_t* row) override { return source_.read_row(row); }
    int passes = 0;

  private:
    RowSource& source_;
};

// Keeps phases in order of arrival and flattens each palette line to {slot, r, g, b}, so that
// whole runs compare with plain vectors.
class Recorder : public Observer {
  public:
    void phase(Phase p) override { phases.push_back(p); }
    void palette_line(const PaletteLine& line) override {
        lines.push_back({line.slot, line.r, line.g, line.b});
    }
    std::vector<Phase> phases;
    std::vector<std::vector<int>> lines;
};

// Accepts every row without storing it and keeps a copy of the palette passed to begin, which is
// all the test needs of the output.
class IgnoreRows : public IndexSink {
  public:
    Status begin(const OutputFormat& /*format*/, const std::vector<Color>& p) override {
        palette = p;
        return {};
    }
    Status write_row(const std::uint8_t* /*indices*/) override { return {}; }
    Status finish() override { return {}; }
    std::vector<Color> palette;
};

// A slot of 0 or more pins the entry there; -1 lets it take the lowest slot still free. For a
// reserved entry the test expects black, whatever colour is given.
PalEntry entry(int slot, std::uint8_t r, std::uint8_t g, std::uint8_t b, bool reserved = false) {
    PalEntry e;
    e.slot = static_cast<std::int16_t>(slot);
    e.color = Color{r, g, b};
    e.reserved = reserved;
    return e;
}

// The last field picks the expectations: with every slot given, one pass and the full report are
// checked, otherwise only the number of passes.
struct GivenCase {
    const char* what;
    std::vector<PalEntry> pal;
    std::int16_t psiz;
    std::int16_t l;
    bool every_slot_given;
};

TEST(GivenPalette, IsNotCountedButEveryPhaseIsReported) {
    Image image;
    image.width = 23;
    image.height = 17;
    image.pixels.resize(std::size_t{23} * 17 * 3);
    // The fixed seed gives the same picture on every run, so a failure can be repeated.
    std::mt19937 rng(26);
    for (std::uint8_t& byte : image.pixels) {
        byte = static_cast<std::uint8_t>(rng());
    }
    std::vector<PalEntry> sixteen;
    for (int i = 0; i < 16; ++i) {
        // Steps of 17 spread red over 0, 17, ... 255, which makes the 16 colours distinct.
        sixteen.push_back(entry(-1, static_cast<std::uint8_t>(i * 17), 0, 255));
    }
    const std::vector<GivenCase> cases = {
        {"16 movable colours", sixteen, -1, -1, true},
        {"pinned out of order with reserved slots, -l",
         {entry(3, 1, 2, 3), entry(-1, 0, 0, 0, true), entry(1, 200, 100, 50),
          entry(2, 0, 0, 0, true), entry(-1, 9, 9, 9)},
         5,
         3,
         true},
        {"one slot free", {entry(0, 1, 2, 3), entry(2, 4, 5, 6)}, 3, -1, false},
    };
    // Compared as a whole vector, so a phase that is left out, repeated or out of order fails the
    // test.
    const std::vector<Phase> phases = {
        Phase::optimised_palette,   Phase::census,     Phase::specified,          Phase::sort,
        Phase::frequent_1,          Phase::frequent_2, Phase::frequent_centroids, Phase::dispersed,
        Phase::dispersed_centroids, Phase::conversion};
    for (const GivenCase& c : cases) {
        Options options;
        options.pal = c.pal;
        options.psiz = c.psiz;
        options.l = c.l;
        options.threads = 1;
        Expected<std::unique_ptr<RowSource>> pixels = picture_source(image.picture());
        ASSERT_TRUE(pixels);
        // The first star opens the Expected, the second the unique_ptr; pixels keeps ownership
        // while source refers to it.
        CountingSource source(**pixels);
        Recorder recorder;
        IgnoreRows sink;
        ASSERT_TRUE(reduce(source, options, sink, &recorder)) << c.what;
        if (!c.every_slot_given) {
            // The census reads the picture before the conversion does.
            EXPECT_EQ(source.passes, 2) << c.what;
            continue;
        }
        EXPECT_EQ(source.passes, 1) << c.what << ": only the conversion reads the picture";
        EXPECT_EQ(recorder.phases, phases) << c.what;
        // Only the pinned colours are listed, at their positions in slot order, and the palette
        // is the pins with black in the reserved slots.
        std::vector<std::vector<int>> lines;
        std::vector<Color> palette(sink.palette.size());
        std::vector<PalEntry> placed(sink.palette.size());
        int next_free = 0;
        // Pins are placed before any movable entry, whatever the list order, so that a movable one
        // cannot take a pinned slot. The copy's slot field then serves only as a taken mark.
        for (const PalEntry& e : c.pal) {
            if (e.slot >= 0) {
                placed[static_cast<std::size_t>(e.slot)] = e;
                placed[static_cast<std::size_t>(e.slot)].slot = 1; // taken
            }
        }
        // Movable entries fill the gaps in list order. In the second case slots 1, 2 and 3 are
        // pinned, so the reserved entry goes to 0 and (9, 9, 9) to 4.
        for (const PalEntry& e : c.pal) {
            if (e.slot < 0) {
                while (placed[static_cast<std::size_t>(next_free)].slot == 1) {
                    ++next_free;
                }
                placed[static_cast<std::size_t>(next_free)] = e;
                placed[static_cast<std::size_t>(next_free)].slot = 1;
            }
        }
        // A line's number counts the unreserved entries so far and is not the palette slot: in the
        // second case slots 1, 3 and 4 are listed as 0, 1 and 2.
        for (std::size_t slot = 0; slot < placed.size(); ++slot) {
            palette[slot] = placed[slot].reserved ? Color{} : placed[slot].color;
            if (!placed[slot].reserved) {
                lines.push_back({static_cast<int>(lines.size()), placed[slot].color.r,
                                 placed[slot].color.g, placed[slot].color.b});
            }
        }
        EXPECT_EQ(recorder.lines, lines) << c.what;
        EXPECT_EQ(sink.palette, palette) << c.what;
    }
}

} // namespace
} // namespace vexa::test
