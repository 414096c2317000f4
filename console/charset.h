// charset.h: the console's bytes converted between the program's GBK and a
// terminal's charset, piece by piece as they come.
//
// A platform provides the Charsets; the Converter is the same on every
// platform and never fails: bytes that are no character of the source
// become the malformed mark, one for each byte (an unassigned GBK pair is
// one unit, see bytes::gbk_malformed_length), and a character the target
// lacks becomes the substitution's '?'s.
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

    // What `bytes` turn into, each character as soon as it is complete; the
    // bytes of one split at the end are held for the next piece.
    std::string feed(std::string_view bytes);
    // Ends the stream: held bytes become one malformed mark, and a target
    // with shift states is brought back to its initial one.
    std::string finish();

private:
    void put(char32_t code, std::string& out);

    std::unique_ptr<Charset> from_;
    std::unique_ptr<Charset> to_;
    Substitution substitution_;
    std::string held_;  // source bytes of a character not yet complete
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
};

}  // namespace console
