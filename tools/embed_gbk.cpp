// embed_gbk: turns a UTF-8 source fragment into the same fragment with every
// non-ASCII byte written as a three-digit octal escape of its GBK encoding.
//
// The program's texts are kept readable (Chinese, UTF-8) in one file; the
// build runs this tool over it so that every compiler, g++ and clang alike,
// sees plain ASCII source whose string literals hold GBK bytes.
//
// Usage: embed_gbk INPUT OUTPUT
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: embed_gbk INPUT OUTPUT\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "embed_gbk: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::cerr << "embed_gbk: no UTF-8 to GBK conversion available\n";
        return 1;
    }
    std::string gbk(text.size() * 2 + 16, '\0');
    char* src = text.data();
    std::size_t src_left = text.size();
    char* dst = gbk.data();
    std::size_t dst_left = gbk.size();
    if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<std::size_t>(-1)) {
        std::cerr << "embed_gbk: " << argv[1] << ": text at byte " << (text.size() - src_left)
                  << " has no GBK form (errno " << errno << ")\n";
        iconv_close(cd);
        return 1;
    }
    iconv_close(cd);
    gbk.resize(gbk.size() - dst_left);

    std::string out;
    out.reserve(gbk.size() * 4);
    out += "// Generated from " + std::string(argv[1]) + " by embed_gbk; do not edit.\n";
    for (unsigned char c : gbk) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Octal escapes stop after three digits, so a following digit or
            // letter can never extend them (a hex escape would).
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\%03o", c);
            out += esc;
        }
    }
    std::ofstream os(argv[2], std::ios::binary);
    os << out;
    return os ? 0 : 1;
}
