// SPDX-License-Identifier: MIT
#include "cli/driver.hpp"

#include "bmp/bmp_input.hpp"
#include "bmp/bmp_output.hpp"
#include "cli/command_line.hpp"
#include "cli/console.hpp"
#include "cli/messages.hpp"
#include "cli/progress.hpp"
#include "model/run_context.hpp"
#include "platform/streams.hpp"

#include <cerrno>
#include <cstdlib>
#include <new>

namespace vexa {

namespace {

// The output file, opened by its first write: the reduction writes only once its palette is
// built and everything it needs is allocated, so no earlier failure creates or truncates it.
class OutputFile : public ByteSink {
  public:
    explicit OutputFile(const char* name) : name_(name) {}

    Status write(const std::uint8_t* data, std::size_t size) override {
        if (!out_.is_open()) {
            if (!out_.open(name_)) {
                return system_failure(name_, errno);
            }
        }
        if (!out_.write(data, size)) {
            return system_failure(name_, out_.error());
        }
        return {};
    }

    Status close() {
        if (!out_.close()) {
            return system_failure(name_, out_.error());
        }
        return {};
    }

  private:
    const char* name_;
    OutStream out_;
};

// VEXA_THREADS: unset, empty, 0 or not a number lets the library choose by the processors that
// are free; 1 keeps the run on one thread; N allows at most N.
unsigned threads_from_environment() {
    const char* text = std::getenv("VEXA_THREADS");
    if (text == nullptr || *text < '0' || *text > '9') {
        return 0;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long n = std::strtoul(text, &end, 10);
    if (*end != '\0' || errno != 0) {
        return 0;
    }
    return n > 4096 ? 4096 : static_cast<unsigned>(n);
}

Status run(const CommandLine& line) {
    if (same_file(line.infile, line.outfile)) {
        return failure(Code::same_file);
    }
    InStream in;
    if (!in.open(line.infile)) {
        return system_failure(line.infile, errno);
    }
    BmpSource source;
    Status status = source.open(in);
    if (!status) {
        return status;
    }
    ConsoleProgress progress;
    OutputFile output(line.outfile);
    BmpSink sink(output);
    status = reduce(source, line.options, sink, line.messages ? &progress : nullptr);
    if (!status) {
        return status;
    }
    return output.close();
}

} // namespace

int run_vexa(int argc, const char* const* argv) {
    CommandLine line;
    if (parse_options(argc, argv, line) != 0) {
        print_usage();
        return 1;
    }
    line.options.threads = threads_from_environment();
    Status status;
    try {
        status = run(line);
    } catch (const std::bad_alloc&) {
        // An allocation without a report of its own, such as a stream buffer.
        status = out_of_memory();
    }
    report_failure(status);
    out_flush();
    return status ? 0 : 1;
}

} // namespace vexa
