// charset.h: converting the console's byte stream between the program's
// GBK and a terminal's character set, piece by piece as the bytes come.
//
// A Charset is what a platform knows of one character set: how the bytes
// at the start of a text make one character (a code point), and the bytes
// of a code point. The converter is the same on every platform; only the
// Charsets differ.
//
// A Converter takes bytes in pieces of any size and hands back what they
// turn into as soon as each character is complete: a lone "1" comes back at
// once, and only the bytes of a character split at the end of a piece are
// held for the next one. It never fails:
//   - bytes that are no character of the source charset (malformed) become
//     the conversion's malformed mark, one for each byte, and the rest goes
//     on. An unassigned GBK pair (a lead byte and a second byte above ASCII)
//     is malformed as a whole; a lead byte before an ASCII byte alone;
//   - a character the target charset has no form for becomes '?', as many
//     as the conversion says.
// finish() ends the stream: bytes still held become one malformed mark, and
// a target with shift states is brought back to its initial state.
//
// The two conversions the terminal needs keep the columns of a row, since
// a GBK character has as many bytes as it fills screen columns:
//   - screen_converter: GBK to the terminal's charset; malformed GBK shows
//     as U+FFFD, one for each byte (a '?' where the charset has no U+FFFD);
//     a character the terminal's charset lacks shows as one '?';
//   - keyboard_converter: the terminal's charset to GBK; each malformed
//     byte becomes '?', and a character without a GBK form one '?' for each
//     screen column it fills (console/columns.h): an emoji "??", a
//     combining accent nothing.
//
// ConvertingSource and ConvertingSink put a converter between the console
// and a plain source or sink.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/console.h"

namespace console {

// ---- types ----------------------------------------------------------------

class Charset {
public:
    struct Character {
        std::size_t length;            // bytes it takes; 0: only its start is there
        std::optional<char32_t> code;  // nullopt: those bytes are no character
    };

    virtual ~Charset() = default;
    // The character that non-empty `bytes` start with.
    virtual Character decode(std::string_view bytes) = 0;
    // Appends the code point's bytes; false, with nothing appended, when
    // the charset has no form for it.
    virtual bool encode(char32_t code, std::string& out) = 0;
    // Appends what brings the charset back to its initial shift state.
    virtual void finish(std::string& out) { (void)out; }
};

// What stands for what cannot be converted.
struct Substitution {
    char32_t malformed_mark;
    int (*no_form_marks)(char32_t code);  // how many '?' for a character the target lacks
};

class Converter {
public:
    Converter(std::unique_ptr<Charset> from, std::unique_ptr<Charset> to, Substitution substitution);

    std::string feed(std::string_view bytes);
    std::string finish();

private:
    void put(char32_t code, std::string& out);

    std::unique_ptr<Charset> from_;
    std::unique_ptr<Charset> to_;
    Substitution substitution_;
    std::string held_;  // source bytes of a character not yet complete
};

// ---- public functions -----------------------------------------------------

Converter screen_converter(std::unique_ptr<Charset> gbk, std::unique_ptr<Charset> terminal);
Converter keyboard_converter(std::unique_ptr<Charset> gbk, std::unique_ptr<Charset> terminal);

// ---- bridging the console -------------------------------------------------

// Reads from `inner` and yields its bytes converted. The end of `inner`'s
// input is the end here too, after whatever a split character left.
class ConvertingSource final : public Source {
public:
    ConvertingSource(Source& inner, Converter converter);
    std::size_t read(char* buf, std::size_t cap) override;

private:
    Source& inner_;
    Converter converter_;
    std::string ready_;
    std::size_t taken_ = 0;
    bool ended_ = false;
};

// Converts what is written and passes it on to `inner` at once; clearing is
// `inner`'s. finish() ends the stream (see Converter::finish); nothing may
// be written after.
class ConvertingSink final : public Sink {
public:
    ConvertingSink(Sink& inner, Converter converter);
    void write(std::string_view bytes) override;
    void clear_screen() override { inner_.clear_screen(); }
    void finish();

private:
    Sink& inner_;
    Converter converter_;
};

}  // namespace console
