// The book under hostile conditions: a data file that vanishes, is not a
// plain file, may not be written, runs out of room, holds lines longer than
// a row, sits behind a path too long to resolve, or is shared by two
// programs at once. No success is reported that is not true, no run hangs,
// and no file is changed that the user protected.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "change_dialogue.h"
#include "storage/layout.h"
#include "support/machine.h"
#include "support/process.h"
#include "support/session.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace change_dialogue;
using support::gbk;
using support::utf8;

// ---- the add dialogue ---------------------------------------------------------

const Contact li{"李四", "13911112222", "lisi0001@mail.com", "个人类"};
const Contact zhao{"赵六", "13933334444", "zhaoliu1@mail.com", "商务类"};

// The entry line the user types for a contact: its record line without the
// number column.
std::string entry(const Contact& c)
{
    return line(0, c).substr(layout::number_width);
}

std::string add_asked(int count)
{
    return gbk("请输入需要从编号几开始添加，以及需要添加的总人数,输入两个参数是注意空一格\n当前文件中总人数为：") +
           std::to_string(count) + "\n";
}

const std::string entry_prompt = gbk("请按以下顺序输入添加人信息\n姓名     电话            邮箱                  分类\n");
const std::string added = gbk("添加成功！\n");

// A menu step whose load cannot use the file.
std::string menu_failed()
{
    return support::menu_screen() + open_failed + "0";
}

// The replacement line of a modify of 陈小红.
const std::string typed = line(3, {"陈小红", "13911119999", "chen.new@mail.com", "商务类"});

// ---- helpers ------------------------------------------------------------------

// ---- a file that is not a plain file ------------------------------------------------

TEST(HostileFile, NotAPlainFileIsRefusedWithoutHangingAtStartOrLater)
{
    // Devices of the test's own, where it can make them: a rewrite that
    // went wrong would replace these, not the system's.
    const bool own_devices = ::geteuid() == 0;
    struct Kind {
        const char* label;
        std::function<void(const fs::path& dir)> make;
    };
    const auto device = [own_devices](const char* system, unsigned minor) {
        return [own_devices, system, minor](const fs::path& dir) {
            fs::path target = system;
            if (own_devices) {
                target = dir / "device";
                ASSERT_EQ(::mknod(target.c_str(), S_IFCHR | 0666, ::makedev(1, minor)), 0);
            }
            fs::create_symlink(target, dir / "a.txt");
        };
    };
    const Kind kinds[] = {
        {"FIFO", [](const fs::path& dir) { ASSERT_EQ(::mkfifo((dir / "a.txt").c_str(), 0644), 0); }},
        {"symlink to /dev/zero", device("/dev/zero", 5)},
        {"symlink to /dev/null", device("/dev/null", 3)},
    };
    const std::string add_refused = add_asked(0) + entry_prompt + open_failed + support::continue_prompt();
    for (const Kind& k : kinds) {
        for (const bool at_start : {true, false}) {
            SCOPED_TRACE(std::string(k.label) + (at_start ? " at start" : " in the middle of a session"));
            support::ProcessOptions options;
            options.timeout = std::chrono::seconds(5);
            std::string out;
            if (at_start) {
                options.setup = k.make;
                options.input = "2\n4 1\n" + entry(li);
                out = open_failed + menu_failed() + add_refused;
            } else {
                // The modify's rewrite, the next load and the append meet it.
                options.input = "4\n";
                options.steps = {{modify_prompt,
                                  [&k](const fs::path& dir) {
                                      fs::remove(dir / "a.txt");
                                      k.make(dir);
                                  },
                                  gbk("陈小红\n") + typed + "0\n2\n4 1\n" + entry(li)}};
                out = menu_with(3) + modify_prompt + modify_asked(3) + open_failed + support::continue_prompt() +
                      menu_failed() + add_refused;
            }
            const support::ProcessResult r = support::run_process(options);
            ASSERT_FALSE(r.timed_out);
            EXPECT_EQ(r.exit_status, 0);
            EXPECT_LT(r.elapsed - r.input_closed_at, std::chrono::seconds(1));
            EXPECT_EQ(utf8(r.out), utf8(out));
        }
    }
}

}  // namespace
