// write_errors.h: a write that cannot be done is a failed call, never the
// end of the process (a pipe whose reader went away, the file size limit).
// Called once at start; it cannot fail.
#pragma once

namespace platform {

void report_write_errors();

}  // namespace platform
