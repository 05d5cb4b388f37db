// SPDX-License-Identifier: MIT
#include "cli/batch.hpp"

#include "cli/console.hpp"
#include "cli/convert_file.hpp"
#include "cli/file_identity.hpp"
#include "cli/interrupts.hpp"
#include "cli/messages.hpp"
#include "cli/progress.hpp"

#include <vexa/vexa.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vexa {

namespace {

// Pictures in work at once: each holds a single run's memory (about 3 MB here), so that 16 stay
// under 64 MB; with fewer, one process lost to separate processes on an idle machine.
constexpr unsigned most_pictures_at_once = 16;
static_assert(most_pictures_at_once <= cleanup_watch_slots);

bool is_separator(char c) {
#if defined(_WIN32)
    return c == '/' || c == '\\' || c == ':';
#else
    return c == '/';
#endif
}

bool ends_with_png(std::string_view name) {
    if (name.size() < 4) {
        return false;
    }
    const std::string_view end = name.substr(name.size() - 4);
    const char lower[] = ".png";
    for (std::size_t i = 0; i < 4; ++i) {
        const char c =
            end[i] >= 'A' && end[i] <= 'Z' ? static_cast<char>(end[i] - 'A' + 'a') : end[i];
        if (c != lower[i]) {
            return false;
        }
    }
    return true;
}

// Refused before anything is written: an input named twice, an output that is an input, two
// inputs giving one output. Prints why and returns false.
bool batch_is_sound(const Console& console, const std::vector<const char*>& inputs,
                    const std::vector<std::string>& outputs) {
    std::map<std::string, std::size_t> input_keys;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (!input_keys.emplace(file_key(inputs[i]), i).second) {
            console.err_printf(console.err_texts().batch_named_twice, inputs[i]);
            return false;
        }
    }
    std::map<std::string, std::size_t> output_keys;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const std::string key = file_key(outputs[i].c_str());
        if (input_keys.count(key) != 0) {
            console.err_printf(console.err_texts().batch_over_input, inputs[i], outputs[i].c_str());
            return false;
        }
        const auto [place, added] = output_keys.emplace(key, i);
        if (!added) {
            console.err_printf(console.err_texts().batch_same_output, inputs[place->second],
                               inputs[i], outputs[i].c_str());
            return false;
        }
    }
    return true;
}

struct CensusFree {
    void operator()(vexa_census* census) const { vexa_census_free(census); }
};

struct BatchState {
    BatchState(const Console& c, const CommandLine& l, const std::vector<std::string>& o,
               unsigned missing)
        : console(c), line(l), outputs(o), missing_channels(missing),
          failed_inputs(l.inputs.size(), 0) {}
    const Console& console;
    const CommandLine& line;
    const std::vector<std::string>& outputs;
    std::vector<std::size_t> order;    // the largest inputs first
    std::vector<std::uintmax_t> sizes; // of the files, by input
    unsigned workers = 1;
    unsigned usable = 1; // processors for the whole batch
    // VEXA_THREADS given: the pictures in work hold no more than `usable` threads together.
    bool bounded = false;
    // The threads that the pictures in work hold, and the bytes of the pictures yet to start.
    std::mutex budget;
    std::condition_variable budget_freed;
    unsigned threads_held = 0;
    std::uintmax_t bytes_left = 0;
    std::vector<Options> worker_options; // each worker's, made before the workers start
    unsigned missing_channels;
    // The shared census: one part per worker while counting.
    std::vector<std::unique_ptr<vexa_census, CensusFree>> census_parts;
    std::atomic<std::size_t> next{0};
    std::mutex printing; // the console, and the counts
    unsigned done = 0;
    unsigned failed = 0;
    std::vector<char> failed_inputs; // a picture that could not be counted is not converted
};

void report(BatchState& state, std::size_t k, const Status& status, bool counting) {
    const std::lock_guard<std::mutex> lock(state.printing);
    const char* input = state.line.inputs[k];
    if (status) {
        if (!counting) {
            ++state.done;
            if (state.line.messages) {
                state.console.out_printf(state.console.out_texts().batch_done, input,
                                         state.outputs[k].c_str());
                state.console.out_flush();
            }
        }
        return;
    }
    ++state.failed;
    state.failed_inputs[k] = 1;
    state.console.err_printf(state.console.err_texts().batch_failed, input);
    report_failure(state.console, status);
}

