// charset.cpp: the streaming conversion, and the bridge by way of code
// points.
#include "console/charset.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "bytes.h"
#include "console/columns.h"

namespace console {

namespace {

// ---- by way of code points -------------------------------------------------

// Each character decoded by `from`, encoded by `to`; the substitutions are
// the screen's or the keyboard's (charset.h).
class ByCharacter final : public Bridge {
public:
    ByCharacter(std::unique_ptr<Characters> from, std::unique_ptr<Characters> to, bool keyboard)
        : from_(std::move(from)),
          to_(std::move(to)),
          keyboard_(keyboard),
          malformed_(keyboard ? char32_t{question_mark} : replacement_character)
    {
    }

    std::size_t convert(std::string_view bytes, std::string& out) override
    {
        std::string_view in = bytes;
        while (!in.empty()) {
            const Characters::Character c = from_->decode(in);
            if (c.length == 0) {
                break;  // a split character waits for its rest
            }
            const std::size_t length = std::min(c.length, in.size());
            if (c.code) {
                put(*c.code, out);
            } else {
                for (std::size_t i = 0; i < length; ++i) {
                    put(malformed_, out);
                }
            }
            in.remove_prefix(length);
        }
        return bytes.size() - in.size();
    }

    void finish(bool cut, std::string& out) override
    {
        if (cut) {
            put(malformed_, out);
        }
        to_->finish(out);
    }

private:
    void put(char32_t code, std::string& out)
    {
        if (!to_->encode(code, out)) {
            out.append(keyboard_ ? static_cast<std::size_t>(columns(code)) : 1, question_mark);
        }
    }

    std::unique_ptr<Characters> from_;
    std::unique_ptr<Characters> to_;
    bool keyboard_;
    char32_t malformed_;
};

}  // namespace

// ---- the converter --------------------------------------------------------

void Converter::feed(std::string_view bytes, std::string& out)
{
    // Only a split character's bytes are copied, to be joined with the rest.
    const bool joined = !held_.empty();
    std::string_view in = bytes;
    if (joined) {
        held_ += bytes;
        in = held_;
    }
    const std::size_t taken = bridge_->convert(in, out);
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
    bridge_->finish(!held_.empty(), out);
    held_.clear();
    return out;
}

// ---- public functions -----------------------------------------------------

Converter screen_converter(std::unique_ptr<Characters> gbk, std::unique_ptr<Characters> terminal)
{
    return Converter(std::make_unique<ByCharacter>(std::move(gbk), std::move(terminal), false));
}

Converter keyboard_converter(std::unique_ptr<Characters> gbk, std::unique_ptr<Characters> terminal)
{
    return Converter(std::make_unique<ByCharacter>(std::move(terminal), std::move(gbk), true));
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
