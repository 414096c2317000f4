// charset.cpp: the streaming conversion, one character at a time.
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

constexpr char32_t replacement_character = 0xFFFD;
constexpr char32_t question_mark = '?';

int one_mark(char32_t)
{
    return 1;
}

}  // namespace

// ---- the converter --------------------------------------------------------

Converter::Converter(std::unique_ptr<Charset> from, std::unique_ptr<Charset> to, Substitution substitution)
    : from_(std::move(from)), to_(std::move(to)), substitution_(substitution)
{
}

std::string Converter::feed(std::string_view bytes)
{
    held_ += bytes;
    std::string out;
    std::string_view in = held_;
    while (!in.empty()) {
        const Charset::Character c = from_->decode(in);
        if (c.length == 0) {
            break;  // a split character waits for its rest
        }
        const std::size_t length = std::min(c.length, in.size());
        if (c.code) {
            put(*c.code, out);
        } else {
            for (std::size_t i = 0; i < length; ++i) {
                put(substitution_.malformed_mark, out);
            }
        }
        in.remove_prefix(length);
    }
    held_ = std::string(in);
    return out;
}

std::string Converter::finish()
{
    std::string out;
    if (!held_.empty()) {
        held_.clear();
        put(substitution_.malformed_mark, out);
    }
    to_->finish(out);
    return out;
}

void Converter::put(char32_t code, std::string& out)
{
    if (!to_->encode(code, out)) {
        out.append(static_cast<std::size_t>(substitution_.no_form_marks(code)), static_cast<char>(question_mark));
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
        std::array<char, bytes::read_chunk> raw{};
        const std::size_t n = inner_.read(raw.data(), raw.size());
        if (n == 0) {
            ended_ = true;
            ready_ = converter_.finish();
        } else {
            ready_ = converter_.feed(std::string_view(raw.data(), n));
        }
        taken_ = 0;
    }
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
    const std::string out = converter_.feed(bytes);
    if (!out.empty()) {
        inner_.write(out);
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
