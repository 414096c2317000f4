// standard_streams.h: the console bound to the process's standard input and
// output for as long as a StandardStreams lives.
//
// A stream that is a terminal speaking another charset than the program's
// GBK is bridged (console/charset.h): what is typed arrives as GBK, and what
// the program prints is shown in the terminal's charset. Every other stream,
// pipes and files above all, passes its bytes unchanged; the data file never
// goes through the console and is never converted. Clearing blanks a
// terminal screen and writes nothing to a pipe or file.
//
// Its end flushes the output, ends a bridged screen (a character left split
// shows as its malformed mark) and unbinds the console. Neither copied nor
// moved: the console holds on to its parts. Binding cannot fail: a stream
// that cannot be bridged passes its bytes unchanged, and read or write
// errors end the input or are swallowed.
#pragma once

#include <memory>

namespace platform {

class StandardStreams {
public:
    StandardStreams();
    StandardStreams(const StandardStreams&) = delete;
    StandardStreams& operator=(const StandardStreams&) = delete;
    ~StandardStreams();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace platform
