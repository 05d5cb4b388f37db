// SPDX-License-Identifier: MIT
// Times each phase of one conversion by calling the library's phase functions in the order the
// run uses them. The tool's own texts are swallowed; the timings go to standard output.
// Usage: vexa_phases [-repeat N] [-cpu] [vexa options] <infile>
// The palette is checked against the one the real build makes, so a change in the build's
// order shows up here instead of silently timing something else.
#include "api/run.hpp"
#include "bmp/bmp_input.hpp"
#include "bmp/bmp_output.hpp"
#include "cli/command_line.hpp"
#include "cli/console.hpp"
#include "cli/progress.hpp"
#include "cli/public_options.hpp"
#include "model/color_model.hpp"
#include "model/run_context.hpp"
#include "palette/build_tables.hpp"
#include "palette/palette_build.hpp"
#include "platform/streams.hpp"
#include "reduce/buckets.hpp"
#include "reduce/diffusion.hpp"
#include "support/console_observer.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

// Wall time, or with -cpu the processor time of the whole process (all its threads), which a
// busy machine disturbs much less than the wall clock when the run is on one thread.
bool cpu_time = false;

double now_ms() {
    if (cpu_time) {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    }
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Timer {
    std::vector<std::pair<std::string, double>> laps;
    double mark = now_ms();
    void lap(const char* name) {
        const double now = now_ms();
        laps.emplace_back(name, now - mark);
        mark = now;
    }
};

// The output file's bytes, through the tool's output stream.
class FileBytes : public vexa::ByteSink {
  public:
    explicit FileBytes(vexa::OutStream& out) : out_(out) {}
    vexa::Status write(const std::uint8_t* data, std::size_t size) override {
        if (!out_.write(data, size)) {
            return vexa::system_failure(out_.name(), out_.error());
        }
        return {};
    }

  private:
    vexa::OutStream& out_;
};

// A run's context with the progress printer the tool would give it (its text dropped), its
// input open.
struct OpenRun {
    vexa::CommandLine line;
    vexa::ConsoleCapture silent{{}, {}, true};
    vexa::Console console{&silent};
    vexa::test::ConsoleObserver progress{console};
    vexa::RunContext run;
    vexa::InStream in;
    vexa::BmpSource source;

    // Everything before the output format; false when the tool would refuse it.
    bool open(const std::vector<const char*>& argv) {
        using namespace vexa;
        if (parse_options(static_cast<int>(argv.size()), argv.data(), line) != 0) {
            return false;
        }
        run.observer = line.messages ? &progress : nullptr;
        return load_options(run, line.options) && in.open(line.infile) && source.open(in) &&
               load_source(run, source.info());
    }
};

// The phases of the optimised build, as build_optimised_palette runs them.
bool timed_optimised_build(vexa::RunContext& c, vexa::RowSource& source, Timer& timer) {
    using namespace vexa;
    c.phase(Phase::optimised_palette);
    auto tables = std::make_unique<BuildTables>();
    BuildTables& t = *tables;
    init_census(t);
    if (!take_census(c, t, source)) {
        return false;
    }
    timer.lap("census");
    const RunSettings& settings = c.settings;
    t.pal_count = 0;
    t.usable = static_cast<std::int16_t>(c.out_image.pal_size - settings.pal_x_count);
    if (settings.pal_spec_count != 0) {
        assign_specified(c, t);
    }
    sort_census(c, t);
    timer.lap("sort");
    select_frequent_1(c, t);
    select_frequent_2(c, t);
    timer.lap("frequent colours");
    const auto pinned = static_cast<std::int16_t>(settings.pal_spec_count - settings.pal_x_count);
    refine_centroids(c, t, pinned, 4, false);
    timer.lap("centroids 1");
    t.frequent_count = t.pal_count;
    if (!select_dispersed(c, t)) {
        return false;
    }
    t.pal_count = t.usable;
    timer.lap("dispersed colours");
    refine_centroids(c, t, t.frequent_count, 3, true);
    timer.lap("centroids 2");
    if (settings.pal_spec_count != 0) {
        place_fixed_entries(c);
    }
    return true;
}

// One timed run; false when the tool would have refused the input or the options.
bool timed_run(const std::vector<const char*>& argv, Timer& timer, vexa::ImageDesc* palette) {
    using namespace vexa;
    auto open = std::make_unique<OpenRun>();
    timer.mark = now_ms();
    if (!open->open(argv)) {
        return false;
    }
    RunContext& run = open->run;
    if (!choose_output_format(run)) {
        return false;
    }
    timer.lap("header");
    if (run.settings.sysc != 0) {
        load_system_palette(run);
    } else if (!timed_optimised_build(run, open->source, timer)) {
        return false;
    }
    for (int i = 0; i < run.out_image.pal_size; ++i) {
        refresh_ycc(&run.out_image, i);
    }
    LumBuckets lum_buckets;
    if (!build_lum_buckets(run, lum_buckets)) {
        return false;
    }
    timer.lap("buckets");
    *palette = run.out_image;
    OutStream out;
    if (!out.open(open->line.outfile)) {
        return false;
    }
    FileBytes file(out);
    BmpSink sink(file);
    const bool converted = convert_image(run, lum_buckets, open->source, sink).ok();
    free_lum_buckets(lum_buckets);
    if (!out.close() || !converted) {
        return false;
    }
    timer.lap("conversion");
    return true;
}

// The palette of the real build, for the check.
bool reference_palette(const std::vector<const char*>& argv, vexa::ImageDesc* palette) {
    using namespace vexa;
    auto open = std::make_unique<OpenRun>();
    if (!open->open(argv) || !choose_output_format(open->run) ||
        !build_palette(open->run, open->source)) {
        return false;
    }
    *palette = open->run.out_image;
    return true;
}

bool same_palette(const vexa::ImageDesc& a, const vexa::ImageDesc& b) {
    const auto n = static_cast<std::size_t>(a.pal_size);
    return a.pal_size == b.pal_size && std::memcmp(a.pal_r, b.pal_r, n) == 0 &&
           std::memcmp(a.pal_g, b.pal_g, n) == 0 && std::memcmp(a.pal_b, b.pal_b, n) == 0;
}

} // namespace

