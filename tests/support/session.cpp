// session.cpp: the whole program in this process, on scripted input.
#include "tests/support/session.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <utility>

#include "console/console.h"
#include "menu.h"
#include "tests/support/files.h"
#include "tests/support/pieces.h"

namespace support {

namespace fs = std::filesystem;

namespace {

// Serves the steps one read at a time, running each step's hook first.
class StepSource final : public console::Source {
public:
    explicit StepSource(const std::vector<Step>& steps) : steps_(steps) {}

    std::size_t read(char* buf, std::size_t cap) override
    {
        // A loop, since a step with empty input still has its hook run and is then passed over. At
        // first data_ is empty and offset_ is 0, so the first read loads the first step.
        while (offset_ == current().size()) {
            if (next_ >= steps_.size()) {
                return 0;
            }
            if (steps_[next_].before) {
                steps_[next_].before();
            }
            data_ = steps_[next_].input;
            offset_ = 0;
            ++next_;
        }
        // One read never spans two steps: with 10 bytes left and a cap of 4, three reads give 4, 4
        // and 2.
        const std::size_t n = std::min(cap, data_.size() - offset_);
        std::memcpy(buf, data_.data() + offset_, n);
        offset_ += n;
        return n;
    }

private:
    const std::string& current() const { return data_; }

    // A reference, not a copy: the vector must outlive this source, as r.steps does in run().
    const std::vector<Step>& steps_;
    std::size_t next_ = 0;
    std::string data_;
    std::size_t offset_ = 0;
};

}  // namespace

// ---- scratch directories ----------------------------------------------------

ScratchDir::ScratchDir() : old_(fs::current_path()), dir_("phonebook-test")
{
    fs::current_path(dir_.path());
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    // This body runs before dir_ is destroyed, so the directory is no longer the working one when
    // it is removed. The error_code overload keeps the destructor from throwing.
    fs::current_path(old_, ec);
}

// ---- sessions -------------------------------------------------------------

Session run(const Run& r)
{
    ScratchDir dir;
    if (r.setup) {
        r.setup();
    }
    Session session;
    StepSource in(r.steps);
    StringSink out;
    // As a terminal it clears the way the real one does.
    out.terminal = r.terminal;
    out.clear_mark = r.terminal ? clear_sequence : "";
    console::bind(in, out);
    console::set_pause([&] { session.pauses.push_back({out.data.size()}); });
    session.status = run_phonebook();
    // The console must let go of in and out, and the pause hook of session, before these locals
    // end.
    console::unbind();
    console::set_pause({});
    session.out = out.data;
    // The relative name works only while dir is alive and still the working directory.
    session.file = read_file("a.txt");
    return session;
}

Session run_gbk(std::string_view input)
{
    return run(Run{{Step{std::string(input)}}});
}

Step with_book(std::string book_bytes, std::string input)
{
    return Step{std::move(input), [b = std::move(book_bytes)] { write_file("a.txt", b); }};
}

}  // namespace support
