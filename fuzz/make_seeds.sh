#!/usr/bin/env bash
# make_seeds.sh: writes the seed corpus, fuzz/seeds/, from the readable
# sessions below. Run it again after changing them; the seeds are checked in.
#
# Each seed is one input of the harness (see harness.h): standard input, and
# after a line "--a.txt--" a data file body that the harness puts in place
# (behind the banner and header) at the next menu prompt, then standard
# input again. Text is written as UTF-8 and turned into GBK; after that,
# printf escapes (\n, \r, \t, \xHH, \0) are expanded, so raw bytes that are
# no GBK text can be written too.
set -euo pipefail
cd "$(dirname "$0")"
out=seeds
rm -rf "$out"
mkdir -p "$out"

gbk_length() { printf '%s' "$1" | iconv -f UTF-8 -t GBK | wc -c; }

# pad TEXT WIDTH: TEXT and spaces up to WIDTH bytes of GBK.
pad() {
    local text=$1 width=$2 n
    n=$(gbk_length "$text")
    printf '%s' "$text"
    while [ "$n" -lt "$width" ]; do
        printf ' '
        n=$((n + 1))
    done
}

# entry NAME PHONE EMAIL CATEGORY: a typed entry line, without line feed.
entry() { pad "$1" 9; pad "$2" 16; pad "$3" 22; printf '%s' "$4"; }
# record NUMBER NAME PHONE EMAIL CATEGORY: a whole record line.
record() { pad " $1" 9; entry "$2" "$3" "$4" "$5"; }

# seed NAME TEXT: writes one seed.
seed() {
    local name=$1 text=$2
    printf '%s' "$text" | iconv -f UTF-8 -t GBK | {
        # Expand the escapes only after the conversion.
        IFS= read -r -d '' converted || true
        printf '%b' "$converted"
    } > "$out/$name"
}

M='--a.txt--\n'
lisi=$(entry 李四 12300000004 lisi0001@mail.com 办公类)
zhao=$(entry 赵六 12300000006 zhao0001@mail.com 商务类)
twin=$(entry 王小明 12300000005 twin0001@mail.com 个人类)
dup_phone=$(entry 孙七 12300000002 sun00001@mail.com 个人类)
long_entry=$(entry 周八 12300000008 "$(printf 'x%.0s' {1..60})@mail.com" 商务类)$(printf '长%.0s' {1..80})
percent=$(entry '%n%s' 12300000009 '%d%x%p%n@mail.com' 办公类)

book() {  # book N: a body of N well-formed records
    local i
    for i in $(seq 1 "$1"); do
        record "$i" "人$i" "$(printf '123%08d' "$i")" "p$i@mail.com" 个人类
        printf '\\n'
    done
}

# ---- the menu and its ends ---------------------------------------------------
seed exit '6\n'
seed choices_outside '0\n'
seed choice_not_number 'abc\n'
seed choice_huge '99999999999999999999\n'
seed choice_int_min '-2147483648\n'
seed choice_signs '+1\nA\n0\n-1\n'
seed choice_crlf '1\r\nA\r\n0\r\n3\r\n王小明\r\n0\r\n6\r\n'
seed answer_rest '1\nA\n01\nC\nx\n'
seed empty ''

# ---- view ----------------------------------------------------------------------
seed view_all '1\nA\n0\n1\nB\n0\n1\nC\n0\n1\na\n0\n1\n\n0\n6\n'
seed view_letter_line '1\nA and more\n0\n1 C\nx\n'

# ---- dial ----------------------------------------------------------------------
seed dial_found '3\n王小明\n0\n3\n张三\n0\n3\n陈小红   \nx\n'
seed dial_not_found '3\n无名氏\n0\n3\n\n0\n3\n王小明明明明明明明明明明明明明明明明\nx\n'

# ---- add -----------------------------------------------------------------------
seed add_three "2\n4 3\n$lisi\n$zhao\n$twin\n0\n1\nC\n0\n3\n赵六\nx\n"
seed add_limits "2\n1 15\n10 6\n1 14\n$lisi\n\n\n\n\n\n\n\n\n\n\n\n\n\n0\n1\nA\n6\n"
seed add_capacity "2\n4 12\n4 11\n$lisi\n$zhao\nx\n"
seed add_zero_negative "2\n4 0\n0\n2\n-5 2\n$lisi\n$zhao\n0\n2\n0 1\n$lisi\nx\n"
seed add_bad_numbers "2\nabc\n4\nx y\n4 99999999999\n4 1\n$lisi\nx\n"
seed add_duplicate "2\n4 2\n$lisi\n$dup_phone\n6 1\n$zhao\n0\n2\n7 2\n$zhao\n$zhao\n8 1\n$twin\nx\n"
seed add_long_entry "2\n4 2\n$long_entry\n$lisi\n0\n1\nC\nx\n"
seed add_long_numbers "2\n4 2$(printf 'x%.0s' {1..99})$lisi\n$zhao\n0\n1\nA\nx\n"
seed add_percent "2\n4 1\n$percent\n0\n1\nA\n0\n3\n%n%s\nx\n"
seed add_two_digit "2\n10 3\n$lisi\n$zhao\n$twin\n0\n1\nA\n0\n5\n李四     \nx\n"
seed add_start_min "2\n-9999999 1\n$lisi\n0\n2\n-10000000 1\n1 1\n$zhao\nx\n"

