// console.cpp: the console's input buffer, its byte rules and its output.
#include "console/console.h"

#include <array>
#include <charconv>
#include <cstring>
#include <utility>

#include "bytes.h"

namespace console {

// ---- constants ------------------------------------------------------------

namespace {

// Output is sent in one write per prompt; a screen that grows past this is
// sent early rather than held.
constexpr std::size_t output_limit = std::size_t{64} * 1024;
// Room for the menu screen once the streams are bound, so the buffer does
// not grow through every size on the way.
constexpr std::size_t output_room = 1024;
constexpr int end_of_input = -1;
constexpr std::size_t max_int_digits = 12;

// ---- types ----------------------------------------------------------------

class NullSource final : public Source {
public:
    std::size_t read(char*, std::size_t) override { return 0; }
};

class NullSink final : public Sink {
public:
    void write(std::string_view) override {}
};

NullSource null_source;
NullSink null_sink;

struct State {
    Source* in = &null_source;
    Sink* out = &null_sink;
    Pause pause;  // none until one is set

    // Bytes below len are the ones read; the rest is not looked at.
    std::array<char, bytes::read_chunk> buf;
    std::size_t pos = 0;  // next unread byte
    std::size_t len = 0;  // bytes held
    bool source_done = false;
    bool at_line_start = true;
    bool ended = false;

