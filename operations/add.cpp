// add.cpp: choice 2, appending new contacts.
//
// The user names the number of the first new record and how many to add,
// then types one entry line per record. Each entry becomes a record line
// behind a number column of our own making and reaches the file as soon as
// it is typed, so the file always shows the records in typing order. The
// table is not changed: the new records show at the next load.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "console/console.h"
#include "console/texts.h"
#include "operations/operations.h"
#include "storage/file_texts.h"
#include "storage/storage.h"

// ---- constants ------------------------------------------------------------

namespace {

// Start number plus number to add may not pass this, so that from 1 at most
// the 14 records the table holds are added.
constexpr long long last_number_limit = 15;

// The most negative number whose column still fits its bytes: a space, the
// minus sign and seven digits (" -9999999"). A wider number would push every
// later column off the offsets the readers take.
constexpr long long lowest_number = -9'999'999;
static_assert(layout::number_width == 2 + 7);

// The entry line is read one byte past its bound: that byte tells whether
// the bound's last byte starts a character the cut would split. The rest of
// a longer line is dropped, so the extra byte is never anyone's answer.
constexpr std::size_t entry_read_max = layout::typed_line_max + 1;

// The header shown over each entry: the header line without its number
// column and its line feed, so the typed columns line up with the record's.
static_assert(file_texts::header_line.ends_with('\n'));
constexpr std::string_view entry_header =
    file_texts::header_line.substr(layout::number_width, file_texts::header_line.size() - layout::number_width - 1);

// ---- types ----------------------------------------------------------------

struct Numbers {
    int start = 0;
    int how_many = 0;
};

enum class Pass { done, duplicate, stopped };

// ---- helpers --------------------------------------------------------------

// Reads the start number and the number to add. When they cannot be read
// as two integers, the line the bad input stands on is dropped, the user is
// told, and the two are read again. discard_rest alone would not do here:
// the integer read may already have skipped the line feed before the bad
// bytes, and then nothing of their line counts as pending. False at the end
// of input; n is then unchanged.
bool read_numbers(Numbers& n)
{
    for (;;) {
        Numbers typed;
        const console::Read r = console::read_two_ints(typed.start, typed.how_many);
        if (r == console::Read::ok) {
            n = typed;
            return true;
        }
        if (r == console::Read::end || !console::read_whole_line(layout::typed_line_max)) {
            return false;
        }
        console::print_line(texts::add_bad_numbers);
    }
}

// The limit, the table's capacity counted with what this dialogue already
// added, and the width of the number column. Wide arithmetic: the typed
// numbers may be anywhere in int.
bool refused(const Numbers& n, int count, std::size_t added)
{
    const long long start = n.start;
    const long long how_many = n.how_many;
    const long long capacity = static_cast<long long>(layout::max_records);
    return start + how_many > last_number_limit ||
           count + static_cast<long long>(added) + how_many > capacity || start < lowest_number;
}

// The eleven phone digits of an entry typed in the header's columns; empty
// when that place does not hold eleven digits.
std::string_view entry_phone(std::string_view entry)
{
    const std::string_view digits = storage::field(entry, layout::entry_phone);
    const bool all_digits = std::all_of(digits.begin(), digits.end(), [](char c) { return bytes::is_digit(c); });
    return digits.size() == layout::phone_digits && all_digits ? digits : std::string_view{};
}

// Number column, entry and exactly one line feed.
std::string record_line(int number, std::string_view entry)
{
    std::string line = storage::number_column(number);
    line += entry;
    line += '\n';
    return line;
}

// One pass over the records to add; `added` counts the records appended.
// A contact is already in the book when its phone digits are those of a
// record in the book as the append finds it under its lock.
Pass add_pass(const Numbers& n, std::size_t& added)
{
    for (int i = 0; i < n.how_many; ++i) {
        console::print_line(texts::add_entry_prompt);
        console::print_line(entry_header);
        const std::optional<std::string> typed = console::read_whole_line(entry_read_max);
        if (!typed) {
            return Pass::stopped;
        }
        // The line as typed, up to the bound of its read, never half a
        // character.
        const std::string_view entry = bytes::cut_on_character(*typed, layout::typed_line_max);
        switch (storage::append_record(record_line(n.start + i, entry), entry_phone(entry))) {
        case storage::Appended::done:
            break;
        case storage::Appended::duplicate:
            return Pass::duplicate;
        case storage::Appended::failed:
            // The next records would meet the same file: stop here.
            console::print_line(texts::open_failed);
            return Pass::stopped;
        }
        console::print_line(texts::add_done);
        ++added;
    }
    return Pass::done;
}

}  // namespace

// ---- public functions -------------------------------------------------------

void add_dialogue(int count)
{
    console::print_line(texts::add_question);
    console::print(texts::add_count_prefix);
    console::print_int(count);
    console::print("\n");
    Numbers n;
    if (!read_numbers(n)) {
        return;
    }
    input(n.start, n.how_many, count);
}

void input(int start, int how_many, int count)
{
    Numbers n{start, how_many};
    std::size_t added = 0;
    for (;;) {
        while (refused(n, count, added)) {
            console::print_line(texts::add_limit);
            console::print_line(texts::add_limit_hint);
            if (!read_numbers(n)) {
                return;
            }
        }
        if (n.how_many >= 0) {
            // The rest of the numbers' line, up to the bound of a typed
            // line; what a longer rest holds past it is the first entry.
            console::discard_rest(layout::typed_line_max);
        }
        if (add_pass(n, added) != Pass::duplicate) {
            return;
        }
        console::print_line(texts::add_duplicate);
        console::print_line(texts::add_question);
        if (!read_numbers(n)) {
            return;
        }
    }
}
