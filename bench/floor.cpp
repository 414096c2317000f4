// floor.cpp: the least a session that starts and exits can cost.
//
// It does only the I/O that such a session cannot do without: it writes
// the same 299-byte data file, asks whether its output is a terminal and,
// on one, takes the locale's charset (as anything that shows text in the
// terminal's charset must), prints the same menu bytes, reads the choice,
// reads the file back and prints the record count. Everything it
// writes is assembled by the compiler, so at run time it does the system
// calls and nothing else. The benchmark compares a "6, Enter" session of
// the phonebook with this program; it checks first that both wrote the same
// file and printed the same bytes, so the comparison stays honest when the
// texts change.
#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <cstddef>
#include <string_view>

#include "console/texts.h"
#include "storage/file_texts.h"
#include "storage/layout.h"

namespace {

// ---- types ------------------------------------------------------------------

// A byte string built at compile time.
template <std::size_t Capacity>
struct Bytes {
    std::array<char, Capacity> data{};
    std::size_t size = 0;

    constexpr void add(std::string_view text)
    {
        for (const char c : text) {
            data[size++] = c;
        }
    }

    // text, then spaces up to width bytes.
    constexpr void add_padded(std::string_view text, std::size_t width)
    {
        add(text);
        for (std::size_t i = text.size(); i < width; ++i) {
            data[size++] = ' ';
        }
    }

    constexpr std::string_view view() const { return {data.data(), size}; }
};

struct Seed {
    std::string_view number;
    std::string_view name;
    std::string_view phone;
    std::string_view email;
    std::string_view category;
};

// ---- constants --------------------------------------------------------------

constexpr std::size_t book_bytes = 299;
constexpr std::size_t input_capacity = 4096;

constexpr std::array<Seed, 3> seeds{{
    {" 1", file_texts::seed_name_1, "12300000001", "zhangsan@mail.com", file_texts::category_business},
    {" 2", file_texts::seed_name_2, "12300000002", "wangxm01@mail.com", file_texts::category_office},
    {" 3", file_texts::seed_name_3, "12300000003", "chenxh01@mail.com", file_texts::category_personal},
}};

constexpr Bytes<book_bytes> book = [] {
    Bytes<book_bytes> bytes;
    bytes.add(file_texts::banner_line);
    bytes.add(file_texts::header_line);
    for (const Seed& s : seeds) {
        bytes.add_padded(s.number, layout::number_width);
        bytes.add_padded(s.name, layout::name_width);
        bytes.add_padded(s.phone, layout::phone_width);
        bytes.add_padded(s.email, layout::email_width);
        bytes.add(s.category);
        bytes.add("\n");
    }
    return bytes;
}();
static_assert(book.size == book_bytes);

constexpr std::array<std::string_view, 7> menu_lines{
    texts::menu_title,  texts::menu_view,   texts::menu_add,  texts::menu_dial,
    texts::menu_modify, texts::menu_delete, texts::menu_exit,
};

constexpr Bytes<256> menu = [] {
    Bytes<256> bytes;
    for (const std::string_view line : menu_lines) {
        bytes.add(line);
        bytes.add("\n");
    }
    bytes.add(texts::menu_prompt);
    return bytes;
}();

// ---- helpers ----------------------------------------------------------------

void write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The record count as the phonebook's load finds it: lines past the two
// header lines, a last line without a line feed included, at most 14.
int count_records(int fd)
{
    std::array<char, input_capacity> buf;  // only what read() stored is looked at
    int lines = 0;
    char last = '\n';
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n <= 0) {
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            lines += buf[static_cast<std::size_t>(i)] == '\n' ? 1 : 0;
        }
        last = buf[static_cast<std::size_t>(n - 1)];
    }
    lines += last == '\n' ? 0 : 1;
    const int records = lines - static_cast<int>(layout::header_lines);
    const int most = static_cast<int>(layout::max_records);
    return records < 0 ? 0 : (records > most ? most : records);
}

}  // namespace

// ---- the session ------------------------------------------------------------

int main()
{
    int fd = ::open(layout::file_name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) {
        write_all(fd, book.view());
        ::close(fd);
    }

    // Not converted: the floor takes the charset and stops there.
    if (::isatty(STDOUT_FILENO) == 1 && std::setlocale(LC_CTYPE, "") != nullptr) {
        (void)nl_langinfo(CODESET);
    }
    write_all(STDOUT_FILENO, menu.view());
    std::array<char, input_capacity> choice;  // read and not looked at
    if (::read(STDIN_FILENO, choice.data(), choice.size()) < 0) {
        return 0;
    }

    fd = ::open(layout::file_name, O_RDONLY | O_CLOEXEC);
    const int count = fd >= 0 ? count_records(fd) : 0;
    if (fd >= 0) {
        ::close(fd);
    }
    // The count has at most two digits.
    std::array<char, 2> digits{};
    std::size_t n = 0;
    if (count >= 10) {
        digits[n++] = static_cast<char>('0' + count / 10);
    }
    digits[n++] = static_cast<char>('0' + count % 10);
    write_all(STDOUT_FILENO, std::string_view(digits.data(), n));
    return 0;
}
