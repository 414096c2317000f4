// write_errors.h: a write that cannot be done is a failed call, never the
// end of the process.
//
// report_write_errors() makes it so for the whole run: a write to a pipe
// whose reader went away, or one past the file size limit, then fails and
// is reported by its result, and the program goes on to end with status 0.
// Called once at start; it cannot fail.
#pragma once

namespace platform {

void report_write_errors();

}  // namespace platform
