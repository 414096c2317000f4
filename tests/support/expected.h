// expected.h: what the program writes, built from readable text: the book
// in its layout and the texts of its dialogue. Every text is GBK, as the
// program prints or stores it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/gbk.h"

namespace support {

// ---- the book -----------------------------------------------------------------

// A contact written readable; record() lays it out.
struct Contact {
    std::string name;      // UTF-8
    std::string phone;
    std::string email;
    std::string category;  // UTF-8
};

// The three seeds, and a second contact of a seed's name.
inline const Contact zhang{"张三", "12300000001", "zhangsan@mail.com", "商务类"};
inline const Contact wang{"王小明", "12300000002", "wangxm01@mail.com", "办公类"};
inline const Contact chen{"陈小红", "12300000003", "chenxh01@mail.com", "个人类"};
inline const Contact wang_too{"王小明", "13900000099", "wangxm99@mail.com", "商务类"};

// A record line in the layout: number column, name, phone, e-mail,
// category, line feed.
std::string record(int number, std::string_view name_utf8, std::string_view phone, std::string_view email,
                   std::string_view category_utf8);
std::string record(int number, const Contact& c);
// The line a user types to add the contact: its record without the number
// column, as the header over the entry shows the columns.
std::string entry_line(const Contact& c);

std::string banner_line();       // with its line feed
std::string header_line();       // with its line feed
std::string seed_record(int i);  // 1 to 3, with its line feed
// Banner, header and the given record lines.
std::string book(const std::vector<std::string>& records = {});
std::string seed_book();           // banner, header, three seeds: 299 bytes
std::string seeds_without_wang();  // the seed book after 王小明 is deleted

// A change in a table of cases: its name, the input, everything it prints
// and the book it leaves.
struct ChangeCase {
    const char* label;
    std::string input;
    std::string out;
    std::string book;
};

// ---- the dialogue ---------------------------------------------------------------

// The menu screen up to and including the choice prompt.
std::string menu_screen();
// The menu screen and the record count a menu step prints after it.
std::string menu_with(int count);
std::string continue_prompt();   // with its leading and trailing line feed
std::string view_question();     // the category question, as a line
std::string view_wrong_option(); // the wrong letter's message, with no line feed
std::string dial_prompt();       // the name question of the dial, as a line
std::string modify_prompt();     // the name question of modify, as a line
std::string delete_prompt();     // the name question of delete, as a line
// Modify's request for the replacement line of the match at that position,
// with the header over it.
std::string modify_asked(int position);
// The add's question for the two numbers, as a line.
std::string add_question();
// The question and the line with the record count under it.
std::string add_asked(int count);
// The screen up to the two numbers: menu, record count, question, count line.
std::string add_start(int count = 3);
// The request for one entry line, with the entry's column header.
std::string entry_prompt();
std::string added_line();
std::string modified_line();
std::string deleted_line();
std::string not_found_line();
std::string open_failed_line();

}  // namespace support