// The threads for the picture at position `taken` of the order, held until given back. Under
// VEXA_THREADS the pictures in work hold no more than that together, and this waits while they
// hold it all. Otherwise each picture takes at least one, as a process of its own would: on a
// busy machine the batch then keeps its share of the processors (waiting lost a few per cent).
unsigned take_threads(BatchState& state, std::size_t taken) {
    const std::uintmax_t size = state.sizes[state.order[taken]];
    std::unique_lock<std::mutex> lock(state.budget);
    state.budget_freed.wait(
        lock, [&state] { return !state.bounded || state.threads_held < state.usable; });
    // The processors shared out between the pictures still to start, at most one for each
    // worker: the last ones may take the processors that the workers done leave.
    const std::size_t left = state.line.inputs.size() - taken;
    const std::size_t sharing = std::min<std::size_t>(state.workers, left);
    auto wanted = static_cast<unsigned>((state.usable + sharing - 1) / sharing);
    // While more pictures wait than workers run, one with more than a processor's share of
    // the bytes left would end long after the others on one thread: it takes enough threads
    // to end with them, its helpers doing about three fifths of a thread's work each.
    if (left > state.workers && size > 0 && state.bytes_left / state.usable < size) {
        const std::uintmax_t part = 5 * std::uintmax_t{state.usable} * size;
        const std::uintmax_t whole = 3 * state.bytes_left;
        wanted = static_cast<unsigned>(std::min<std::uintmax_t>(
            state.usable, std::max<std::uintmax_t>(wanted, (part + whole - 1) / whole)));
    }
    state.bytes_left -= std::min(size, state.bytes_left);
    // The core uses only those of them that other work leaves free.
    const unsigned granted =
        std::max(1u, std::min(wanted, state.usable - std::min(state.usable, state.threads_held)));
    state.threads_held += granted;
    return granted;
}

void give_back_threads(BatchState& state, unsigned granted) {
    {
        const std::lock_guard<std::mutex> lock(state.budget);
        state.threads_held -= granted;
    }
    state.budget_freed.notify_all();
}

// Takes the pictures one after another until none is left, counting them into the worker's
// part of the census or converting them; slot is this worker's watch.
void work_through(BatchState& state, unsigned slot, bool counting) {
    const std::size_t count = state.line.inputs.size();
    Options& options = state.worker_options[slot];
    for (;;) {
        const std::size_t taken = state.next.fetch_add(1, std::memory_order_relaxed);
        if (taken >= count) {
            return;
        }
        const std::size_t k = state.order[taken];
        if (state.failed_inputs[k] != 0) {
            continue;
        }
        // The core takes only those of a picture's threads that other work leaves free, and does
        // not count the batch's other threads as such work.
        const unsigned granted = take_threads(state, taken);
        options.threads = granted;
        options.threads_beside = state.usable - granted;
        Status status;
        try {
            status =
                convert_file(state.console, options, state.line.inputs[k], state.outputs[k].c_str(),
                             false, state.missing_channels, interrupt_cleanup_watch(slot),
                             counting ? state.census_parts[slot].get() : nullptr);
        } catch (const std::bad_alloc&) {
            status = memory_failure();
        }
        give_back_threads(state, granted);
        report(state, k, status, counting);
    }
}

// Closed until every worker is made: a thread that began at once would touch its new memory
// while the next one is made, and the system makes a thread only between such touches.
class StartGate {
  public:
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }
    void open() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// One pass over the inputs with the given number of workers, this thread among them.
