// charset.h: the console's bytes converted between the program's GBK and a
// terminal's charset, piece by piece as they come.
//
// A Converter runs one Bridge: GBK straight into UTF-8 or back
// (builtin_charsets.h), or, for any other terminal, by way of code points,
// one character at a time, between two Characters: GBK (built in, or the
// platform's) and the terminal's charset as the platform converts it. It
// never fails: bytes that are no character of the source become the
// malformed mark, one for each byte (an unassigned GBK pair is one unit,
// see bytes::gbk_malformed_length), and a character the target lacks
// becomes '?'s.
//   screen (GBK to the terminal): the mark is U+FFFD ('?' where the
//     terminal has none); a character the terminal lacks is one '?'.
//   keyboard (the terminal to GBK): the mark is '?'; a character with no
//     GBK form is one '?' for each screen column it fills (columns.h).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "console/console.h"

namespace console {

// ---- constants ------------------------------------------------------------

// The substitutions' marks: what the screen shows for malformed GBK, and
// what the keyboard sends for a malformed byte and for a character GBK lacks.
inline constexpr char32_t replacement_character = 0xFFFD;
inline constexpr char question_mark = '?';

// ---- types ----------------------------------------------------------------

// A charset converted one character at a time.
class Characters {
public:
    struct Character {
        std::size_t length;            // bytes it takes; 0: only its start is there
        std::optional<char32_t> code;  // nullopt: those bytes are no character
    };

    virtual ~Characters() = default;
    // The character that non-empty `bytes` start with.
    virtual Character decode(std::string_view bytes) = 0;
    // Appends the code point's bytes; false, with nothing appended, when
    // the charset has no form for it.
    virtual bool encode(char32_t code, std::string& out) = 0;
    // Appends what brings the charset back to its initial shift state.
    virtual void finish(std::string& out) { (void)out; }
};

// One way of converting, its substitutions included.
class Bridge {
public:
    virtual ~Bridge() = default;
    // Appends what the characters at the start of `bytes` become, up to
    // one only the start of which is there; the number of bytes taken.
    virtual std::size_t convert(std::string_view bytes, std::string& out) = 0;
    // Appends the malformed mark for a character cut off at the end (when
    // `cut`), then what brings the target back to its initial shift state.
    virtual void finish(bool cut, std::string& out) = 0;
};

class Converter {
public:
    explicit Converter(std::unique_ptr<Bridge> bridge) : bridge_(std::move(bridge)) {}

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
    std::unique_ptr<Bridge> bridge_;
    std::string held_;  // source bytes of a character not yet complete
};

// ---- public functions -----------------------------------------------------

// GBK to the terminal's charset, and the terminal's charset to GBK, by way
// of code points.
Converter screen_converter(std::unique_ptr<Characters> gbk, std::unique_ptr<Characters> terminal);
Converter keyboard_converter(std::unique_ptr<Characters> gbk, std::unique_ptr<Characters> terminal);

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
