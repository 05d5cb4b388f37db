// SPDX-License-Identifier: MIT
// A signal that ends the process while the output is being written removes the output's
// temporary file, so that the previous output stays byte for byte, or no file is left.
#pragma once

#include <vexa/vexa.h>

namespace vexa {

// Installed once by the program entry: SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the temporary
// file being watched, then end the process as they would have (the usual status). A signal the
// process was started to ignore stays ignored. SIGXFSZ is ignored, so that a file size limit
// fails the write (EFBIG) and the run reports it instead of dying with a file half made, and so
// is SIGPIPE, so that a reader that went away fails the write (EPIPE) rather than the run.
void install_interrupt_cleanup();

// The watches that hand the temporary files' names to the handlers: one for each output being
// written at the same moment.
inline constexpr unsigned cleanup_watch_slots = 16;
vexa_file_watch interrupt_cleanup_watch(unsigned slot = 0);

} // namespace vexa