void run_pass(BatchState& state, unsigned workers, bool counting) {
    state.next.store(0, std::memory_order_relaxed);
    state.bytes_left = 0;
    for (std::size_t k = 0; k < state.sizes.size(); ++k) {
        if (state.failed_inputs[k] == 0) {
            state.bytes_left += state.sizes[k];
        }
    }
    std::vector<std::thread> threads;
    StartGate gate;
    try {
        threads.reserve(workers - 1);
        for (unsigned k = 1; k < workers; ++k) {
            threads.emplace_back([&state, &gate, counting, k] {
                gate.wait();
                work_through(state, k, counting);
            });
        }
    } catch (const std::system_error&) {
        // A thread the system refuses leaves its share to the others.
    } catch (const std::bad_alloc&) {
    }
    gate.open();
    work_through(state, 0, counting);
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// The inputs' positions, the largest files first, so that no large picture starts last and
// leaves the others idle while it ends; equal sizes keep the order given.
std::vector<std::size_t> largest_first(const std::vector<std::uintmax_t>& sizes) {
    std::vector<std::pair<std::uintmax_t, std::size_t>> sized;
    sized.reserve(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        sized.emplace_back(sizes[i], i);
    }
    std::stable_sort(sized.begin(), sized.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::size_t> order;
    order.reserve(sized.size());
    for (const auto& entry : sized) {
        order.push_back(entry.second);
    }
    return order;
}

// Counts every input into one census, a part per worker, and builds the palette of all their
// pixels together: exact sums, merged in any order, so the palette is the same for any split.
Expected<std::vector<vexa_palette_entry>> shared_census_palette(BatchState& state) {
    state.census_parts.resize(state.workers);
    for (auto& part : state.census_parts) {
        part.reset(vexa_census_new());
        if (!part) {
            state.census_parts.clear();
            return memory_failure();
        }
    }
    run_pass(state, state.workers, true);
    vexa_error* error = nullptr;
    vexa_status status = VEXA_OK;
    for (std::size_t k = 1; k < state.census_parts.size() && status == VEXA_OK; ++k) {
        status =
            vexa_census_merge(state.census_parts[0].get(), state.census_parts[k].get(), &error);
    }
    Expected<OptionsHandle> options = public_options(state.line.options);
    std::vector<vexa_palette_entry> entries(64);
    std::size_t count = 0;
    if (status == VEXA_OK && options) {
        status = vexa_census_palette(state.census_parts[0].get(), options->get(), entries.data(),
                                     entries.size(), &count, &error);
    }
    state.census_parts.clear();
    const Status failed = status == VEXA_OK ? Status{} : status_of(status, error);
    vexa_error_free(error);
    if (!failed) {
        return failed;
    }
    if (!options) {
        return options.status();
    }
    entries.resize(count);
    return entries;
}

} // namespace

Status check_savepal(const CommandLine& line) {
    if (line.savepal == nullptr) {
        return {};
    }
    if (Status known = check_palette_file_name(line.savepal); !known) {
        return known;
    }
    if (line.outdir == nullptr) {
        if (same_file(line.infile, line.savepal) || same_file(line.savepal, line.outfile)) {
            return same_file_failure();
        }
    } else {
        for (const char* input : line.inputs) {
            const std::string output = batch_output_name(line.outdir, input, line.ext);
            if (same_file(input, line.savepal) || same_file(line.savepal, output.c_str())) {
                return same_file_failure();
            }
        }
    }
    for (const PalPiece& piece : pal_pieces(line.pal_text)) {
        if (piece.file && same_file(piece.text.c_str(), line.savepal)) {
            return same_file_failure();
        }
    }
    return {};
}

std::string batch_output_name(const char* outdir, const char* input, CommandLine::Ext ext) {
    std::string_view base(input);
    for (std::size_t i = base.size(); i > 0; --i) {
        if (is_separator(base[i - 1])) {
            base = base.substr(i);
            break;
        }
    }
    const bool png =
        ext == CommandLine::Ext::png || (ext == CommandLine::Ext::by_input && ends_with_png(base));
    const std::size_t dot = base.rfind('.');
    const std::string_view stem =
        dot == std::string_view::npos || dot == 0 ? base : base.substr(0, dot);
    std::string name(outdir);
    if (!name.empty() && !is_separator(name.back())) {
        name += '/';
    }
    name += stem;
    name += png ? ".png" : ".bmp";
    return name;
}

int run_batch(const Console& console, const CommandLine& line, unsigned missing_channels) {
#if !defined(VEXA_HAVE_PNG)
    if (line.ext == CommandLine::Ext::png) {
        CommandLineFault fault;
        fault.kind = CommandLineFault::Kind::out_of_range;
        fault.argument = line.ext_argument;
        fault.value = "png";
        print_refusal(console, fault);
        return 1;
    }
#endif
    // Before any input is read: otherwise every picture would fail on its own with the
    // system's message.
    const FileKind folder = file_kind(line.outdir);
    if (folder.kind != FileKind::Kind::folder) {
        console.err_printf(folder.kind == FileKind::Kind::missing
                               ? console.err_texts().batch_no_folder
                               : console.err_texts().batch_not_folder,
                           line.outdir);
        return 1;
    }
    std::vector<std::string> outputs;
    outputs.reserve(line.inputs.size());
    for (const char* input : line.inputs) {
        outputs.push_back(batch_output_name(line.outdir, input, line.ext));
    }
    if (!batch_is_sound(console, line.inputs, outputs)) {
        return 1;
    }
    if (Status savepal = check_savepal(line); !savepal) {
        report_failure(console, savepal);
        return 1;
    }
    // Pictures go side by side on the processors this process may use (each a thread of its
    // own, even on a busy machine, as separate processes would be); the processors are shared
    // out between them for the threads within a picture. VEXA_THREADS bounds all of them
    // together, and 1 keeps the whole batch on this thread.
    const unsigned limit = line.options.threads;
#if defined(__GLIBC__)
    // Each picture frees its buffers as it ends. After the first free of a block it had mapped,
    // the C library keeps blocks of that size in the heap of the thread that freed them, and
    // the batch would hold, in every worker's heap, the pages of the largest pictures' 4 MB
    // nearest-colour cells (filled only where a picture's colours fall): up to 65 MB instead
    // of 40 here. A fixed threshold maps such blocks afresh; the smaller ones (the 1 MB census
    // tables) stay in the heaps for the worker's next picture.
    mallopt(M_MMAP_THRESHOLD, 2 * 1024 * 1024);
#endif
    BatchState state(console, line, outputs, missing_channels);
    state.usable = limit == 1 ? 1 : vexa_usable_threads(limit);
    state.bounded = limit != 0;
    const unsigned pictures = static_cast<unsigned>(
        std::min<std::size_t>({line.inputs.size(), state.usable, most_pictures_at_once}));
    state.workers = std::max(1u, pictures);
    state.worker_options.assign(state.workers, line.options);
    // Sizes only where several workers share the inputs: one keeps the order given. A file that
    // cannot be looked at counts as empty and comes last.
    state.sizes.assign(line.inputs.size(), 0);
    if (state.workers > 1) {
        for (std::size_t k = 0; k < line.inputs.size(); ++k) {
            state.sizes[k] = file_kind(line.inputs[k]).size;
        }
    }
    state.order = largest_first(state.sizes);
    Expected<std::vector<vexa_palette_entry>> shared_palette = std::vector<vexa_palette_entry>();
    if (line.share) {
        // Exact sums, merged in any order: the palette is that of all the pixels together,
        // built once and pinned slot by slot for every picture.
        shared_palette = shared_census_palette(state);
        if (shared_palette) {
            std::vector<PalEntry> pinned(shared_palette->size());
            for (std::size_t i = 0; i < pinned.size(); ++i) {
                const vexa_palette_entry& entry = (*shared_palette)[i];
                pinned[i].color = Color{entry.r, entry.g, entry.b};
                pinned[i].reserved = entry.reserved != 0;
            }
            for (Options& options : state.worker_options) {
                options.pal = pinned;
            }
        }
    }
    if (shared_palette) {
        run_pass(state, state.workers, false);
    } else {
        // No palette, no picture: each one is reported as its own run would fail.
        for (std::size_t k = 0; k < line.inputs.size(); ++k) {
            if (state.failed_inputs[k] == 0) {
                report(state, k, shared_palette.status(), false);
            }
        }
    }
    if (line.savepal != nullptr && shared_palette && state.done != 0) {
        vexa_error* error = nullptr;
        const vexa_status saved = vexa_palette_file_write(line.savepal, shared_palette->data(),
                                                          shared_palette->size(), &error);
        if (saved != VEXA_OK) {
            report_failure(console, status_of(saved, error));
            ++state.failed;
        }
        vexa_error_free(error);
    }
    if (line.messages) {
        console.out_printf(console.out_texts().batch_count, static_cast<int>(state.done),
                           static_cast<int>(line.inputs.size()));
    }
    console.out_flush();
    return state.failed == 0 ? 0 : 1;
}

} // namespace vexa