# ---- modify --------------------------------------------------------------------
seed modify_third "4\n陈小红\n$(record 3 陈小红 12300000033 chenxh02@mail.com 商务类)\n0\n1\nC\nx\n"
seed modify_not_found '4\n无名氏\n0\n4\n\nx\n'
seed modify_long_line "4\n王小明\n$(record 2 王小明 12300000002 wangxm01@mail.com 办公类)$(printf '长%.0s' {1..100})\n0\n1\nA\nx\n"
seed modify_same_line "4\n张三 \n$(record 1 张三 12300000001 zhangsan@mail.com 商务类)\n0\n6\n"
seed modify_twins "2\n4 1\n$twin\n0\n4\n王小明\n$(record 2 王小明 12300000022 a@mail.com 办公类)\n$(record 4 王小明 12300000044 b@mail.com 个人类)\n0\n3\n王小明\nx\n"
seed modify_free_text '4\n陈小红\nnot a record at all %n\n0\n1\nB\n0\n3\n陈小红\nx\n'

# ---- delete --------------------------------------------------------------------
seed delete_one '5\n王小明\n0\n1\nA\n0\n1\nC\nx\n'
seed delete_padded '5\n张三 \n0\n5\n张三\n0\n5\n陈小红\n0\n5\n王小明\n0\n1\nA\nx\n'
seed delete_twins "2\n4 1\n$twin\n0\n5\n王小明\n0\n3\n王小明\nx\n"
seed delete_not_found '5\n无名氏\n0\n5\n\nx\n'

# ---- data files put in place between two menu steps -------------------------
seed file_empty_book "6\n${M}1\nA\n0\n3\n张三\n0\n4\n张三\n0\n5\n张三\n0\n2\n1 1\n$lisi\nx\n"
seed file_full_book "${M}$(book 14)${M}5\n人3\n0\n1\nB\n0\n2\n15 1\n1 1\nx\n"
seed file_past_the_table "${M}$(book 17)${M}5\n人2\n0\n4\n人5\n$(record 5 人5 12300000555 new@mail.com 办公类)\n0\n1\nB\nx\n"
seed file_thirteen "${M}$(book 13)${M}5\n人1\n0\n1\nB\nx\n"
seed file_long_lines "${M}$(record 1 长行 12300000001 l@mail.com 办公类)$(printf '长%.0s' {1..600})\\n$(printf 'y%.0s' {1..1200})\\n${M}1\nA\n0\n4\n长行\n$(record 1 长行 12300000001 l@mail.com 办公类)\n0\n1\nA\nx\n"
seed file_no_last_line_feed "${M}$(record 1 无尾 12300000001 n@mail.com 商务类)${M}2\n4 1\n$lisi\n0\n1\nC\n0\n5\n无尾\nx\n"
seed file_zero_bytes "${M}\\0\\0 1       张三\\0     12300000001     z@mail.com            商务类\\n\\0\\n${M}1\nC\n0\n5\n张三\n0\n3\n张三\nx\n"
seed file_blank_lines "${M}\\n\\n\\n$(record 1 张三 12300000001 z@mail.com 商务类)\\n${M}5\n\n0\n3\n\n0\n5\n张三\nx\n"
seed file_odd_numbers "${M}$(record 12345678 张三 12300000001 z@mail.com 商务类)\\n 123456789 李四\\n-1 王五\\n 1\\n 99      陈小红   12300000003\\n${M}5\n张三\n0\n1\nC\n0\n2\n-9999999 1\n$lisi\nx\n"
seed file_cut_character "${M}$(record 1 半字 12300000001 h@mail.com 个人类)$(printf 'a%.0s' {1..34})长\\n${M}4\n半字\n$(record 1 半字 12300000001 h@mail.com 个人类)$(printf 'b%.0s' {1..35})长\n0\n1\nB\nx\n"
seed file_crlf "${M}$(record 1 回车 12300000001 r@mail.com 办公类)\\r\\n${M}1\nA\n0\n5\n回车\nx\n"
seed file_twice "${M}$(book 3)${M}1\nB\n0\n${M}$(book 5)${M}5\n人4\n0\n1\nB\nx\n"

# ---- every byte value, and input that ends anywhere ---------------------------
all_bytes=''
for i in $(seq 1 255); do
    all_bytes+=$(printf '\\x%02x' "$i")
done
seed bytes_as_name "3\n${all_bytes}\n0\n4\n${all_bytes}\n0\n5\n${all_bytes}\nx\n"
seed bytes_as_entry "2\n4 1\n${all_bytes}\\0\n0\n1\nA\nx\n"
seed bytes_as_answer "1\nA\n\\xff\n"
seed cut_name '3\n王小'
seed cut_numbers '2\n4'
seed cut_entry "2\n4 2\n$lisi\n李四"
seed cut_replacement '4\n陈小红\n 3       陈小'
seed cut_letter '1\n'
seed cut_crlf '1\r'

echo "$(ls "$out" | wc -l) seeds in $out/"
