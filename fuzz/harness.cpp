// harness.cpp: the whole program on one hostile input, watched step by step.
#include "fuzz/harness.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <utility>

#include "bytes.h"
#include "console/console.h"
#include "console/texts.h"
#include "menu.h"
#include "storage/file_texts.h"
#include "storage/layout.h"
#include "storage/storage.h"
#include "tests/support/files.h"
#include "tests/support/pieces.h"
#include "tests/support/temp_dir.h"

namespace fuzz {

namespace fs = std::filesystem;

// ---- constants --------------------------------------------------------------

namespace {

// A line the program writes holds at most this many bytes, its line feed
// included: an added record, the number column and the most of an entry
// line that its read takes.
constexpr std::size_t line_max = layout::number_width + layout::typed_line_max + 1;
// More problems than this in one run say nothing new.
constexpr std::size_t problems_max = 8;

// ---- types ------------------------------------------------------------------

// A line of a file: its bytes without the line feed, and whether it has one.
struct Line {
    std::string_view text;
    bool terminated;
};

// The scratch directory every run happens in. Made once per process; each
// run starts in it empty and leaves it for the directory it came from, so
// that a fuzzer's own files (crash reports) land where it was started.
class Scratch {
public:
    Scratch() : dir_("phonebook-fuzz") {}

    void enter()
    {
        old_ = fs::current_path();
        clear();
        fs::current_path(dir_.path());
    }

    void leave()
    {
        std::error_code ec;
        fs::current_path(old_, ec);
    }

    // Every name in the directory but a.txt.
    std::vector<std::string> strays() const
    {
        std::vector<std::string> names;
        for (const std::string& name : support::names_in(dir_.path())) {
            if (name != layout::file_name) {
                names.push_back(name);
            }
        }
        return names;
    }

private:
    void clear() const
    {
        std::error_code ec;
        for (const std::string& name : support::names_in(dir_.path())) {
            fs::remove_all(dir_.path() / name, ec);
        }
    }

    support::TempDir dir_;
    fs::path old_;
};

// ---- helpers ----------------------------------------------------------------

std::vector<Line> lines_of(std::string_view bytes)
{
    std::vector<Line> lines;
    while (!bytes.empty()) {
        const std::size_t lf = bytes.find('\n');
        if (lf == std::string_view::npos) {
            lines.push_back({bytes, false});
            break;
        }
        lines.push_back({bytes.substr(0, lf), true});
        bytes.remove_prefix(lf + 1);
    }
    return lines;
}

std::size_t count_of(std::string_view haystack, std::string_view needle)
{
    std::size_t n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
         at = haystack.find(needle, at + needle.size())) {
        ++n;
    }
    return n;
}

// A record as the program knows it once loaded, without its number column:
// what a delete's renumbering or a rewrite keeps. A file line is taken as
// far as a line read takes it, its zero bytes dropped, cut to a row's text
// on a character boundary; then a number column (spaces and one optionally
// signed run of digits in bytes 0-8, whatever follows them) is set aside.
std::string record_key(std::string_view line)
{
    line = line.substr(0, layout::file_line_read_max);
    std::string clean = bytes::without_nul(line);
    clean = std::string(bytes::cut_on_character(clean, layout::row_text_max - 1));
    if (clean.size() < layout::name_offset) {
        return clean;
    }

    std::size_t i = 0;
    while (i < layout::name_offset && clean[i] == ' ') {
        ++i;
    }
    if (i < layout::name_offset && (clean[i] == '-' || clean[i] == '+')) {
        ++i;
    }
    const std::size_t digits_from = i;
    while (i < layout::name_offset && bytes::is_digit(clean[i])) {
        ++i;
    }
    if (i == digits_from) {
        return clean;  // no number column to set aside
    }
    while (i < layout::name_offset && clean[i] == ' ') {
        ++i;
    }
    return i == layout::name_offset ? clean.substr(i) : clean;
}

// ---- the checks of one step ----------------------------------------------------

std::map<std::string, int> records_of(std::string_view file)
{
    std::map<std::string, int> keys;
    const std::vector<Line> lines = lines_of(file);
    for (std::size_t i = layout::header_lines; i < lines.size(); ++i) {
        ++keys[record_key(lines[i].text)];
    }
    return keys;
}

// How many records of `from` are not in `to`, counted with repetition.
std::size_t missing(const std::map<std::string, int>& from, const std::map<std::string, int>& to)
{
    std::size_t n = 0;
    for (const auto& [key, count] : from) {
        const auto it = to.find(key);
        const int left = it == to.end() ? 0 : it->second;
        if (left < count) {
            n += static_cast<std::size_t>(count - left);
        }
    }
    return n;
}

class Checker {
public:
    explicit Checker(std::vector<std::string>& problems) : problems_(problems) {}

