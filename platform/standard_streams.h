// standard_streams.h: the console bound to standard input and output for
// as long as a StandardStreams lives, with the dial's real pause.
//
// A terminal in another charset than GBK is bridged (console/charset.h);
// pipes and files pass their bytes unchanged. Clearing blanks a terminal
// and writes nothing to a pipe or file. Binding cannot fail: what cannot be
// bridged passes unchanged, a read error ends the input, a write error is
// swallowed. Its end flushes, ends a bridged screen and unbinds.
#pragma once

#include <memory>

namespace platform {

// Neither copied nor moved: the console holds on to its parts.
class StandardStreams {
public:
    StandardStreams();
    ~StandardStreams();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace platform
