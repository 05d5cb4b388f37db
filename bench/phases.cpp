// SPDX-License-Identifier: MIT
// Times each phase of one conversion by calling the library's phase functions in the order the
// run uses them. The tool's own texts are swallowed; the timings go to standard output.
// Usage: vexa_phases [-repeat N] [-cpu] [vexa options] <infile>
// The palette is checked against the one the real build makes, so a change in the build's
// order shows up here instead of silently timing something else.
#include "bmp/bmp_input.hpp"
#include "bmp/bmp_output.hpp"
#include "bmp/pixel_readers.hpp"
#include "cli/run_settings.hpp"
#include "palette/build_tables.hpp"
#include "palette/color_model.hpp"
#include "palette/palette_build.hpp"
#include "platform/console.hpp"
#include "platform/run_exit.hpp"
#include "platform/streams.hpp"
#include "reduce/buckets.hpp"
#include "reduce/diffusion.hpp"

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

void reset_state() {
    vexa::reset_run_settings();
    vexa::reset_images();
    vexa::reset_pixel_readers();
    vexa::reset_pixel_writers();
    vexa::free_lum_buckets();
}

// The phases of the optimised build, as build_optimised_palette runs them.
void timed_optimised_build(vexa::InStream& in, Timer& timer) {
    using namespace vexa;
    auto tables = std::make_unique<BuildTables>();
    BuildTables& t = *tables;
    init_census(t);
    take_census(t, in);
    timer.lap("census");
    t.pal_count = 0;
    t.usable = static_cast<std::int16_t>(out_image.pal_size - settings.pal_x_count);
    if (settings.pal_spec_count != 0) {
        assign_specified(t);
    }
    sort_census(t);
    timer.lap("sort");
    select_frequent_1(t);
    select_frequent_2(t);
    timer.lap("frequent colours");
    const auto pinned = static_cast<std::int16_t>(settings.pal_spec_count - settings.pal_x_count);
    refine_centroids(t, in, pinned, 4, false);
    timer.lap("centroids 1");
    t.frequent_count = t.pal_count;
    select_dispersed(t);
    t.pal_count = t.usable;
    timer.lap("dispersed colours");
    refine_centroids(t, in, t.frequent_count, 3, true);
    timer.lap("centroids 2");
    if (settings.pal_spec_count != 0) {
        place_fixed_entries();
    }
}

// One timed run; false when the tool would have refused the input or the options.
bool timed_run(const std::vector<const char*>& argv, Timer& timer, vexa::ImageDesc* palette) {
    using namespace vexa;
    reset_state();
    try {
        if (parse_options(static_cast<int>(argv.size()), argv.data()) != 0) {
            return false;
        }
        InStream in;
        if (!in.open(settings.infile, report_pixel_data_short)) {
            return false;
        }
        timer.mark = now_ms();
        read_bmp_header(in);
        read_bmp_palette(in);
        choose_output_format();
        timer.lap("header");
        if (settings.sysc != 0) {
            load_system_palette();
        } else {
            timed_optimised_build(in, timer);
        }
        for (int i = 0; i < out_image.pal_size; ++i) {
            refresh_ycc(&out_image, i);
        }
        build_lum_buckets();
        timer.lap("buckets");
        *palette = out_image;
        OutStream out;
        if (!out.open(settings.outfile)) {
            return false;
        }
        write_bmp_header(out);
        write_bmp_palette(out);
        convert_image(in, out);
        free_lum_buckets();
        out.close();
        timer.lap("conversion");
    } catch (const RunEnded&) {
        return false;
    }
    return true;
}

// The palette of the real build, for the check.
bool reference_palette(const std::vector<const char*>& argv, vexa::ImageDesc* palette) {
    using namespace vexa;
    reset_state();
    try {
        if (parse_options(static_cast<int>(argv.size()), argv.data()) != 0) {
            return false;
        }
        InStream in;
        if (!in.open(settings.infile, report_pixel_data_short)) {
            return false;
        }
        read_bmp_header(in);
        read_bmp_palette(in);
        choose_output_format();
        build_palette(in);
    } catch (const RunEnded&) {
        return false;
    }
    *palette = out_image;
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

    vexa::ConsoleCapture silent;
    silent.discard = true;
    vexa::set_console_capture(&silent);

    vexa::ImageDesc expected;
    if (!reference_palette(args, &expected)) {
        vexa::set_console_capture(nullptr);
        std::fprintf(stderr, "vexa refuses these options or this input\n");
        return 1;
    }
    std::vector<std::vector<std::pair<std::string, double>>> runs;
    for (int k = 0; k < repeat; ++k) {
        Timer timer;
        vexa::ImageDesc got;
        if (!timed_run(args, timer, &got)) {
            vexa::set_console_capture(nullptr);
            std::fprintf(stderr, "the timed run failed\n");
            return 1;
        }
        if (!same_palette(got, expected)) {
            vexa::set_console_capture(nullptr);
            std::fprintf(stderr, "the timed phases built another palette than the real build\n");
            return 1;
        }
        runs.push_back(timer.laps);
    }
    vexa::set_console_capture(nullptr);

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
