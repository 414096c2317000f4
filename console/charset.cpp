// charset.cpp: the streaming conversion, a piece's characters as one run.
#include "console/charset.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "bytes.h"
#include "console/columns.h"

namespace console {

// ---- constants ------------------------------------------------------------

namespace {

// Converts a byte stream between two charsets in pieces that may end in the middle of a character.
// A Converter keeps such a cut-off start in held_ and joins it with the next piece; it converts
// either by the straight function chosen at construction or through code points in codes_ and then
// put(). ConvertingSource pulls pieces from its inner source until converted bytes are ready,
// while ConvertingSink pushes each write onward. Ending the stream is a separate step, since only
// then is a held start known to be incomplete.
constexpr char32_t replacement_character = 0xFFFD;
constexpr char32_t question_mark = '?';

int one_mark(char32_t)
{
    return 1;
}

}  // namespace

// ---- charsets of one character at a time -----------------------------------

Charset::Run CharacterCharset::decode_run(std::string_view bytes, char32_t malformed, std::span<char32_t> codes)
{
    std::string_view in = bytes;
    std::size_t written = 0;
    while (!in.empty()) {
        const Character c = decode(in);
        if (c.length == 0) {
            break;  // a split character waits for its rest
        }
        // A reported length past the input is cut to what is left: remove_prefix() must stay
        // inside the view, and codes has room for just one code point per byte.
        const std::size_t length = std::min(c.length, in.size());
        if (c.code) {
            codes[written++] = *c.code;
        } else {
            std::fill_n(codes.begin() + static_cast<std::ptrdiff_t>(written), length, malformed);
            written += length;
        }
        in.remove_prefix(length);
    }
    return {bytes.size() - in.size(), written};
}

std::size_t CharacterCharset::encode_run(std::u32string_view codes, std::string& out)
{
    std::size_t taken = 0;
    // A failed encode() appends nothing, so the count returned is also the index of the code point
    // the caller has to replace.
    while (taken < codes.size() && encode(codes[taken], out)) {
        ++taken;
    }
    return taken;
}

// ---- the converter --------------------------------------------------------

Converter::Converter(std::unique_ptr<Charset> from, std::unique_ptr<Charset> to, Substitution substitution)
    : from_(std::move(from)),
      to_(std::move(to)),
      substitution_(substitution),
      straight_(from_->straight_to(*to_))
{
}

void Converter::feed(std::string_view bytes, std::string& out)
{
    // Only a split character's bytes are copied, to be joined with the rest.
    const bool joined = !held_.empty();
    std::string_view in = bytes;
    if (joined) {
        // From here `in` views held_ itself, so held_ must stay unchanged until the conversion is
        // done. With 0xD6 held and 0xD0 'A' arriving, the three bytes are converted as one run.
        held_ += bytes;
        in = held_;
    }
    std::size_t taken = 0;
    if (straight_ != nullptr) {
        taken = straight_(in, substitution_, out);
    } else {
        // One code point per byte is the most a run can produce; the buffer grows but never
        // shrinks, so later pieces reuse it.
        if (codes_.size() < in.size()) {
            codes_.resize(in.size());
        }
        const Charset::Run run = from_->decode_run(in, substitution_.malformed_mark, codes_);
        put(std::u32string_view(codes_.data(), run.codes), out);
        taken = run.taken;
    }
    if (joined) {
        held_.erase(0, taken);
    } else {
        held_.assign(in.substr(taken));
    }
}

std::string Converter::feed(std::string_view bytes)
{
    std::string out;
    feed(bytes, out);
    return out;
}

std::string Converter::finish()
{
    std::string out;
    if (!held_.empty()) {
        held_.clear();
        const char32_t mark = substitution_.malformed_mark;
        // However many bytes are held, one mark is written, unlike the mark per byte in
        // decode_run(). It goes before to_->finish(), which closes the shift state that the mark
        // itself may have changed.
        put(std::u32string_view(&mark, 1), out);
    }
    to_->finish(out);
    return out;
}

void Converter::put(std::u32string_view codes, std::string& out)
{
    // Each round drops at least the code point that stopped encode_run(), so the loop ends even if
    // the target can encode none of them.
    while (!codes.empty()) {
        codes.remove_prefix(to_->encode_run(codes, out));
        if (!codes.empty()) {
            const auto marks = static_cast<std::size_t>(substitution_.no_form_marks(codes.front()));
            out.append(marks, static_cast<char>(question_mark));
            codes.remove_prefix(1);
        }
    }
}

// ---- public functions -----------------------------------------------------

Converter screen_converter(std::unique_ptr<Charset> gbk, std::unique_ptr<Charset> terminal)
{
    return Converter(std::move(gbk), std::move(terminal), {replacement_character, one_mark});
}

Converter keyboard_converter(std::unique_ptr<Charset> gbk, std::unique_ptr<Charset> terminal)
{
    return Converter(std::move(terminal), std::move(gbk), {question_mark, columns});
}

// ---- bridging the console -------------------------------------------------

ConvertingSource::ConvertingSource(Source& inner, Converter converter)
    : inner_(inner), converter_(std::move(converter))
{
}

std::size_t ConvertingSource::read(char* buf, std::size_t cap)
{
    // A piece that is only the start of a character yields nothing yet; the
    // console wants at least one byte, so read on.
    while (taken_ == ready_.size()) {
        if (ended_) {
            return 0;
        }
        std::array<char, bytes::read_chunk> raw;  // only what the read stored is looked at
        const std::size_t n = inner_.read(raw.data(), raw.size());
        ready_.clear();
        if (n == 0) {
            ended_ = true;
            // The final mark, if any, is still delivered; the next pass or call then finds ended_
            // set and returns 0 without reading inner_ again.
            ready_ = converter_.finish();
        } else {
            converter_.feed(std::string_view(raw.data(), n), ready_);
        }
        taken_ = 0;
    }
    // What does not fit stays for later calls: 5 ready bytes with a cap of 2 go out as 2, 2 and 1.
    const std::size_t n = std::min(cap, ready_.size() - taken_);
    std::memcpy(buf, ready_.data() + taken_, n);
    taken_ += n;
    return n;
}

ConvertingSink::ConvertingSink(Sink& inner, Converter converter)
    : inner_(inner), converter_(std::move(converter))
{
}

void ConvertingSink::write(std::string_view bytes)
{
    out_.clear();
    converter_.feed(bytes, out_);
    // Nothing is passed on when the write held only the start of a character.
    if (!out_.empty()) {
        inner_.write(out_);
    }
}

void ConvertingSink::finish()
{
    const std::string out = converter_.finish();
    if (!out.empty()) {
        inner_.write(out);
    }
}

}  // namespace console