    void report(std::string problem)
    {
        if (problems_.size() < problems_max) {
            problems_.push_back(std::move(problem));
        }
    }

    void head(std::string_view file)
    {
        const std::string head = std::string(file_texts::banner_line) + std::string(file_texts::header_line);
        if (file.substr(0, head.size()) != head) {
            report("a.txt does not start with the banner and the header");
        }
    }

    void lines(std::string_view file, std::string_view placed)
    {
        const std::vector<Line> excused = lines_of(placed);
        const std::vector<Line> all = lines_of(file);
        for (std::size_t i = 0; i < all.size(); ++i) {
            const Line& l = all[i];
            if (l.terminated && l.text.size() + 1 <= line_max) {
                continue;
            }
            const auto same = [&l](const Line& p) { return p.text == l.text; };
            if (std::any_of(excused.begin(), excused.end(), same)) {
                continue;  // the harness wrote it, and it stands unchanged
            }
            report("line " + std::to_string(i + 1) + " of a.txt " +
                   (l.terminated ? "is " + std::to_string(l.text.size() + 1) + " bytes long"
                                 : std::string("lacks its line feed")));
        }
    }

    void records(std::string_view before, std::string_view after, std::string_view printed)
    {
        const std::map<std::string, int> was = records_of(before);
        const std::map<std::string, int> now = records_of(after);
        const std::size_t deleted = count_of(printed, texts::delete_done);
        const std::size_t modified = count_of(printed, texts::modify_done);
        const std::size_t added = count_of(printed, texts::add_done);
        const std::size_t vanished = missing(was, now);
        if (vanished > deleted + modified) {
            report(std::to_string(vanished) + " records vanished in a step that deleted or modified " +
                   std::to_string(deleted + modified));
        }
        const std::size_t appeared = missing(now, was);
        if (appeared > added + modified) {
            report(std::to_string(appeared) + " records appeared in a step that added or modified " +
                   std::to_string(added + modified));
        }
    }

private:
    std::vector<std::string>& problems_;
};

// What the harness knows of a.txt: the file at the last step boundary and
// the body it last put in place.
class Watch {
public:
    explicit Watch(std::vector<std::string>& problems) : check_(problems) {}

    // A step boundary (or the end): checks the file against the last one,
    // given what the program printed since, and takes it as the new one.
    void step(std::string_view printed)
    {
        std::optional<std::string> file = support::read_file(layout::file_name);
        if (!file) {
            check_.report("a.txt is gone");
            return;
        }
        check_.head(*file);
        check_.lines(*file, placed_);
        if (last_) {
            check_.records(*last_, *file, printed);
        }
        last_ = std::move(file);
    }

    // Puts a body in place behind the banner and header; it is the new
    // state to compare with.
    void place(std::string_view body)
    {
        std::string file(file_texts::banner_line);
        file += file_texts::header_line;
        file += body;
        support::write_file(layout::file_name, file);
        placed_ = body;
        last_ = std::move(file);
    }

