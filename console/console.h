// console.h: the console the whole program talks through.
//
// Input: every read goes through one buffer of the console's own, filled from
// a Source, so the byte rules below are exact whether standard input is a
// pipe, a file or a terminal.
//   - read_int       skips white space (line feeds included), then takes an
//                    optionally signed decimal integer. The rest of the line
//                    stays pending. Input that is not a number, or a number
//                    outside int, is left pending and reported as not_number.
//   - read_two_ints  two such integers with white space between ("%d %d").
//   - read_char      the next byte, whatever it is.
//   - read_line      bytes up to and including the next line feed, at most
//                    max; the rest of a longer line stays pending for the
//                    next read.
//   - read_whole_line  a whole line without its line feed; only max bytes
//                    are kept and the rest of a longer line is dropped, so
//                    nothing of it is taken for the next answer.
//   - read_whole_line_with_rest  the same, and whether the dropped rest
//                    held anything but spaces.
//   - discard_rest   drops what is pending of the current line, up to and
//                    including its line feed; does nothing at a line start,
//                    so it never waits for a new line.
// A carriage return right before a line feed belongs to the line end: reads
// never see it. Text before the end of input without a line feed counts as
// a line. A read that finds nothing at all (end of input) reports end and
// sets ended(); the menu loop then ends the program.
//
// Output: buffered; flushed before the console waits on its Source, on
// flush(), and when unbound. Nothing is written per character unless the
// caller flushes.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace console {

// ---- binding --------------------------------------------------------------

// Where input bytes come from. read() blocks until at least one byte is
// available and returns how many it stored, or 0 at the end of input.
class Source {
public:
    virtual ~Source() = default;
    virtual std::size_t read(char* buf, std::size_t cap) = 0;
};

// Where output bytes go. Write errors are the sink's to swallow: the
// program has nobody to report them to. clear_screen() blanks the screen
// before whatever is written next (everything before it has been written
// already); a sink that is no screen does nothing.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(std::string_view bytes) = 0;
    virtual void clear_screen() {}
};

// The pause the dial makes after each digit: dial_pause long where the
// platform installs it, none until one is set.
using Pause = std::function<void()>;
inline constexpr std::chrono::milliseconds dial_pause{500};

// Binds the console to a source and a sink. Resets all pending input and
// the ended() state.
void bind(Source& in, Sink& out);
// Flushes and forgets the current source and sink.
void unbind();
// An empty pause makes none.
void set_pause(Pause pause);

// ---- input ----------------------------------------------------------------

enum class Read { ok, not_number, end };

Read read_int(int& value);
Read read_two_ints(int& first, int& second);
bool read_char(char& c);
// nullopt at the end of input (for both).
std::optional<std::string> read_line(std::size_t max);
std::optional<std::string> read_whole_line(std::size_t max);
struct WholeLine {
    std::string kept;
    bool rest_blank = true;  // nothing but spaces was dropped
};
std::optional<WholeLine> read_whole_line_with_rest(std::size_t max);
void discard_rest();
// True once a read has found the end of input.
bool ended();

// ---- output ---------------------------------------------------------------

void print(std::string_view text);
void print_line(std::string_view text);
void print_int(int value);
void flush();
// Flushes, then has the sink blank its screen (nothing on a pipe or file).
void clear_screen();
// Flushes, then makes the dial's pause.
void pause();

}  // namespace console
