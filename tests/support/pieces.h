// pieces.h: a console source and sink in memory, for module tests.
//
// PieceSource hands out its pieces one read call each (a piece longer than
// the room offered is cut), to show that a reader does not depend on how
// the bytes arrive; after the last piece every read finds the end. It
// counts its read calls. StringSink keeps every byte written and counts
// the write calls; it is a screen when told so.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"

namespace support {

class PieceSource final : public console::Source {
public:
    explicit PieceSource(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
    std::size_t read(char* buf, std::size_t cap) override
    {
        ++reads;
        if (next_ == pieces_.size()) {
            return 0;
        }
        const std::string& p = pieces_[next_++];
        const std::size_t n = std::min(cap, p.size());
        std::memcpy(buf, p.data(), n);
        return n;
    }
    int reads = 0;

private:
    std::vector<std::string> pieces_;
    std::size_t next_ = 0;
};

class StringSink final : public console::Sink {
public:
    void write(std::string_view b) override
    {
        data += b;
        ++writes;
    }
    bool screen() const override { return terminal; }
    // Each clearing leaves clear_mark in the data (nothing by default).
    void clear_screen() override { data += clear_mark; }
    std::string data;
    int writes = 0;
    bool terminal = false;  // a screen, or else a pipe
    std::string_view clear_mark;
};

}  // namespace support
