// charset.h: the console's bytes converted between the program's GBK and a
// terminal's charset, piece by piece as they come, in runs of characters.
//
// A Charset converts runs of characters: the built-in GBK and UTF-8
// (builtin_charsets.h), or a platform's charsets one character at a time
// (CharacterCharset). The Converter is the same on every platform and
// never fails: bytes that are no character of the source become the
// malformed mark, one for each byte (an unassigned GBK pair is one unit,
// see bytes::gbk_malformed_length), and a character the target lacks
// becomes the substitution's '?'s.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "console/console.h"

namespace console {

// ---- types ----------------------------------------------------------------

// What stands for what cannot be converted.
struct Substitution {
    char32_t malformed_mark;
    int (*no_form_marks)(char32_t code);  // how many '?' for a character the target lacks
};

class Charset {
public:
    // A conversion of runs straight from one charset into another, with no
    // code points between: appends to `out` what the characters at the
    // start of `bytes` become, stops before a character only the start of
    // which is there, and returns the number of bytes taken.
    using Straight = std::size_t (*)(std::string_view bytes, const Substitution& substitution, std::string& out);

    struct Run {
        std::size_t taken;  // bytes
        std::size_t codes;  // code points written
    };

    virtual ~Charset() = default;

    // Decodes the characters that `bytes` start with, writing each one's
    // code point to `codes` (room for as many as there are bytes) and, for
    // bytes that are no character, `malformed` once for each byte; stops
    // before a character only the start of which is there.
    virtual Run decode_run(std::string_view bytes, char32_t malformed, std::span<char32_t> codes) = 0;
    // Appends the bytes of `codes` up to the first one the charset has no
    // form for; the number of codes taken.
    virtual std::size_t encode_run(std::u32string_view codes, std::string& out) = 0;
    // Appends what brings the charset back to its initial shift state.
    virtual void finish(std::string& out) { (void)out; }
    // The straight conversion from this charset into `to`, if there is one.
    virtual Straight straight_to(const Charset& to) const
    {
        (void)to;
        return nullptr;
    }
};

// A charset that a platform converts one character at a time: its runs are
// made of its characters, one call each.
class CharacterCharset : public Charset {
public:
    struct Character {
        std::size_t length;            // bytes it takes; 0: only its start is there
        std::optional<char32_t> code;  // nullopt: those bytes are no character
    };

    // The character that non-empty `bytes` start with.
    virtual Character decode(std::string_view bytes) = 0;
    // Appends the code point's bytes; false, with nothing appended, when
    // the charset has no form for it.
    virtual bool encode(char32_t code, std::string& out) = 0;

    Run decode_run(std::string_view bytes, char32_t malformed, std::span<char32_t> codes) final;
    std::size_t encode_run(std::u32string_view codes, std::string& out) final;
};

class Converter {
public:
    Converter(std::unique_ptr<Charset> from, std::unique_ptr<Charset> to, Substitution substitution);

    // Appends to `out` what `bytes` turn into, each character as soon as it
    // is complete; the bytes of one split at the end are held for the next
    // piece.
    void feed(std::string_view bytes, std::string& out);
    // The same, returned.
    std::string feed(std::string_view bytes);
    // Ends the stream: held bytes become one malformed mark, and a target
    // with shift states is brought back to its initial one.
    std::string finish();

private:
    void put(std::u32string_view codes, std::string& out);

    std::unique_ptr<Charset> from_;
    std::unique_ptr<Charset> to_;
    Substitution substitution_;
    Charset::Straight straight_;  // nullptr: by way of code points
    std::string held_;      // source bytes of a character not yet complete
    std::u32string codes_;  // room for a piece's code points, kept
};

// ---- public functions -----------------------------------------------------

// GBK to the terminal's charset: malformed GBK shows as U+FFFD, one for
// each byte ('?' where the charset has none); a character the terminal
// lacks as one '?'.
Converter screen_converter(std::unique_ptr<Charset> gbk, std::unique_ptr<Charset> terminal);
// The terminal's charset to GBK: a malformed byte becomes '?', a character
// with no GBK form one '?' for each screen column it fills (columns.h).
Converter keyboard_converter(std::unique_ptr<Charset> gbk, std::unique_ptr<Charset> terminal);

// ---- bridging the console -------------------------------------------------

// `inner`'s bytes, converted; its end is the end here too, after what a
// split character left.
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

// Converts what is written and passes it on to `inner` at once; being a
// screen and clearing are `inner`'s. After finish() (Converter::finish) nothing may be written.
class ConvertingSink final : public Sink {
public:
    ConvertingSink(Sink& inner, Converter converter);
    void write(std::string_view bytes) override;
    bool screen() const override { return inner_.screen(); }
    void clear_screen() override { inner_.clear_screen(); }
    void finish();

private:
    Sink& inner_;
    Converter converter_;
    std::string out_;  // a write's converted bytes, kept for its room
};

}  // namespace console
