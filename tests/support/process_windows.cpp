// process_windows.cpp: CreateProcessW and a timed read of the real
// executable. A wrapper command and a file size limit are the POSIX
// runner's: asking for them here throws.
#include <windows.h>

#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/windows_io.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace support {

namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;

namespace {

using windows_io::UniqueHandle;

constexpr DWORD pipe_room = 1 << 16;
constexpr int start_attempts = 5;

// A pipe of which only the child's end is inherited.
void make_pipe(UniqueHandle& read, UniqueHandle& write, DWORD room, bool child_reads)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (CreatePipe(&read_end, &write_end, &inherit, room) == 0) {
        throw std::runtime_error("CreatePipe failed");
    }
    read = UniqueHandle(read_end);
    write = UniqueHandle(write_end);
    SetHandleInformation(child_reads ? write.get() : read.get(), HANDLE_FLAG_INHERIT, 0);
}

// The process's own environment with `extra` (NAME=VALUE) added.
std::wstring environment_with(const std::vector<std::string>& extra)
{
    std::wstring block;
    wchar_t* own = GetEnvironmentStringsW();
    for (const wchar_t* p = own; *p != L'\0'; p += wcslen(p) + 1) {
        block += p;
        block += L'\0';
    }
    FreeEnvironmentStringsW(own);
    for (const std::string& e : extra) {
        block += fs::path(e).wstring();
        block += L'\0';
    }
    block += L'\0';
    return block;
}

}  // namespace

std::optional<std::string> find_program(const std::string& name)
{
    std::wstring found(MAX_PATH, L'\0');
    const std::wstring wide = fs::path(name).wstring();
    const DWORD n = SearchPathW(nullptr, wide.c_str(), L".exe", static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (n == 0 || n >= found.size()) {
        return std::nullopt;
    }
    found.resize(n);
    return fs::path(found).string();
}

ProcessResult run_process(const ProcessOptions& options)
{
    if (!options.wrapper.empty() || options.file_size_limit >= 0 || options.address_space_limit >= 0) {
        throw std::runtime_error("wrapper commands and limits need POSIX");
    }
    std::optional<TempDir> scratch;
    const fs::path dir = run_dir(options, scratch);

    UniqueHandle in_read;
    UniqueHandle in_write;
    UniqueHandle out_read;
    UniqueHandle out_write;
    // The child's ends are inheritable until it has started: a program
    // started meanwhile from another thread would inherit them too, and
    // keep this run's output open until it ends. One start at a time.
    static std::mutex starting;
    std::unique_lock<std::mutex> one_start(starting);
    make_pipe(in_read, in_write, std::max<DWORD>(pipe_room, static_cast<DWORD>(options.input.size())), true);
    make_pipe(out_read, out_write, pipe_room, false);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read.get();
    startup.hStdOutput = out_write.get();
    startup.hStdError = out_write.get();
    const std::wstring exe = fs::path(phonebook_path()).wstring();
    std::wstring command = L"\"" + exe + L"\"";
    std::wstring env = environment_with(options.env);
    const std::wstring cwd = dir.wstring();
    PROCESS_INFORMATION info{};

    // Under Wine, CreateProcessW fails now and then before any of the
    // program has run; a later try starts it cleanly. A program that cannot
    // start fails every try. The clock starts with the try that succeeds.
    clock::time_point start;
    std::string errors;
    for (int attempt = 1; info.hProcess == nullptr; ++attempt) {
        start = clock::now();
        if (CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                           env.data(), cwd.c_str(), &startup, &info) != 0) {
            break;
        }
        const std::string error = std::to_string(GetLastError());
        errors += " " + error;
        if (attempt == start_attempts) {
            throw std::runtime_error("CreateProcessW failed, errors:" + errors);
        }
        std::cerr << "CreateProcessW failed (error " << error << "), trying again\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const UniqueHandle process(info.hProcess);
    const UniqueHandle thread(info.hThread);
    in_read.close();
    out_write.close();
    one_start.unlock();

    ProcessResult result;
    std::mutex guard;
    std::condition_variable grown;
    bool ended = false;
    // Anonymous pipes cannot be waited on with a time-out: a thread reads.
    std::thread reader([&] {
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(out_read.get(), buf, sizeof buf, &n, nullptr) != 0 && n > 0) {
            const std::lock_guard<std::mutex> lock(guard);
            result.chunks.push_back({clock::now() - start, std::string(buf, n)});
            result.out.append(buf, n);
            grown.notify_all();
        }
        const std::lock_guard<std::mutex> lock(guard);
        ended = true;
        grown.notify_all();
    });
    const auto write = [&](const std::string& bytes) {
        if (in_write.valid()) {
            windows_io::write_all(in_write.get(), bytes);
        }
    };
    const clock::time_point deadline = start + options.timeout;
    // Waits until text shows past where the last wait ended; false at the
    // end of the output or the deadline.
    std::size_t seen = 0;
    const auto wait_for = [&](const std::string& text) {
        std::unique_lock<std::mutex> lock(guard);
        for (;;) {
            const std::size_t at = result.out.find(text, seen);
            if (at != std::string::npos) {
                seen = at + text.size();
                return true;
            }
            if (ended || grown.wait_until(lock, deadline) == std::cv_status::timeout) {
                return false;
            }
        }
    };
    write(options.input);
    for (const ProcessStep& step : options.steps) {
        if (!wait_for(step.after)) {
            break;
        }
        if (step.before) {
            step.before(dir);
        }
        result.steps_given_at.push_back(clock::now() - start);
        write(step.input);
    }
    if (options.close_stdin) {
        in_write.close();
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    if (WaitForSingleObject(process.get(), static_cast<DWORD>(std::max<long long>(left.count(), 0))) == WAIT_TIMEOUT) {
        result.timed_out = true;
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), INFINITE);
    }
    in_write.close();
    reader.join();
    result.elapsed = clock::now() - start;
    DWORD code = 0;
    if (!result.timed_out && GetExitCodeProcess(process.get(), &code) != 0) {
        result.exit_status = static_cast<int>(code);
    }
    if (options.read_book) {
        result.file = read_file(dir / "a.txt");
    }
    result.left = names_in(dir);
    return result;
}

}  // namespace support
