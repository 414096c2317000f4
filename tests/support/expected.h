// expected.h: what the program writes, built from readable text: the book
// in its layout and the texts of its dialogue. Every text is GBK, as the
// program prints or stores it.
#pragma once

#include <array>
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

std::string seed_record(int i);  // 1 to 3, with its line feed
// Banner, header and the given record lines.
std::string book(const std::vector<std::string>& records = {});
// A book one record short of the capacity: the seed records and ten more.
std::string thirteen_records_book();
// Two copies adding the 14th record to that book at once: their contacts,
// and what a copy shows for its add done and for its add refused.
struct FourteenthAdds {
    std::array<Contact, 2> contacts;
    std::string added;
    std::string refused;
};
FourteenthAdds fourteenth_adds();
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

// What a terminal gets where a menu step clears the screen: cursor home,
// then the whole screen erased (nothing on a pipe).
inline constexpr std::string_view clear_sequence = "\x1b[H\x1b[2J";

// The menu screen and the record count a menu step prints after it.
std::string menu_with(int count);
// Modify's request for the replacement line of the match at that position,
// with the header over it.
std::string modify_asked(int position);
// The add's question and the line with the record count under it.
std::string add_asked(int count);
// The screen up to the two numbers: menu, record count, question, count line.
std::string add_start(int count = 3);
// The message of a duplicate entry, and the add's question after it.
std::string add_duplicate();

// ---- the fixed texts --------------------------------------------------------------

// A text the program prints or stores as it stands, written readable;
// calling it gives its GBK bytes.
struct FixedText {
    std::string_view utf8;
    std::string operator()() const { return gbk(utf8); }
};

// The book's two head lines.
inline constexpr FixedText banner_line{"*************** 手机通讯管理系统 ***************\n"};
inline constexpr FixedText header_line{"编号     姓名     电话            邮箱                  分类\n"};
// The menu screen up to and including the choice prompt.
inline constexpr FixedText menu_screen{"\t\t *****手机通讯录管理系统***** \n"
                                       "\t\t\t 1.查看功能\n"
                                       "\t\t\t 2.增加功能\n"
                                       "\t\t\t 3.拨号功能\n"
                                       "\t\t\t 4.修改功能\n"
                                       "\t\t\t 5.删除功能\n"
                                       "\t\t\t 6.退出系统\n"
                                       "\t\t\t 请您选择（1-6)："};
inline constexpr FixedText continue_prompt{"\n按0返回主菜单，按其他任意键退出系统\n"};
inline constexpr FixedText view_question{"请选择您需要查看的类别（A-C）：A 办公类 B 个人类 C 商务类\n"};
inline constexpr FixedText view_wrong_option{"您输入的选项有误，已返回主菜单，请重新选择！"};  // no line feed
inline constexpr FixedText dial_prompt{"请输入您需要拨号的用户的姓名：\n"};
inline constexpr FixedText modify_prompt{"请输入您需要修改的用户的姓名：\n"};
inline constexpr FixedText delete_prompt{"请输入您需要删除的用户的姓名：\n"};
inline constexpr FixedText add_question{"请输入需要从编号几开始添加，以及需要添加的总人数,输入两个参数是注意空一格\n"};
// Both numbers asked for again: over the limit, or no two integers.
inline constexpr FixedText add_limit{
    "通信录总录入信息不能超过15条，请重新确定添加人数\n"
    "函数的第一个参数为从编号几开始添加，函数第二个参数为需要添加的总人数,输入两个参数是注意空一格\n"};
inline constexpr FixedText add_not_two_numbers{"输入有误，请输入两个整数，中间空一格\n"};
// The request for one entry line, with the entry's column header.
inline constexpr FixedText entry_prompt{"请按以下顺序输入添加人信息\n姓名     电话            邮箱                  分类\n"};
inline constexpr FixedText added_line{"添加成功！\n"};
inline constexpr FixedText modified_line{"修改成功！\n"};
inline constexpr FixedText deleted_line{"删除成功！\n"};
inline constexpr FixedText not_found_line{"通讯录中没有此人！\n"};
inline constexpr FixedText open_failed_line{"打开文件失败\n"};

}  // namespace support
