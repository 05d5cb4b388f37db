// SPDX-License-Identifier: MIT
// The tool's command line, run through the public API in memory: the whole picture is read,
// reduced and written with read_bmp_file, reduce and write_bmp_file. The comparison with the
// tool shows that the library gives exactly what the tool writes.
#include "cli/command_line.hpp"
#include "cli/console.hpp"
#include "cli/driver.hpp"
#include "cli/file_identity.hpp"
#include "cli/progress.hpp"
#include "cli/public_options.hpp"
#include "support/console_observer.hpp"

#include "types/vexa_types.hpp"

int main(int argc, char** argv) {
    const vexa::Console console;
    vexa::CommandLine line;
    if (vexa::parse_options(argc, argv, line) != 0) {
        vexa::print_usage(console);
        return 1;
    }
    if (vexa::same_file(line.infile, line.outfile)) {
        vexa::Status same;
        same.code = vexa::Code::same_file;
        vexa::report_failure(console, same);
        return 1;
    }
    vexa::Expected<vexa::Image> image = vexa::read_bmp_file(line.infile);
    if (!image) {
        vexa::report_failure(console, image.status());
        return 1;
    }
    vexa::test::ConsoleObserver progress(console);
    vexa::Expected<vexa::Reduced> reduced =
        vexa::reduce(image->picture(), line.options, line.messages ? &progress : nullptr);
    if (!reduced) {
        vexa::report_failure(console, reduced.status());
        return 1;
    }
    const vexa::Status written = vexa::write_bmp_file(*reduced, line.outfile);
    vexa::report_failure(console, written);
    console.out_flush();
    return written ? 0 : 1;
}
