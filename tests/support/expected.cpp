// expected.cpp: the expected book and dialogue texts.
#include "tests/support/expected.h"

namespace support {

// ---- the book -----------------------------------------------------------------

std::string record(int number, std::string_view name_utf8, std::string_view phone, std::string_view email,
                   std::string_view category_utf8)
{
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

std::string entry_line(const Contact& c)
{
    return record(0, c).substr(9);
}

std::string banner_line()
{
    return gbk("*************** 手机通讯管理系统 ***************\n");
}

std::string header_line()
{
    return gbk("编号     姓名     电话            邮箱                  分类\n");
}

std::string seed_record(int i)
{
    switch (i) {
    case 1:
        return record(1, zhang);
    case 2:
        return record(2, wang);
    default:
        return record(3, chen);
    }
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

std::string seeds_without_wang()
{
    return book({record(1, zhang), record(2, chen)});
}

// ---- the dialogue ---------------------------------------------------------------

std::string menu_screen()
{
    return gbk("\t\t *****手机通讯录管理系统***** \n"
               "\t\t\t 1.查看功能\n"
               "\t\t\t 2.增加功能\n"
               "\t\t\t 3.拨号功能\n"
               "\t\t\t 4.修改功能\n"
               "\t\t\t 5.删除功能\n"
               "\t\t\t 6.退出系统\n"
               "\t\t\t 请您选择（1-6)：");
}

std::string menu_with(int count)
{
    return menu_screen() + std::to_string(count);
}

std::string continue_prompt()
{
    return gbk("\n按0返回主菜单，按其他任意键退出系统\n");
}

std::string view_question()
{
    return gbk("请选择您需要查看的类别（A-C）：A 办公类 B 个人类 C 商务类\n");
}

std::string view_wrong_option()
{
    return gbk("您输入的选项有误，已返回主菜单，请重新选择！");
}

std::string dial_prompt()
{
    return gbk("请输入您需要拨号的用户的姓名：\n");
}

std::string modify_prompt()
{
    return gbk("请输入您需要修改的用户的姓名：\n");
}

std::string delete_prompt()
{
    return gbk("请输入您需要删除的用户的姓名：\n");
}

std::string modify_asked(int position)
{
    return gbk("请按以下顺序修改信息，其中编号为：") + std::to_string(position) + "\n" + header_line();
}

std::string add_question()
{
    return gbk("请输入需要从编号几开始添加，以及需要添加的总人数,输入两个参数是注意空一格\n");
}

std::string add_asked(int count)
{
    return add_question() + gbk("当前文件中总人数为：") + std::to_string(count) + "\n";
}

std::string add_start(int count)
{
    return menu_with(count) + add_asked(count);
}

std::string entry_prompt()
{
    return gbk("请按以下顺序输入添加人信息\n姓名     电话            邮箱                  分类\n");
}

std::string added_line()
{
    return gbk("添加成功！\n");
}

std::string modified_line()
{
    return gbk("修改成功！\n");
}

std::string deleted_line()
{
    return gbk("删除成功！\n");
}

std::string not_found_line()
{
    return gbk("通讯录中没有此人！\n");
}

std::string open_failed_line()
{
    return gbk("打开文件失败\n");
}

}  // namespace support
