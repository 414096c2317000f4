// console.h: the console the whole program talks through.
//
// Every read goes through one buffer of the console's own, so the byte
// rules are the same on a pipe, a file or a terminal: a carriage return
// right before a line feed belongs to the line end and no read sees it,
// and text before the end of input counts as a line. Output is buffered;
// it goes out on flush(), before the console waits on its Source, and on
// unbind().
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace console {

// ---- binding --------------------------------------------------------------

// Where input bytes come from: read() blocks for at least one byte and
// returns how many it stored, 0 at the end of input.
class Source {
public:
    virtual ~Source() = default;
    virtual std::size_t read(char* buf, std::size_t cap) = 0;
};

// Where output bytes go; a write error is the sink's to swallow.
// screen() tells a screen from a pipe or a file, and clear_screen() blanks
// the screen before what is written next; a sink that is no screen does
// nothing there.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(std::string_view bytes) = 0;
    virtual bool screen() const { return false; }
    virtual void clear_screen() {}
};

// The pause the dial makes after each digit: dial_pause long where the
// platform installs it, none until one is set.
using Pause = std::function<void()>;
inline constexpr std::chrono::milliseconds dial_pause{500};

// Binds the console to a source and a sink, with no input pending and
// ended() false.
void bind(Source& in, Sink& out);
// Flushes and forgets the current source and sink.
void unbind();
// An empty pause makes none.
void set_pause(Pause pause);
// Runs `body` with the console bound to `in` and `out` and `pause` as the
// dial's pause, then unbinds and takes the pause back; body's result.
int run_bound(Source& in, Sink& out, Pause pause, int (*body)());

// ---- input ----------------------------------------------------------------

// A read that finds the end of input reports end (or nullopt, or false)
// and sets ended().
enum class Read { ok, not_number, end };

// Skips white space, line feeds included, then reads an optionally signed
// decimal int; the rest of the line stays pending. not_number, with the
// input left pending, when there is no number or it is outside int.
Read read_int(int& value);
// Two such integers with white space between.
Read read_two_ints(int& first, int& second);
// The next byte, whatever it is.
bool read_char(char& c);
// Up to and including the next line feed, at most max bytes; the rest of a
// longer line stays pending.
std::optional<std::string> read_line(std::size_t max);
// A whole line without its line feed, cut to max bytes; the rest of the
// line is dropped, so it is never the next answer.
std::optional<std::string> read_whole_line(std::size_t max);
struct WholeLine {
    std::string kept;
    bool rest_blank = true;  // nothing but spaces was dropped
};
std::optional<WholeLine> read_whole_line_with_rest(std::size_t max);
// Drops the rest of the current line, its line feed included, but at most
// max bytes: past them a longer rest stays pending. Nothing at a line
// start, so it never waits; the end of input is left for the next read to
// report.
void discard_rest(std::size_t max = std::numeric_limits<std::size_t>::max());
// True once a read has found the end of input.
bool ended();

// ---- output ---------------------------------------------------------------

void print(std::string_view text);
void print_line(std::string_view text);
void print_int(int value);
void flush();
// The program's last output: on a screen, a line feed when the last byte
// printed is none, so that what the screen shows next starts a line of its
// own; a pipe or a file gets nothing more. Then flushes.
void end_last_line();
// Flushes, then has the sink blank its screen (nothing on a pipe or file).
void clear_screen();
// Flushes, then makes the dial's pause.
void pause();

}  // namespace console
