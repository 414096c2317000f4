// standard_streams.h: the program's standard input and output, once per
// platform: reading, writing, telling a terminal, clearing and pausing.
//
// with_standard_streams runs `body` with the console bound to standard
// input and output and the dial's real pause, and returns its result. A
// terminal in another charset than GBK is bridged (console/charset.h);
// pipes and files pass their bytes unchanged. Clearing blanks a terminal
// and writes nothing to a pipe or file. It cannot fail: what cannot be
// bridged passes unchanged, a read error ends the input, and a write that
// cannot be done (a reader gone away, a full disk, the file size limit) is
// swallowed, never the end of the process. At the end it flushes, ends a
// bridged screen and unbinds.
//
// pause_for returns once `length` has passed, a signal notwithstanding, as
// exactly as the platform's timers allow. It cannot fail.
#pragma once

#include <chrono>

namespace platform {

int with_standard_streams(int (*body)());
void pause_for(std::chrono::milliseconds length);

}  // namespace platform
