// expected.cpp: the expected book and dialogue texts.
#include "tests/support/expected.h"

namespace support {

// ---- the book -----------------------------------------------------------------

std::string record(int number, std::string_view name_utf8, std::string_view phone, std::string_view email,
                   std::string_view category_utf8)
{
    // Widths count bytes, not characters, so the name must already be GBK when it is padded: 张三 is
    // 4 bytes and gets 5 spaces to fill 9. A value at or over its width is neither cut nor
    // separated, and pushes the later columns right.
    auto padded = [](std::string s, std::size_t width) {
        if (s.size() < width) {
            s.append(width - s.size(), ' ');
        }
        return s;
    };
    std::string line = padded(" " + std::to_string(number), 9);
    line += padded(gbk(name_utf8), 9);
    line += padded(std::string(phone), 16);
    line += padded(std::string(email), 22);
    line += gbk(category_utf8);
    line += '\n';
    return line;
}

std::string record(int number, const Contact& c)
{
    return record(number, c.name, c.phone, c.email, c.category);
}

// The offset 9 is the width record() gives the number column, so both must change together; the
// number 0 is cut away with it.
std::string entry_line(const Contact& c)
{
    return record(0, c).substr(9);
}

std::string seed_record(int i)
{
    switch (i) {
    case 1:
        return record(1, zhang);
    case 2:
        return record(2, wang);
    // Any number but 1 or 2 gives the third seed.
    default:
        return record(3, chen);
    }
}

std::string thirteen_records_book()
{
    std::vector<std::string> records = {seed_record(1), seed_record(2), seed_record(3)};
    for (int i = 4; i <= 13; ++i) {
        const std::string n = std::to_string(i);
        // The added zero keeps the phone at 11 digits: 4 gives 13900000004 and 10 gives
        // 13900000010.
        records.push_back(record(i, {"客户" + n, "139000000" + std::string(i < 10 ? "0" : "") + n, "c" + n + "@mail.com", "办公类"}));
    }
    return book(records);
}

FourteenthAdds fourteenth_adds()
{
    // Both outcomes begin with the same screen, since a copy sees 13 records and takes its entry
    // before the add succeeds or is refused.
    const std::string asked = add_start(13) + entry_prompt();
    return {{{{"赵六", "13800000006", "zhao@mail.com", "个人类"}, {"孙七", "13800000007", "sun@mail.com", "商务类"}}},
            asked + added_line() + continue_prompt(),
            asked + open_failed_line() + continue_prompt()};
}

std::string book(const std::vector<std::string>& records)
{
    std::string text = banner_line() + header_line();
    for (const std::string& r : records) {
        text += r;
    }
    return text;
}

std::string seed_book()
{
    return book({seed_record(1), seed_record(2), seed_record(3)});
}

// The record after the deleted one moves up: chen is number 3 in the seed book and number 2 here.
std::string seeds_without_wang()
{
    return book({record(1, zhang), record(2, chen)});
}

// ---- the dialogue ---------------------------------------------------------------

std::string menu_with(int count)
{
    return menu_screen() + std::to_string(count);
}

std::string modify_asked(int position)
{
    return gbk("请按以下顺序修改信息，其中编号为：") + std::to_string(position) + "\n" + header_line();
}

std::string add_asked(int count)
{
    return add_question() + gbk("当前文件中总人数为：") + std::to_string(count) + "\n";
}

std::string add_start(int count)
{
    return menu_with(count) + add_asked(count);
}

// The question comes back without the menu or the count line, unlike in add_start().
std::string add_duplicate()
{
    return gbk("您添加的联系人重复！已返回初始添加阶段!\n\n") + add_question();
}

}  // namespace support