int main(int argc, char** argv) {
    int repeat = 5;
    std::vector<const char*> args{"vexa"};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-repeat") == 0 && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "-cpu") == 0) {
            cpu_time = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    args.push_back("/dev/null");

    vexa::ImageDesc expected;
    if (!reference_palette(args, &expected)) {
        std::fprintf(stderr, "vexa refuses these options or this input\n");
        return 1;
    }
    std::vector<std::vector<std::pair<std::string, double>>> runs;
    for (int k = 0; k < repeat; ++k) {
        Timer timer;
        vexa::ImageDesc got;
        if (!timed_run(args, timer, &got)) {
            std::fprintf(stderr, "the timed run failed\n");
            return 1;
        }
        if (!same_palette(got, expected)) {
            std::fprintf(stderr, "the timed phases built another palette than the real build\n");
            return 1;
        }
        runs.push_back(timer.laps);
    }

    // Median of each phase over the runs, and of the total.
    std::vector<double> totals;
    for (const auto& laps : runs) {
        double sum = 0;
        for (const auto& lap : laps) {
            sum += lap.second;
        }
        totals.push_back(sum);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    for (std::size_t p = 0; p < runs[0].size(); ++p) {
        std::vector<double> values;
        for (const auto& laps : runs) {
            values.push_back(laps[p].second);
        }
        std::printf("%-18s %9.2f ms\n", runs[0][p].first.c_str(), median(values));
    }
    std::printf("%-18s %9.2f ms\n", "total", median(totals));
    return 0;
}
