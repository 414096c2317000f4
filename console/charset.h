// charset.h: converting the console's byte stream between the program's
// GBK and a terminal's character set, piece by piece as the bytes come.
//
// A Converter takes bytes in pieces of any size and hands back what they
// turn into as soon as each character is complete: a lone "1" comes back at
// once, and only the bytes of a character split at the end of a piece are
// held for the next one. Once open it never fails:
//   - bytes that are no character of the source charset (malformed) become
//     the conversion's malformed mark, and the rest goes on. Every such byte
//     is one mark, except that an unassigned GBK pair (a lead byte and a
//     second byte above ASCII) is one mark together;
//   - a character the target charset has no form for becomes '?'.
// finish() ends the stream: bytes still held become one malformed mark, and
// a target with shift states is brought back to its initial state.
//
// The two conversions the terminal needs:
//   - screen_converter: GBK to the terminal's charset; malformed GBK shows
//     as U+FFFD (or '?' where the charset has no U+FFFD);
//   - keyboard_converter: the terminal's charset to GBK; malformed input
//     and characters without a GBK form become '?'.
// Both are nullopt when iconv cannot convert that charset.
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

// What one conversion is: charset names as iconv knows them, the mark for
// malformed input, and how many bytes one malformed unit takes, given the
// bytes from it on (at least one).
struct Conversion {
    std::string_view from;
    std::string_view to;
    char32_t malformed_mark;
    std::size_t (*malformed_length)(std::string_view rest);
};

class Converter {
public:
    // nullopt when iconv knows either charset not.
    static std::optional<Converter> open(const Conversion& conversion);

    std::string feed(std::string_view bytes);
    std::string finish();

private:
    struct Closer {
        void operator()(void* cd) const;
    };
    using Handle = std::unique_ptr<void, Closer>;

    Converter(Handle decode, Handle encode, const Conversion& conversion);
    void encode(std::string& out);

    Handle decode_;  // source charset to UTF-32
    Handle encode_;  // UTF-32 to the target charset
    char32_t malformed_mark_;
    std::size_t (*malformed_length_)(std::string_view rest);
    std::string held_;     // source bytes of a character not yet complete
    std::string decoded_;  // UTF-32 not yet encoded
};

// ---- public functions -----------------------------------------------------

std::optional<Converter> screen_converter(std::string_view charset);
std::optional<Converter> keyboard_converter(std::string_view charset);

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

// Converts what is written and passes it on to `inner` at once. finish()
// ends the stream (see Converter::finish); nothing may be written after.
class ConvertingSink final : public Sink {
public:
    ConvertingSink(Sink& inner, Converter converter);
    void write(std::string_view bytes) override;
    void finish();

private:
    Sink& inner_;
    Converter converter_;
};

}  // namespace console
