// change_dialogue.h: the books and the dialogue texts that the modify,
// delete and rewrite tests expect, written readable.
#pragma once

#include <string>
#include <vector>

#include "tests/support/session.h"

namespace change_dialogue {

// ---- the book -------------------------------------------------------------

struct Contact {
    std::string name;
    std::string phone;
    std::string email;
    std::string category;
};

inline const Contact zhang{"张三", "12300000001", "zhangsan@mail.com", "商务类"};
inline const Contact wang{"王小明", "12300000002", "wangxm01@mail.com", "办公类"};
inline const Contact chen{"陈小红", "12300000003", "chenxh01@mail.com", "个人类"};
// A second contact of the same name.
inline const Contact wang_too{"王小明", "13900000099", "wangxm99@mail.com", "商务类"};

// The contact's record line under the given number, GBK.
inline std::string line(int number, const Contact& c)
{
    return support::record(number, c.name, c.phone, c.email, c.category);
}

// Banner, header and the given record lines.
inline std::string book(const std::vector<std::string>& records)
{
    std::string text = support::banner_line() + support::header_line();
    for (const std::string& r : records) {
        text += r;
    }
    return text;
}

// The seed book after 王小明 is deleted.
inline std::string seeds_without_wang()
{
    return book({line(1, zhang), line(2, chen)});
}

// The first piece of input, with the book put in place before the menu
// step loads it.
inline support::Step with_book(std::string book_bytes, std::string input)
{
    return support::Step{std::move(input), [b = std::move(book_bytes)] { support::write_file("a.txt", b); }};
}

// ---- the dialogue -----------------------------------------------------------

// What one menu step shows before the operation's own dialogue.
inline std::string menu_with(int count)
{
    return support::menu_screen() + std::to_string(count);
}

inline std::string modify_asked(int position)
{
    return support::gbk("请按以下顺序修改信息，其中编号为：") + std::to_string(position) + "\n" +
           support::header_line();
}

inline const std::string modify_prompt = support::gbk("请输入您需要修改的用户的姓名：\n");
inline const std::string delete_prompt = support::gbk("请输入您需要删除的用户的姓名：\n");
inline const std::string modified = support::gbk("修改成功！\n");
inline const std::string deleted = support::gbk("删除成功！\n");
inline const std::string not_found = support::gbk("通讯录中没有此人！\n");
inline const std::string open_failed = support::gbk("打开文件失败\n");

}  // namespace change_dialogue