    std::string pending_output;
    char last_printed = '\n';  // nothing printed yet: no line to end
};

State& state()
{
    static State s;
    return s;
}

// ---- helpers --------------------------------------------------------------

// Makes sure at least `want` raw bytes are held, waiting on the source if
// needed; false when the input ends first.
bool fill(std::size_t want)
{
    State& s = state();
    while (s.len - s.pos < want) {
        if (s.source_done) {
            return false;
        }
        if (s.pos > 0) {
            std::memmove(s.buf.data(), s.buf.data() + s.pos, s.len - s.pos);
            s.len -= s.pos;
            s.pos = 0;
        }
        // Every prompt is out before the console waits for its answer.
        flush();
        const std::size_t n = s.in->read(s.buf.data() + s.len, s.buf.size() - s.len);
        if (n == 0) {
            s.source_done = true;
        }
        s.len += n;
    }
    return true;
}

// The next byte as the reads see it: a carriage return right before a line
// feed is folded into the line feed.
int peek()
{
    State& s = state();
    if (!fill(1)) {
        return end_of_input;
    }
    const char c = s.buf[s.pos];
    if (c == '\r' && fill(2) && s.buf[s.pos + 1] == '\n') {
        return '\n';
    }
    return static_cast<unsigned char>(c);
}

// Consumes the byte that peek() returned.
void take()
{
    State& s = state();
    if (s.buf[s.pos] == '\r' && s.len - s.pos >= 2 && s.buf[s.pos + 1] == '\n') {
        ++s.pos;
    }
    s.at_line_start = s.buf[s.pos] == '\n';
    ++s.pos;
}

// The raw byte `offset` places past the next one, or end_of_input.
int peek_raw(std::size_t offset)
{
    State& s = state();
    if (!fill(offset + 1)) {
        return end_of_input;
    }
    return static_cast<unsigned char>(s.buf[s.pos + offset]);
}

bool is_space(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

Read end_reached()
{
    state().ended = true;
    return Read::end;
}

// Bytes up to and including the next line feed, at most max; a longer
// line's rest stays pending. False at the end of input.
bool take_line(std::string& line, std::size_t max)
{
    line.clear();
    int c = peek();
    if (c == end_of_input) {
        end_reached();
        return false;
    }
    while (line.size() < max && c != end_of_input) {
        take();
        line += static_cast<char>(c);
        if (c == '\n') {
            break;
        }
        c = peek();
    }
    return true;
}

}  // namespace

// ---- binding --------------------------------------------------------------

void bind(Source& in, Sink& out)
{
    unbind();
    State& s = state();
    s.in = &in;
    s.out = &out;
    s.pending_output.reserve(output_room);
}

void unbind()
{
    flush();
    State& s = state();
    s.in = &null_source;
    s.out = &null_sink;
    s.pos = 0;
    s.len = 0;
    s.source_done = false;
    s.at_line_start = true;
    s.ended = false;
    s.last_printed = '\n';
}

void set_pause(Pause pause)
{
    state().pause = std::move(pause);
}

int run_bound(Source& in, Sink& out, Pause pause, int (*body)())
{
    bind(in, out);
    set_pause(std::move(pause));
    const int result = body();
    unbind();
    set_pause({});
    return result;
}

// ---- input ----------------------------------------------------------------

Read read_int(int& value)
{
    int c = peek();
    while (is_space(c)) {
        take();
        c = peek();
    }
    if (c == end_of_input) {
        return end_reached();
    }
    const bool sign = c == '+' || c == '-';
    if (!bytes::is_digit(sign ? peek_raw(1) : c)) {
        return Read::not_number;  // left pending, sign included
    }
    std::string digits;
    if (sign) {
        digits += static_cast<char>(c);
        take();
    }
    // Leading zeros add nothing to the value, however many there are; the
    // value bounds a number, not its length.
    while (peek() == '0') {
        take();
    }
    while (bytes::is_digit(c = peek())) {
        // Past this many digits the number is outside int anyway; the rest
        // is still consumed as part of it.
        if (digits.size() <= max_int_digits) {
            digits += static_cast<char>(c);
        }
        take();
    }
    if (digits.size() == (sign ? 1U : 0U)) {
        digits += '0';  // all the digits were zeros
    }
    const char* first = digits.data() + (digits[0] == '+' ? 1 : 0);
    int parsed = 0;
    const auto [ptr, err] = std::from_chars(first, digits.data() + digits.size(), parsed);
    if (err != std::errc() || ptr != digits.data() + digits.size()) {
        return Read::not_number;  // outside int
    }
    value = parsed;
    return Read::ok;
}

Read read_two_ints(int& first, int& second)
{
    const Read r = read_int(first);
    if (r != Read::ok) {
        return r;
    }
    return read_int(second);
}

bool read_char(char& c)
{
    const int b = peek();
    if (b == end_of_input) {
        end_reached();
        return false;
    }
    take();
    c = static_cast<char>(b);
    return true;
}

std::optional<std::string> read_line(std::size_t max)
{
    std::string line;
    if (!take_line(line, max)) {
        return std::nullopt;
    }
    return line;
}

std::optional<WholeLine> read_whole_line_with_rest(std::size_t max)
{
    WholeLine line;
    if (!take_line(line.kept, max)) {
        return std::nullopt;
    }
    if (!line.kept.empty() && line.kept.back() == '\n') {
        line.kept.pop_back();
        return line;
    }
    for (int c = peek(); c != end_of_input; c = peek()) {
        take();
        if (c == '\n') {
            break;
        }
        line.rest_blank = line.rest_blank && c == ' ';
    }
    return line;
}

std::optional<std::string> read_whole_line(std::size_t max)
{
    std::optional<WholeLine> line = read_whole_line_with_rest(max);
    if (!line) {
        return std::nullopt;
    }
    return std::move(line->kept);
}

void discard_rest(std::size_t max)
{
    if (state().at_line_start) {
        return;
    }
    // The bound is looked at before the next byte, so a rest cut at it
    // never waits for more input.
    for (std::size_t dropped = 0; dropped < max; ++dropped) {
        const int c = peek();
        if (c == end_of_input) {
            return;
        }
        take();
        if (c == '\n') {
            return;
        }
    }
}

bool ended()
{
    return state().ended;
}

// ---- output ---------------------------------------------------------------

void print(std::string_view text)
{
    State& s = state();
    if (!text.empty()) {
        s.last_printed = text.back();
    }
    s.pending_output += text;
    if (s.pending_output.size() >= output_limit) {
        flush();
    }
}

void print_line(std::string_view text)
{
    print(text);
    print("\n");
}

void print_int(int value)
{
    std::array<char, 16> digits{};
    const auto [end, err] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    (void)err;
    print(std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())));
}

void flush()
{
    State& s = state();
    if (!s.pending_output.empty()) {
        s.out->write(s.pending_output);
        s.pending_output.clear();
    }
}

void end_last_line()
{
    if (state().last_printed != '\n' && state().out->screen()) {
        print("\n");
    }
    flush();
}

void clear_screen()
{
    flush();
    state().out->clear_screen();
}

void pause()
{
    flush();
    if (state().pause) {
        state().pause();
    }
}

}  // namespace console