    void report(std::string problem) { check_.report(std::move(problem)); }

private:
    Checker check_;
    std::optional<std::string> last_;
    std::string placed_;
};

// ---- the console's ends -------------------------------------------------------

// Hands standard input over one byte per read and, at each wait, looks at
// whether a menu step has begun: then it checks the book and puts a pending
// body in place.
class Feeder final : public console::Source {
public:
    Feeder(const std::vector<std::string_view>& pieces, const support::StringSink& out, Watch& watch,
           std::vector<std::size_t>& waits)
        : pieces_(pieces), out_(out), watch_(watch), waits_(waits)
    {
    }

    // One byte per read, whatever room the console offers.
    std::size_t read(char* buf, std::size_t /*cap*/) override
    {
        while (offset_ == pieces_[piece_].size() && piece_ + 2 < pieces_.size()) {
            pending_ = pieces_[piece_ + 1];
            piece_ += 2;
            offset_ = 0;
        }
        look();
        if (waits_.size() == given_) {
            waits_.push_back(out_.data.size());
        }
        if (offset_ == pieces_[piece_].size()) {
            return 0;
        }
        buf[0] = pieces_[piece_][offset_++];
        ++given_;
        return 1;
    }

    // The end of the run: the last step is checked like the others.
    void finish() { watch_.step(std::string_view(out_.data).substr(mark_)); }

private:
    void look()
    {
        const std::string_view out = out_.data;
        if (out.size() != seen_) {
            seen_ = out.size();
            at_menu_ = out.size() >= texts::menu_prompt.size() &&
                       out.substr(out.size() - texts::menu_prompt.size()) == texts::menu_prompt;
            if (at_menu_) {
                watch_.step(out.substr(mark_));
                mark_ = out.size();
            }
        }
        if (at_menu_ && pending_) {
            watch_.place(*pending_);
            pending_.reset();
        }
    }

    const std::vector<std::string_view>& pieces_;
    const support::StringSink& out_;
    Watch& watch_;
    std::vector<std::size_t>& waits_;
    std::size_t piece_ = 0;
    std::size_t offset_ = 0;
    std::size_t given_ = 0;
    std::optional<std::string_view> pending_;
    std::size_t seen_ = 0;
    std::size_t mark_ = 0;
    bool at_menu_ = false;
};

Scratch& scratch()
{
    static Scratch s;
    return s;
}

}  // namespace

// ---- public functions -------------------------------------------------------

std::vector<std::string> check_step(std::string_view before, std::string_view after,
                                    std::string_view printed, std::string_view placed)
{
    std::vector<std::string> problems;
    Checker check(problems);
    check.head(after);
    check.lines(after, placed);
    check.records(before, after, printed);
    return problems;
}

std::vector<std::string_view> split(std::string_view input)
{
    std::vector<std::string_view> pieces;
    for (std::size_t at = input.find(file_marker); at != std::string_view::npos; at = input.find(file_marker)) {
        pieces.push_back(input.substr(0, at));
        input.remove_prefix(at + file_marker.size());
    }
    pieces.push_back(input);
    if (pieces.size() % 2 == 0) {
        pieces.emplace_back();  // a body last: no standard input follows it
    }
    return pieces;
}

Outcome run(std::string_view input)
{
    const std::vector<std::string_view> pieces = split(input);
    Outcome o;
    Watch watch(o.problems);
    support::StringSink out;
    Feeder in(pieces, out, watch, o.waits);

    // Every run starts as a fresh process would.
    for (storage::Row& row : storage::per) {
        row.fill('\0');
    }
    storage::inform.fill('\0');

    scratch().enter();
    console::bind(in, out);
    console::set_pause([&o] { ++o.pauses; });
    o.status = run_phonebook();
    console::unbind();
    console::set_pause({});
    in.finish();
    o.file = support::read_file(layout::file_name);
    for (const std::string& name : scratch().strays()) {
        watch.report("the program left " + name + " beside a.txt");
    }
    scratch().leave();

    if (o.status != 0) {
        watch.report("the program returned " + std::to_string(o.status));
    }
    o.out = std::move(out.data);
    return o;
}

}  // namespace fuzz
