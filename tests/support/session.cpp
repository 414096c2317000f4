// session.cpp: in-process sessions, GBK conversion and the expected book.
#include "tests/support/session.h"

#include <iconv.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "console/console.h"
#include "menu.h"

namespace support {

namespace fs = std::filesystem;

// ---- conversion -------------------------------------------------------------

namespace {

std::string convert(std::string_view text, const char* to, const char* from, bool escape_bad)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error("iconv_open failed");
    }
    std::string out;
    std::string in(text);
    char* src = in.data();
    std::size_t left = in.size();
    while (left > 0) {
        char buf[256];
        char* dst = buf;
        std::size_t room = sizeof buf;
        const std::size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(buf, static_cast<std::size_t>(dst - buf));
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            if (!escape_bad) {
                iconv_close(cd);
                throw std::runtime_error("text has no form in " + std::string(to));
            }
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", static_cast<unsigned char>(*src));
            out += esc;
            ++src;
            --left;
        }
    }
    iconv_close(cd);
    return out;
}

// Serves the steps one read at a time, running each step's hook first.
class StepSource final : public console::Source {
public:
    explicit StepSource(const std::vector<Step>& steps) : steps_(steps) {}

    std::size_t read(char* buf, std::size_t cap) override
    {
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
        const std::size_t n = std::min(cap, data_.size() - offset_);
        std::memcpy(buf, data_.data() + offset_, n);
        offset_ += n;
        return n;
    }

private:
    const std::string& current() const { return data_; }

    const std::vector<Step>& steps_;
    std::size_t next_ = 0;
    std::string data_;
    std::size_t offset_ = 0;
};

// Standard output; as a terminal it clears the way the real one does.
class StringSink final : public console::Sink {
public:
    explicit StringSink(bool terminal) : terminal_(terminal) {}
    void write(std::string_view bytes) override { data += bytes; }
    void clear_screen() override
    {
        if (terminal_) {
            data += "\x1b[H\x1b[2J";
        }
    }
    std::string data;

private:
    bool terminal_;
};

}  // namespace

std::string gbk(std::string_view utf8_text)
{
    return convert(utf8_text, "GBK", "UTF-8", false);
}

std::string utf8(std::string_view gbk_text)
{
    return convert(gbk_text, "UTF-8", "GBK", true);
}

// ---- scratch directories ----------------------------------------------------

ScratchDir::ScratchDir() : old_(fs::current_path()), dir_("phonebook-test")
{
    fs::current_path(dir_.path());
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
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
    StringSink out(r.terminal);
    console::bind(in, out);
    console::set_pause([&] { session.pauses.push_back({out.data.size()}); });
    session.status = run_phonebook();
    console::unbind();
    console::set_pause({});
    session.out = out.data;
    session.file = read_file("a.txt");
    return session;
}

Session run_gbk(std::string_view input)
{
    return run(Run{{Step{std::string(input)}}});
}

Session run_text(std::string_view input_utf8)
{
    return run_gbk(gbk(input_utf8));
}

std::optional<std::string> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in || fs::is_directory(path)) {
        return std::nullopt;
    }
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// ---- the expected book ------------------------------------------------------

std::string banner_line()
{
    return gbk("*************** 手机通讯管理系统 ***************\n");
}

std::string header_line()
{
    return gbk("编号     姓名     电话            邮箱                  分类\n");
}

std::string record(int number, std::string_view name_utf8, std::string_view phone,
                   std::string_view email, std::string_view category_utf8)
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

std::string seed_record(int i)
{
    switch (i) {
    case 1:
        return record(1, "张三", "12300000001", "zhangsan@mail.com", "商务类");
    case 2:
        return record(2, "王小明", "12300000002", "wangxm01@mail.com", "办公类");
    default:
        return record(3, "陈小红", "12300000003", "chenxh01@mail.com", "个人类");
    }
}

std::string seed_book()
{
    return banner_line() + header_line() + seed_record(1) + seed_record(2) + seed_record(3);
}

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

std::string view_question()
{
    return gbk("请选择您需要查看的类别（A-C）：A 办公类 B 个人类 C 商务类\n");
}

std::string not_found_line()
{
    return gbk("通讯录中没有此人！\n");
}

std::string continue_prompt()
{
    return gbk("\n按0返回主菜单，按其他任意键退出系统\n");
}

}  // namespace support
