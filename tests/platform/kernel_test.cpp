// The kernel room: last error, code pages, wsprintfW, files and paths, the
// module path, the clock, the local heap and the wide-string helpers.
#include "internal/kernel_diag.h"
#include "internal/utf8.h"
#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The second thread must start with ERROR_SUCCESS although this one has just set
// ERROR_ACCESS_DENIED, and the code it then sets must not show up here. A last error held in one
// shared variable would fail both expectations.
TEST(kernelErrors, LastErrorIsPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    // Starts as 1, not 0, so that a thread body that never ran could not pass for one that read
    // ERROR_SUCCESS.
    DWORD seen = 1;
    std::thread other([&seen] {
        seen = GetLastError();
        SetLastError(ERROR_INVALID_PARAMETER);
    });
    // The join has to come before `seen` is read: it orders the other thread's write before the
    // check.
    other.join();
    EXPECT_EQ(seen, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// ---- Code pages ------------------------------------------------------------

// "データ更新時間：" in code page 932.
const std::string kMarker932 =
    "\x83\x66\x81\x5B\x83\x5E\x8D\x58\x90\x56\x8E\x9E\x8A\xD4\x81\x46";
// Eight characters that take sixteen bytes in code page 932, two each. The buffer tests below
// count on both sizes.
const std::u16string kMarker = u"データ更新時間：";

// Asks for the size with a null output first, then converts into a string of just that size. The
// source length is passed explicitly, so an embedded NUL is converted like any other character and
// no terminator is added to the result.
std::u16string ToWide(UINT cp, const std::string &in, DWORD flags = 0) {
    const int n = MultiByteToWideChar(cp, flags, in.data(),
                                      static_cast<int>(in.size()), nullptr, 0);
    // A size of 0, which is what a rejected call returns, gives an empty string and skips the
    // second call. Callers see a failure as a mismatch with the text they wanted.
    std::u16string out(static_cast<size_t>(n), u'\0');
    if (n > 0) {
        EXPECT_EQ(MultiByteToWideChar(cp, flags, in.data(),
                                      static_cast<int>(in.size()), out.data(),
                                      n),
                  n);
    }
    return out;
}

// The same two steps as ToWide in the other direction. `used` goes to both calls, so it ends with
// what the converting call reported. It has to stay null for CP_UTF8, which is expected to refuse
// it with ERROR_INVALID_PARAMETER.
std::string ToBytes(UINT cp, const std::u16string &in, BOOL *used = nullptr) {
    const int n =
        WideCharToMultiByte(cp, 0, in.data(), static_cast<int>(in.size()),
                            nullptr, 0, nullptr, used);
    std::string out(static_cast<size_t>(n), '\0');
    if (n > 0) {
        EXPECT_EQ(WideCharToMultiByte(cp, 0, in.data(),
                                      static_cast<int>(in.size()), out.data(),
                                      n, nullptr, used),
                  n);
    }
    return out;
}

// Strings are compared as hex so that a failure shows lone surrogates, NULs and look-alike
// characters as numbers: U+FF5E prints as "FF5E ". Four digits, a space and the terminator take
// six of the eight places in `buf`.
std::string Hex(const std::u16string &s) {
    std::string out;
    char buf[8];
    for (char16_t c : s) {
        snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(c));
        out += buf;
    }
    return out;
}

std::string Hex(const std::string &s) {
    std::string out;
    char buf[8];
    for (char c : s) {
        // The cast keeps bytes from 80 up positive. Where char is signed, 83 would otherwise print
        // as FFFFFF83 and be cut by the small buffer.
        snprintf(buf, sizeof buf, "%02X ", static_cast<unsigned char>(c));
        out += buf;
    }
    return out;
}

// One input with its expected text. Both are string objects rather than pointers, so a row can
// hold a NUL inside its text.
struct DecodeCase {
    const char *name;
    UINT cp;
    std::string in;
    std::u16string want;
};

// Shows how many bytes one replacement stands for. In code page 932, 85 40 is a well-formed but
// unassigned pair and becomes a single "・", while in 83 20 the 20 cannot be a trail byte, so the
// lead alone is replaced and the space survives. In UTF-8 a cut-off E3 83 gives one U+FFFD, but ED
// A0 80 gives three, because A0 may not follow ED.
TEST(kernelCodePage, DecodesWithWindowsReplacements) {
    const DecodeCase cases[] = {
        {"marker", CP_ACP, kMarker932, kMarker},
        {"marker via 932", 932, kMarker932, kMarker},
        {"unassigned pair swallows its trail", CP_ACP, "\x41\x85\x40\x42",
         u"A・B"},
        {"lead before a non-trail byte", CP_ACP, "\x83\x20\x42", u"・ B"},
        {"lead before 7F", CP_ACP, "\x81\x7F", u"・\x7F"},
        {"trailing lone lead", CP_ACP, "A\x83", u"A・"},
        {"Microsoft's table, not JIS", CP_ACP, "\x5C\x7E\x81\x60\x81\x7C",
         u"\\~\uFF5E\uFF0D"},
        {"NEC and IBM rows", CP_ACP, "\x87\x40\xED\x40\xFA\x40\xFA\x55",
         u"\u2460\u7E8A\u2170\uFFE4"},
        {"half-width katakana", CP_ACP, "\xB1\xDF", u"\uFF71\uFF9F"},
        {"user-defined area", CP_ACP, "\xF0\x40", u"\uE000"},
        {"best-fit single bytes", CP_ACP, "\x80\xA0\xFD\xFE\xFF",
         u"\u0080\uF8F0\uF8F1\uF8F2\uF8F3"},
        {"embedded NUL", CP_ACP, std::string("A\0B", 3),
         std::u16string(u"A\0B", 3)},
        {"utf-8 invalid bytes", CP_UTF8, "\x41\xC0\x41\xE3\x83\x87\xFF",
         u"A\uFFFDAデ\uFFFD"},
        {"utf-8 supplementary", CP_UTF8, "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"utf-8 truncated at end", CP_UTF8, "\xE3\x83", u"\uFFFD"},
        {"utf-8 truncated mid-text", CP_UTF8,
         "\xE3\x83"
         "A",
         u"\uFFFDA"},
        {"utf-8 encoded surrogate", CP_UTF8, "\xED\xA0\x80",
         u"\uFFFD\uFFFD\uFFFD"},
        {"utf-8 overlong", CP_UTF8, "\xC1\xBF\xE0\x80\xAF",
         u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"utf-8 above U+10FFFF", CP_UTF8, "\xF4\x90\x80\x80",
         u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto &c : cases) {
        const std::u16string got = ToWide(c.cp, c.in);
        EXPECT_EQ(Hex(got), Hex(c.want)) << c.name;
    }
}

// `usedDefault` is what the call should report through its last argument. It is not checked for
// the CP_UTF8 rows.
struct EncodeCase {
    const char *name;
    UINT cp;
    std::u16string in;
    std::string want;
    BOOL usedDefault;
};

// In the first row é, € and the emoji each become one "?", the surrogate pair counting as one
// character, while ¥ falls back to 5C. Those three question marks make `used` TRUE. UTF-8 instead
// writes a lone surrogate as EF BF BD.
TEST(kernelCodePage, EncodesWithDefaultChar) {
    const EncodeCase cases[] = {
        {"unmappable and fallbacks", CP_ACP, u"Aé€😀デ¥~",
         "\x41\x3F\x3F\x3F\x83\x66\x5C\x7E", TRUE},
        {"marker", CP_ACP, kMarker, kMarker932, FALSE},
        {"5C trail byte", CP_ACP, u"ソ", "\x83\x5C", FALSE},
        {"half-width katakana", CP_ACP, u"\uFF71", "\xB1", FALSE},
        {"lone high surrogate", CP_ACP,
         u"\xD800"
         u"A",
         "?A", TRUE},
        {"lone low surrogate", CP_ACP, u"A\xDC00", "A?", TRUE},
        {"high surrogate at end", CP_ACP, u"A\xD800", "A?", TRUE},
        {"utf-8 text", CP_UTF8, u"Aデ😀", "A\xE3\x83\x87\xF0\x9F\x98\x80",
         FALSE},
        {"utf-8 lone surrogates", CP_UTF8,
         u"A\xD800"
         u"B\xDC00",
         "A\xEF\xBF\xBD"
         "B\xEF\xBF\xBD",
         FALSE},
    };
    for (const auto &c : cases) {
        // Neither TRUE nor FALSE, so a conversion that leaves the flag unwritten fails the
        // comparison below.
        BOOL used = 2;
        const std::string got =
            ToBytes(c.cp, c.in, c.cp == CP_UTF8 ? nullptr : &used);
        EXPECT_EQ(Hex(got), Hex(c.want)) << c.name;
        if (c.cp != CP_UTF8) {
            EXPECT_EQ(used, c.usedDefault) << c.name;
        }
    }
}

struct Utf8Case {
    const char *name;
    std::u16string in;
    std::string want;
};

// The one UTF-16 to UTF-8 encoder: what the rooms call (URLs, face names,
// names sent to other processes) gives what WideCharToMultiByte(CP_UTF8)
// gives, and an unpaired surrogate is always U+FFFD.
TEST(kernelCodePage, Utf8EncoderPairsSurrogatesOrReplacesThem) {
    // Kept as a separate string so that a letter can follow it: in one literal, "\xBD" followed by
    // "A" would be read as the single escape \xBDA.
    const std::string fffd = "\xEF\xBF\xBD";
    const Utf8Case cases[] = {
        {"ascii", u"Ab", "Ab"},
        {"two- and three-byte edges", u"\u0080\u07FF\u0800\uFFFF",
         "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"highest pair", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {"pair at end", u"A\U0001F600", "A\xF0\x9F\x98\x80"},
        {"lone high",
         u"\xD800"
         u"A",
         fffd + "A"},
        {"lone high at end", u"A\xDBFF", "A" + fffd},
        {"lone low",
         u"A\xDC00"
         u"B",
         "A" + fffd + "B"},
        {"reversed pair", u"\xDC00\xD800", fffd + fffd},
        {"high before a pair", u"\xD800\xD83D\xDE00",
         fffd + "\xF0\x9F\x98\x80"},
        {"pair then lone low", u"\xD83D\xDE00\xDE00",
         "\xF0\x9F\x98\x80" + fffd},
        {"embedded NUL", std::u16string(u"A\0B", 3), std::string("A\0B", 3)},
        {"NUL between the halves", std::u16string(u"\xD800\0\xDC00", 3),
         fffd + std::string(1, '\0') + fffd},
    };
    // Each row goes through both encoders, so a change to one that the other does not share is
    // caught here.
    for (const auto &c : cases) {
        EXPECT_EQ(Hex(ToBytes(CP_UTF8, c.in)), Hex(c.want)) << c.name;
        EXPECT_EQ(Hex(vd::kernel::WideToUtf8(c.in)), Hex(c.want)) << c.name;
    }
    // The empty string is checked for WideToUtf8 alone. WideCharToMultiByte treats a source length
    // of 0 as an error, whereas this function simply returns nothing.
    EXPECT_EQ(vd::kernel::WideToUtf8(u""), "");
}

// The caller's own default character takes the place of "?", and `used` still reports the
// replacement: "AéB" becomes "A*B", three bytes.
TEST(kernelCodePage, CallerDefaultCharReplacesUnmappable) {
    char out[8] = {};
    BOOL used = FALSE;
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"AéB", 3, out, 8, "*", &used), 3);
    // The length is given because the call had an explicit source length and so adds no terminator
    // of its own.
    EXPECT_EQ(std::string(out, 3), "A*B");
    EXPECT_TRUE(used);
    // A double-byte default char ("・") takes both bytes.
    EXPECT_EQ(
        WideCharToMultiByte(CP_ACP, 0, u"é", 1, out, 8, "\x81\x45", nullptr),
        2);
    EXPECT_EQ(std::string(out, 2), "\x81\x45");
}

// The text mixes full-width, half-width, circled and small roman characters with ASCII, so
// one-byte and two-byte codes alternate. A converter that loses its place after either kind
// garbles the rest of the string.
TEST(kernelCodePage, JapaneseTextRoundTrips) {
    const std::u16string text = u"データ更新時間：東京都 ｶﾀｶﾅ ①ⅰ～ 12:30";
    const std::string ansi = ToBytes(CP_ACP, text);
    EXPECT_EQ(ToWide(CP_ACP, ansi), text);
    const std::string utf8 = ToBytes(CP_UTF8, text);
    EXPECT_EQ(utf8, reinterpret_cast<const char *>(
                        u8"データ更新時間：東京都 ｶﾀｶﾅ ①ⅰ～ 12:30"));
    EXPECT_EQ(ToWide(CP_UTF8, utf8), text);
    // 932 -> UTF-16 -> UTF-8 -> UTF-16 -> 932 gives the same bytes.
    EXPECT_EQ(ToBytes(CP_ACP,
                      ToWide(CP_UTF8, ToBytes(CP_UTF8, ToWide(CP_ACP, ansi)))),
              ansi);
}

// With a length of -1 the source is read up to its NUL, and that NUL is converted and counted. The
// bytes 83 66 41 00 give three wide characters. Going back, "デA" takes 2 + 1 + 1 = 4 bytes in code
// page 932 and 3 + 1 + 1 = 5 in UTF-8.
TEST(kernelCodePage, MinusOneLengthCountsTheTerminator) {
    WCHAR wide[8];
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0,
                                  "\x83\x66"
                                  "A",
                                  -1, nullptr, 0),
              3);
    // The converting call has to return the same count as the sizing call before it, or callers
    // that allocate from the first result would be wrong.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0,
                                  "\x83\x66"
                                  "A",
                                  -1, wide, 8),
              3);
    EXPECT_EQ(std::u16string(wide), u"デA");
    EXPECT_EQ(wide[2], 0);

    char bytes[8];
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"デA", -1, nullptr, 0, nullptr,
                                  nullptr),
              4);
    EXPECT_EQ(
        WideCharToMultiByte(CP_UTF8, 0, u"デA", -1, bytes, 8, nullptr, nullptr),
        5);
    EXPECT_STREQ(bytes, "\xE3\x83\x87"
                        "A");
}

// An output that is too small must give 0 and ERROR_INSUFFICIENT_BUFFER. What lies inside the
// allowed space after a failure is left open; the checks start at the first element the call was
// not given.
TEST(kernelCodePage, ShortBufferFailsWithoutWritingPastIt) {
    // A canary after the space the call may use.
    std::vector<WCHAR> wide(16, 0xAAAA);
    // Eight for this text. The first call is given seven and has to fail; the last one is given
    // eight and has to succeed.
    const int needed = static_cast<int>(kMarker.size());
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, kMarker932.data(),
                                  static_cast<int>(kMarker932.size()),
                                  wide.data(), needed - 1),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // Starts at index 7, the first place outside the space offered, and runs through the spare
    // elements behind it.
    for (size_t i = static_cast<size_t>(needed - 1); i < wide.size(); ++i)
        EXPECT_EQ(wide[i], 0xAAAA) << i;

    // The last character is double-byte: one byte short fails as a whole.
    std::vector<char> bytes(8, '\x55');
    SetLastError(0);
    // "Aデ" needs 1 + 2 = 3 bytes and gets 2. The call may not write half of the second character
    // and report success.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"Aデ", 2, bytes.data(), 2,
                                  nullptr, nullptr),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    for (size_t i = 2; i < bytes.size(); ++i)
        EXPECT_EQ(bytes[i], '\x55') << i;

    SetLastError(0);
    // The source length is 2 because the emoji is a surrogate pair. It needs four bytes in UTF-8
    // and is offered three, so the fourth must keep its 55.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"😀", 2, bytes.data(), 3, nullptr,
                                  nullptr),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(bytes[3], '\x55');

    // Exactly enough room succeeds.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, kMarker932.data(),
                                  static_cast<int>(kMarker932.size()),
                                  wide.data(), needed),
              needed);
    EXPECT_EQ(std::u16string(wide.data(), static_cast<size_t>(needed)),
              kMarker);
    // With an explicit source length no terminator is appended, so the element right after the
    // text still holds the canary.
    EXPECT_EQ(wide[static_cast<size_t>(needed)], 0xAAAA);
}

// A call that must be refused and the error it must leave. `withDst` chooses between a real output
// buffer and null, since the buffer itself exists only inside the loop.
struct RejectCase {
    const char *name;
    UINT cp;
    DWORD flags;
    const char *src;
    int srcLen;
    bool withDst;
    int dstLen;
    DWORD error;
};

// Each row spoils one argument. A length of -1 is valid, so -2 stands for the negative lengths
// that are not. The strict rows use input that the default mode would accept with a replacement
// character: 85 40 gives "・" without MB_ERR_INVALID_CHARS and fails with it.
TEST(kernelCodePage, MultiByteToWideCharRejectsBadArguments) {
    const RejectCase cases[] = {
        {"unknown code page", 1252, 0, "A", 1, true, 4,
         ERROR_INVALID_PARAMETER},
        {"null source", CP_ACP, 0, nullptr, 1, true, 4,
         ERROR_INVALID_PARAMETER},
        {"empty source", CP_ACP, 0, "A", 0, true, 4, ERROR_INVALID_PARAMETER},
        {"negative source length", CP_ACP, 0, "A", -2, true, 4,
         ERROR_INVALID_PARAMETER},
        {"negative output size", CP_ACP, 0, "A", 1, true, -1,
         ERROR_INVALID_PARAMETER},
        {"null output with a size", CP_ACP, 0, "A", 1, false, 4,
         ERROR_INVALID_PARAMETER},
        {"unknown flag", CP_ACP, 0x4, "A", 1, true, 4, ERROR_INVALID_FLAGS},
        {"composition flag with UTF-8", CP_UTF8, MB_PRECOMPOSED, "A", 1, true,
         4, ERROR_INVALID_FLAGS},
        {"strict, invalid 932", CP_ACP, MB_ERR_INVALID_CHARS, "A\x85\x40", 3,
         true, 4, ERROR_NO_UNICODE_TRANSLATION},
        {"strict, lone lead", CP_ACP, MB_ERR_INVALID_CHARS, "A\x83", 2, true, 4,
         ERROR_NO_UNICODE_TRANSLATION},
        {"strict, invalid UTF-8", CP_UTF8, MB_ERR_INVALID_CHARS, "A\xC0", 2,
         true, 4, ERROR_NO_UNICODE_TRANSLATION},
    };
    for (const auto &c : cases) {
        WCHAR out[4] = {0x1111, 0x1111, 0x1111, 0x1111};
        // Cleared in each round, so that the code left by the row before cannot pass for this
        // row's.
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(c.cp, c.flags, c.src, c.srcLen,
                                      c.withDst ? out : nullptr, c.dstLen),
                  0)
            << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
}

// The counterpart of the strict rows above: flags that are allowed must not change good input. The
// single byte 80 counts as valid because it maps to U+0080, and MB_PRECOMPOSED is accepted for
// code page 932 although UTF-8 refuses it.
TEST(kernelCodePage, StrictModeAcceptsValidInput) {
    EXPECT_EQ(ToWide(CP_ACP, kMarker932, MB_ERR_INVALID_CHARS), kMarker);
    EXPECT_EQ(ToWide(CP_ACP, kMarker932, MB_PRECOMPOSED), kMarker);
    EXPECT_EQ(ToWide(CP_ACP, "\x80", MB_ERR_INVALID_CHARS), u"\u0080");
    EXPECT_EQ(ToWide(CP_UTF8, "\xE3\x83\x87", MB_ERR_INVALID_CHARS), u"デ");
}

TEST(kernelCodePage, WideCharToMultiByteRejectsBadArguments) {
    char out[4];
    // Left unset on purpose: it is there for its address. With UTF-8 a non-null pointer is already
    // the error.
    BOOL used;
    // The table stores pointers to `out` and `used`, so both have to be declared before it and
    // outlive it.
    const struct {
        const char *name;
        UINT cp;
        DWORD flags;
        const WCHAR *src;
        int srcLen;
        char *dst;
        int dstLen;
        BOOL *used;
        DWORD error;
    } cases[] = {
        {"unknown code page", 437, 0, u"A", 1, out, 4, nullptr,
         ERROR_INVALID_PARAMETER},
        {"null source", CP_ACP, 0, nullptr, 1, out, 4, nullptr,
         ERROR_INVALID_PARAMETER},
        {"empty source", CP_ACP, 0, u"A", 0, out, 4, nullptr,
         ERROR_INVALID_PARAMETER},
        {"negative source length", CP_ACP, 0, u"A", -5, out, 4, nullptr,
         ERROR_INVALID_PARAMETER},
        {"null output with a size", CP_ACP, 0, u"A", 1, nullptr, 4, nullptr,
         ERROR_INVALID_PARAMETER},
        {"UTF-8 takes no default char", CP_UTF8, 0, u"A", 1, out, 4, &used,
         ERROR_INVALID_PARAMETER},
        {"any flag", CP_ACP, 0x400, u"A", 1, out, 4, nullptr,
         ERROR_INVALID_FLAGS},
    };
    for (const auto &c : cases) {
        SetLastError(0);
        EXPECT_EQ(WideCharToMultiByte(c.cp, c.flags, c.src, c.srcLen, c.dst,
                                      c.dstLen, nullptr, c.used),
                  0)
            << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
}

// Four threads convert the same text back and forth at the same time. State shared between
// conversions, such as a static buffer or a table filled in on first use without a guard, could
// show up as a wrong result in one of them.
TEST(kernelCodePage, ThreadsConvertIndependently) {
    std::vector<std::thread> threads;
    // One counter per thread, each written by its own thread alone, so no lock is needed. The
    // vector must not be resized while the threads run.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // `t` is captured by value because the loop goes on changing it while the thread runs.
        // `failures` is captured by reference and is read again after the joins.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 2000; ++i) {
                WCHAR wide[32];
                char back[64];
                const int n = MultiByteToWideChar(
                    CP_ACP, 0, kMarker932.data(),
                    static_cast<int>(kMarker932.size()), wide, 32);
                const int m = WideCharToMultiByte(CP_ACP, 0, wide, n, back, 64,
                                                  nullptr, nullptr);
                // A failed conversion returns 0, which makes an empty string here and so counts as
                // a failure too.
                if (std::u16string(wide, static_cast<size_t>(n)) != kMarker ||
                    std::string(back, static_cast<size_t>(m)) != kMarker932)
                    ++failures[static_cast<size_t>(t)];
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// ---- wsprintfW -------------------------------------------------------------

template <typename... Args>
std::u16string Format(const WCHAR *format, Args... args) {
    // wsprintfW writes at most 1023 characters and a terminator, so this size holds whatever it
    // can produce.
    WCHAR buf[1024];
    const int n = wsprintfW(buf, format, args...);
    const std::u16string out(buf);
    // The result is read up to its first NUL, so this also catches a return value that counts the
    // terminator or characters that were cut off.
    EXPECT_EQ(static_cast<size_t>(n), out.size()) << "return value";
    return out;
}

// `got` is computed while the table is being built: the formatting calls have all run before the
// loop makes its first comparison.
struct Case {
    const char *name;
    std::u16string got;
    std::u16string want;
};

// Pins down details that are easy to break. The sign and the 0x prefix count towards the width, so
// %05d of -42 is "-0042" and %#06x of 1F is "0x001f". A minus flag overrides a zero flag. %hd
// keeps the low 16 bits: 70000 - 65536 = 4464. An unknown letter prints as itself, and a lone % at
// the end prints nothing.
TEST(kernelFormat, FormatsAsTheDeviceDoes) {
    // There is no terminator, so the precision alone has to stop the read; looking for the NUL
    // first would run past the array.
    const WCHAR unterminated[3] = {u'a', u'b', u'c'};
    // Four bytes but three characters in code page 932. A precision of 3 gives "abデ", which shows
    // that it counts characters and not bytes, and the read must still end with the array.
    const char unterminatedNarrow[4] = {'a', 'b', '\x83', '\x66'};
    const Case cases[] = {
        {"%d", Format(u"%d", 42), u"42"},
        {"%d negative", Format(u"%d", -42), u"-42"},
        {"%i INT_MIN", Format(u"%i", INT_MIN), u"-2147483648"},
        {"%5d", Format(u"%5d", 42), u"   42"},
        {"%-5d|", Format(u"%-5d|", 42), u"42   |"},
        {"%05d", Format(u"%05d", 42), u"00042"},
        {"%05d negative", Format(u"%05d", -42), u"-0042"},
        {"%-05d", Format(u"%-05d|", 42), u"42   |"},
        {"%.3d", Format(u"%.3d", 7), u"007"},
        {"clock", Format(u"%02d:%02d", 9, 5), u"09:05"},
        {"%u", Format(u"%u", 4294967295u), u"4294967295"},
        {"%u of -1", Format(u"%u", -1), u"4294967295"},
        {"%x", Format(u"%x", 255), u"ff"},
        {"%#x", Format(u"%#x", 255), u"0xff"},
        {"%#x of 0", Format(u"%#x", 0), u"0"},
        {"%X", Format(u"%X", 0xBEEF), u"BEEF"},
        {"%#X", Format(u"%#X", 0xBEEF), u"0XBEEF"},
        {"%08X", Format(u"%08X", 0xBEEF), u"0000BEEF"},
        {"%#06x", Format(u"%#06x", 0x1F), u"0x001f"},
        {"%hd", Format(u"%hd", 70000), u"4464"},
        {"%hu", Format(u"%hu", 65537), u"1"},
        {"%ld", Format(u"%ld", static_cast<LONG>(-5)), u"-5"},
        {"%li", Format(u"%li", static_cast<LONG>(12)), u"12"},
        {"%lu", Format(u"%lu", static_cast<DWORD>(3000000000u)), u"3000000000"},
        {"%lx %lX", Format(u"%lx %lX", 0xABCDu, 0xABCDu), u"abcd ABCD"},
        {"%I64d", Format(u"%I64d", -1234567890123LL), u"-1234567890123"},
        {"%p", Format(u"%p", reinterpret_cast<void *>(0x1234)),
         u"0000000000001234"},
        {"%c wide", Format(u"%c", u'デ'), u"デ"},
        {"%3c", Format(u"%3c", u'A'), u"  A"},
        {"%-3c|", Format(u"%-3c|", u'A'), u"A  |"},
        {"%lc", Format(u"%lc", u'デ'), u"デ"},
        {"%C narrow", Format(u"%C", 'A'), u"A"},
        {"%hc narrow", Format(u"%hc", 'B'), u"B"},
        {"%C katakana", Format(u"%C", '\xB1'), u"\uFF71"},
        {"%s", Format(u"%s", u"abc"), u"abc"},
        {"%.3s", Format(u"%.3s", u"abcdef"), u"abc"},
        {"%.3s reads no further", Format(u"%.3s", unterminated), u"abc"},
        {"%.3S reads no further", Format(u"%.3S", unterminatedNarrow), u"abデ"},
        {"%10s", Format(u"%10s", u"abc"), u"       abc"},
        {"%-10s|", Format(u"%-10s|", u"abc"), u"abc       |"},
        {"%s null", Format(u"%s", static_cast<const WCHAR *>(nullptr)),
         u"(null)"},
        {"%ls", Format(u"%ls", u"wide"), u"wide"},
        {"%S narrow", Format(u"%S", "abc"), u"abc"},
        {"%S 932", Format(u"%S", "\x83\x66\x81\x5B\x83\x5E"), u"データ"},
        {"%.2S 932", Format(u"%.2S", "\x83\x66\x81\x5B\x83\x5E"), u"デー"},
        {"%5S", Format(u"%5S", "\x83\x66"), u"    デ"},
        {"%hs", Format(u"%hs", "narrow"), u"narrow"},
        {"%S null", Format(u"%S", static_cast<const char *>(nullptr)),
         u"(null)"},
        {"%%", Format(u"100%%"), u"100%"},
        {"%q", Format(u"%q"), u"q"},
        {"lone % at end", Format(u"100%"), u"100"},
        {"mixed", Format(u"%s=%d (%S)", u"x", 1, "y"), u"x=1 (y)"},
        {"Japanese literal", Format(u"更新 %02d時%02d分", 7, 3),
         u"更新 07時03分"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(kernelFormat, NumbersMatchTheCLibraryAcrossEveryDigitPair) {
    // Decimal digits are written two at a time: every pair, every length,
    // both ends of each width, in the plain and the general fields.
    std::vector<long long> values = {
        0,   1,    9,       10,      99,        100,      101,
        999, 1000, INT_MAX, INT_MIN, LLONG_MAX, LLONG_MIN};
    // For v = 37 this adds 37, -37, 3737, 1234537 and 987654321037: the pair alone, negative,
    // twice in a row, behind an odd number of digits, and in a value that needs 64 bits.
    for (long long v = 0; v < 100; ++v) {
        values.push_back(v);
        values.push_back(-v);
        values.push_back(v * 100 + v);
        values.push_back(1234500 + v);
        values.push_back(9876543210LL * 100 + v);
    }
    // Widens character by character, which is enough because the C library's digits, signs, spaces
    // and bars are ASCII.
    auto wide = [](const std::string &s) {
        return std::u16string(s.begin(), s.end());
    };
    for (long long v : values) {
        SCOPED_TRACE(v);
        // Keeps the low 32 bits, so LLONG_MAX becomes -1 and LLONG_MIN becomes 0. Both sides of
        // the 32-bit comparisons start from this same value.
        const int i = static_cast<int>(v);
        EXPECT_EQ(Format(u"%d", i), wide(std::to_string(i)));
        // The same number with literal text on both sides, which shows a field that writes too
        // much or leaves the output position wrong.
        EXPECT_EQ(Format(u"<%d>", i), wide("<" + std::to_string(i) + ">"));
        EXPECT_EQ(Format(u"%ld", i), wide(std::to_string(i)));
        EXPECT_EQ(Format(u"%u", static_cast<unsigned>(v)),
                  wide(std::to_string(static_cast<unsigned>(v))));
        EXPECT_EQ(Format(u"%I64d", v), wide(std::to_string(v)));
        EXPECT_EQ(Format(u"%I64u", static_cast<unsigned long long>(v)),
                  wide(std::to_string(static_cast<unsigned long long>(v))));
        char c[64];
        // Three fields of 12 and two bars make 38 characters. Even INT_MIN, with 11, fits its
        // field, so the 64 bytes are enough.
        std::snprintf(c, sizeof c, "%12d|%-12d|%012d", i, i, i);
        EXPECT_EQ(Format(u"%12d|%-12d|%012d", i, i, i), wide(c));
    }
    // A plain field near the end of the output is cut like any other.
    std::u16string head(1019, u'a');
    // After 1019 letters there are 1023 - 1019 = 4 places left. "-123456" is cut to "-123", and
    // the string after it adds nothing.
    head += u"%d%s";
    WCHAR buf[1024];
    EXPECT_EQ(wsprintfW(buf, head.c_str(), -123456, u"xyz"), 1023);
    EXPECT_EQ(std::u16string(buf + 1019), u"-123");
    // Puts %s where %d stood, and the resize drops the second %s. The four letters of "wxyz" then
    // fill the last four places exactly, with nothing cut.
    head.replace(1019, 2, u"%s");
    head.resize(1021);
    EXPECT_EQ(wsprintfW(buf, head.c_str(), u"wxyz"), 1023);
    EXPECT_EQ(std::u16string(buf + 1019), u"wxyz");
    // A null string prints as "(null)", six characters, and the bar makes seven; the empty string
    // adds none.
    EXPECT_EQ(
        wsprintfW(buf, u"%s|%s", static_cast<const WCHAR *>(nullptr), u""), 7);
    EXPECT_EQ(std::u16string(buf), u"(null)|");
}

class kernelFormatLimit : public ::testing::Test {
  protected:
    // Room for more than the limit, so a write past it would show.
    std::vector<WCHAR> buf = std::vector<WCHAR>(1100, 0xAAAA);

    // The three signs of a proper cut: the return value is the limit, the terminator sits right at
    // index 1023, and everything from 1024 on still holds the canary. The buffer is a fixture
    // member, so each test starts with a fresh one.
    void ExpectTruncated(int returned) {
        EXPECT_EQ(returned, 1023);
        EXPECT_EQ(buf[1023], 0);
        for (size_t i = 1024; i < buf.size(); ++i)
            ASSERT_EQ(buf[i], 0xAAAA) << i;
    }
};

// The bracket takes index 0 and the letter x fills 1 to 1022. The closing bracket no longer fits
// and is dropped.
TEST_F(kernelFormatLimit, LongStringArgumentStopsAt1023) {
    const std::u16string text(3000, u'x');
    ExpectTruncated(wsprintfW(buf.data(), u"[%s]", text.c_str()));
    EXPECT_EQ(buf[0], u'[');
    EXPECT_EQ(buf[1022], u'x');
}

// The limit has to hold for literal text, for padding and for precision zeros alike. The width
// 99999999999 does not fit in 32 bits, so reading it must not wrap round to a small or negative
// number.
TEST_F(kernelFormatLimit, LongFormatAndWidthsStopAt1023) {
    const std::u16string format(2000, u'y');
    ExpectTruncated(wsprintfW(buf.data(), format.c_str()));
    // Refilled before each call, so that a terminator at index 1023 comes from the call being
    // checked and not from the one before.
    std::fill(buf.begin(), buf.end(), 0xAAAA);
    ExpectTruncated(wsprintfW(buf.data(), u"%5000d", 1));
    std::fill(buf.begin(), buf.end(), 0xAAAA);
    ExpectTruncated(wsprintfW(buf.data(), u"%-99999999999s|", u"a"));
    std::fill(buf.begin(), buf.end(), 0xAAAA);
    ExpectTruncated(wsprintfW(buf.data(), u"%.5000d", 1));
}

// The boundary from the other side: 1023 characters fit whole, the terminator goes to index 1023,
// and index 1024 is not touched.
TEST_F(kernelFormatLimit, ExactlyFullOutputIsKept) {
    const std::u16string text(1023, u'z');
    EXPECT_EQ(wsprintfW(buf.data(), u"%s", text.c_str()), 1023);
    EXPECT_EQ(std::u16string(buf.data()), text);
    EXPECT_EQ(buf[1024], 0xAAAA);
}

// ---- Files -----------------------------------------------------------------

// A fresh host directory per test; paths handed to the device functions use
// its '\' form.
class kernelFiles : public ::testing::Test {
  protected:
    // mkdtemp replaces the X characters in place, so it needs the string's own writable storage.
    // If it fails, the assertion ends the setup and the test body is not run.
    void SetUp() override {
        std::string templ =
            (fs::temp_directory_path() / "kernel_test_XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir_ = templ;
    }
    // Removes the whole folder, also after a failed test, so tests need not delete what they
    // create.
    void TearDown() override { fs::remove_all(dir_); }

    // The directory in the device's form, ANSI code page.
    std::string DevDir() const {
        std::string s = dir_.string();
        for (char &c : s)
            if (c == '/')
                c = '\\';
        return s;
    }
    std::u16string DevDirW() const {
        const std::string s = DevDir();
        return std::u16string(s.begin(), s.end()); // the temp path is ASCII
    }

    // Goes through a C++ binary stream rather than the fopen under test, so the bytes on disk are
    // exactly those given, with no line-end translation.
    void WriteRaw(const fs::path &p, const std::string &bytes) {
        std::ofstream out(p, std::ios::binary);
        out << bytes;
    }
    // Reads the bytes as stored. A missing file gives an empty string just like an empty one, so a
    // test that cares about the difference has to ask fs::exists.
    std::string ReadRaw(const fs::path &p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    fs::path dir_;
};

// A CR is dropped only when an LF follows it directly. The one in "lone\rcr" and the one at the
// very end of the file stay. Opened with "rb", the same file keeps its pairs.
TEST_F(kernelFiles, TextModeReadsCrLfAsLf) {
    WriteRaw(dir_ / "a.txt", "line1\r\nline2\r\n\r\nlone\rcr\n last\r");
    FILE *f = fopen((DevDir() + "\\a.txt").c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::vector<std::string> lines;
    char buf[64];
    while (fgets(buf, sizeof buf, f))
        lines.push_back(buf);
    fclose(f);
    EXPECT_EQ(lines, (std::vector<std::string>{"line1\n", "line2\n", "\n",
                                               "lone\rcr\n", " last\r"}));

    f = fopen((DevDir() + "\\a.txt").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(fgets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "line1\r\n");
    fclose(f);
}

// CR LF pairs split across every read size the streams may use.
TEST_F(kernelFiles, TextModeJoinsCrLfAcrossBufferEdges) {
    std::string raw(70000, 'x');
    for (size_t edge :
         {size_t{1024}, size_t{4096}, size_t{8192}, size_t{65536}}) {
        // For the edge 1024 the CR lands at index 1023, the last byte of one block, and the LF at
        // 1024, the first of the next. A reader that looks for pairs inside a single block would
        // miss it.
        raw[edge - 1] = '\r';
        raw[edge] = '\n';
    }
    raw[5000] = '\r'; // lone
    // CR CR LF: the first CR stands alone and is kept, the second belongs to the LF and is
    // dropped.
    raw[6000] = '\r';
    raw[6001] = '\r';
    raw[6002] = '\n';
    // A CR as the last byte has nothing after it. The reader must hand it over at the end of the
    // file instead of holding it back for an LF.
    raw.back() = '\r';
    // The expected text is worked out with the plain rule over the whole data at once. Four edge
    // pairs and the one at 6001 lose their CR, so 70000 bytes become 69995.
    std::string want;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')
            continue;
        want += raw[i];
    }
    WriteRaw(dir_ / "big.txt", raw);
    const std::string path = DevDir() + "\\big.txt";

    // The caller's request size changes where the data is split as well: a byte at a time, just
    // under 4096, and more than the whole file in one call.
    for (size_t chunk :
         {size_t{1}, size_t{1000}, size_t{4095}, size_t{100000}}) {
        FILE *f = fopen(path.c_str(), "r");
        ASSERT_NE(f, nullptr);
        std::string got;
        std::vector<char> buf(chunk);
        size_t n;
        while ((n = fread(buf.data(), 1, chunk, f)) > 0)
            got.append(buf.data(), n);
        fclose(f);
        EXPECT_EQ(got.size(), want.size()) << chunk;
        // Compared as a plain truth value, so that a failure does not print two strings of about
        // 70000 characters.
        EXPECT_TRUE(got == want) << chunk;
    }
}

// In text mode each LF gains a CR, while a CR that the program writes itself is stored as it is.
// With "b" in the mode, also after the "+", nothing is changed. Each of these modes empties the
// file, so one name serves the whole table.
TEST_F(kernelFiles, TextModeWritesLfAsCrLf) {
    const std::string path = DevDir() + "\\w.txt";
    const struct {
        const char *mode;
        const char *want;
    } cases[] = {
        {"w", "a\r\nb\r\n\r"},
        {"wt", "a\r\nb\r\n\r"},
        {"wb", "a\nb\n\r"},
        {"w+b", "a\nb\n\r"},
    };
    for (const auto &c : cases) {
        FILE *f = fopen(path.c_str(), c.mode);
        ASSERT_NE(f, nullptr) << c.mode;
        fputs("a\nb\n\r", f);
        fclose(f);
        EXPECT_EQ(ReadRaw(dir_ / "w.txt"), c.want) << c.mode;
    }
    // The last row left the file with bare LFs. Appending in text mode translates just the new
    // line and leaves the older bytes alone.
    FILE *f = fopen(path.c_str(), "a");
    ASSERT_NE(f, nullptr);
    fprintf(f, "%d\n", 7);
    fclose(f);
    EXPECT_EQ(ReadRaw(dir_ / "w.txt"), "a\nb\n\r7\r\n");
}

// Positions in text mode have to agree with what reading delivers, although the stored file is
// longer: 17 bytes on disk, 14 characters after translation. Programs that size a buffer from the
// end position depend on this.
TEST_F(kernelFiles, TextModePositionsRoundTrip) {
    WriteRaw(dir_ / "p.txt", "one\r\ntwo\r\nthree\r\n");
    FILE *f = fopen((DevDir() + "\\p.txt").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[32];
    ASSERT_NE(fgets(buf, sizeof buf, f), nullptr);
    // Taken between two reads. Seeking back to it must give "two" again, even if the stream has
    // already read further ahead in the file.
    const long afterOne = ftell(f);
    ASSERT_NE(fgets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "two\n");
    ASSERT_EQ(fseek(f, afterOne, SEEK_SET), 0);
    ASSERT_NE(fgets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "two\n");
    // The size fseek/ftell report is what a full read delivers.
    ASSERT_EQ(fseek(f, 0, SEEK_END), 0);
    const long size = ftell(f);
    rewind(f);
    std::vector<char> all(64);
    EXPECT_EQ(fread(all.data(), 1, all.size(), f), static_cast<size_t>(size));
    EXPECT_EQ(std::string(all.data(), static_cast<size_t>(size)),
              "one\ntwo\nthree\n");
    fclose(f);
}

TEST_F(kernelFiles, TextModeUpdateSwitchesBetweenReadAndWrite) {
    WriteRaw(dir_ / "u.txt", "ab\r\ncd\r\n");
    FILE *f = fopen((DevDir() + "\\u.txt").c_str(), "r+");
    ASSERT_NE(f, nullptr);
    char buf[8];
    ASSERT_NE(fgets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "ab\n");
    // C requires a positioning call between a read and a write on an update stream. Moving by 0 is
    // enough, and the write then starts at stored offset 4, after "ab\r\n".
    ASSERT_EQ(fseek(f, 0, SEEK_CUR), 0);
    // "X\n" is stored as three bytes over "cd\r" right after the first line.
    fputs("X\n", f);
    fclose(f);
    // The file had eight bytes and three were overwritten at offset 4, so the LF of the old second
    // line is left over at the end.
    EXPECT_EQ(ReadRaw(dir_ / "u.txt"), "ab\r\nX\r\n\n");
}

TEST_F(kernelFiles, BackslashPathsMapToHostFolders) {
    fs::create_directory(dir_ / "sub");
    FILE *f = fopen((DevDir() + "\\sub\\f.txt").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("hello", f);
    fclose(f);
    EXPECT_EQ(ReadRaw(dir_ / "sub" / "f.txt"), "hello");

    // Written through the narrow call and read through the wide one: both have to reach the same
    // host file.
    f = _wfopen((DevDirW() + u"\\sub\\f.txt").c_str(), u"rb");
    ASSERT_NE(f, nullptr);
    char buf[8] = {};
    EXPECT_EQ(fread(buf, 1, 5, f), 5u);
    fclose(f);
    EXPECT_STREQ(buf, "hello");
}

// "ソ" is 83 5C in code page 932: its trail byte is the separator's value.
TEST_F(kernelFiles, DoubleByteNameWith5CTrailIsNotSplit) {
    // The host name is UTF-8, while the narrow path below is in code page 932, so opening it takes
    // a conversion as well as the change of separators.
    const fs::path so = dir_ / reinterpret_cast<const char *>(u8"ソ");
    fs::create_directory(so);
    // Splitting this path byte by byte would break at the 5C inside each character. It has to be
    // decoded first, or walked one character at a time.
    FILE *f = fopen((DevDir() + "\\\x83\x5C\\\x83\x5C.txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("x\n", f);
    fclose(f);
    EXPECT_EQ(ReadRaw(so / reinterpret_cast<const char *>(u8"ソ.txt")),
              "x\r\n");

    f = _wfopen((DevDirW() + u"\\ソ\\ソ.txt").c_str(), u"r");
    ASSERT_NE(f, nullptr);
    char buf[8] = {};
    ASSERT_NE(fgets(buf, sizeof buf, f), nullptr);
    fclose(f);
    EXPECT_STREQ(buf, "x\n");
    EXPECT_TRUE(DeleteFileW((DevDirW() + u"\\ソ\\ソ.txt").c_str()));
    EXPECT_FALSE(fs::exists(so / reinterpret_cast<const char *>(u8"ソ.txt")));
}

// The device's storage holds only files and folders: a FIFO, a device or
// a folder at the name is refused as a file that cannot be opened, in
// every mode, at once (a FIFO without its other end never holds the open),
// and nothing at the name is changed.
TEST_F(kernelFiles, OnlyARegularFileOpens) {
    mkfifo((dir_ / "fifo").c_str(), 0600);
    fs::create_symlink("/dev/zero", dir_ / "zero");
    fs::create_directory(dir_ / "folder");
    fs::create_symlink(dir_ / "fifo", dir_ / "to-fifo");
    for (const char *name : {"fifo", "zero", "folder", "to-fifo"}) {
        for (const char16_t *mode : {u"r", u"rb", u"r+", u"a", u"ab", u"a+",
                                     u"w", u"wb,ccs=UTF-8", u"w+"}) {
            SCOPED_TRACE(
                std::string(name) + " " +
                std::string(mode,
                            mode + std::char_traits<char16_t>::length(mode)));
            const std::u16string path =
                DevDirW() + u"\\" + std::u16string(name, name + strlen(name));
            SetLastError(0);
            FILE *f = _wfopen(path.c_str(), mode);
            EXPECT_EQ(f, nullptr);
            if (f)
                fclose(f);
            EXPECT_NE(GetLastError(), 0u);
        }
    }
    EXPECT_EQ(fs::status(dir_ / "fifo").type(), fs::file_type::fifo);
    EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
    // A regular file behind a link still opens for reading.
    WriteRaw(dir_ / "a.txt", "abc");
    fs::create_symlink(dir_ / "a.txt", dir_ / "to-a");
    FILE *f = fopen((DevDir() + "\\to-a").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[8] = {};
    EXPECT_NE(fgets(buf, sizeof buf, f), nullptr);
    fclose(f);
    EXPECT_STREQ(buf, "abc");
}

// A missing file in a folder that exists and a missing folder give different codes. As they differ
// from each other, the second check needs no reset in between. The last three calls check just
// that a bad mode or a null path gives null.
TEST_F(kernelFiles, OpenFailuresReportTheReason) {
    SetLastError(0);
    EXPECT_EQ(fopen((DevDir() + "\\missing.txt").c_str(), "r"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(fopen((DevDir() + "\\nodir\\x.txt").c_str(), "w"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(fopen((DevDir() + "\\x.txt").c_str(), "q"), nullptr);
    EXPECT_EQ(_wfopen(nullptr, u"r"), nullptr);
    EXPECT_EQ(_wfopen((DevDirW() + u"\\x.txt").c_str(), u"wü"), nullptr);
}

TEST_F(kernelFiles, DeleteFileReportsWhatWentWrong) {
    WriteRaw(dir_ / "d.txt", "x");
    fs::create_directory(dir_ / "folder");
    // The order of the rows matters: the second finds nothing because the first has deleted the
    // file.
    const struct {
        const char *name;
        std::u16string path;
        BOOL result;
        DWORD error;
    } cases[] = {
        {"existing file", DevDirW() + u"\\d.txt", TRUE, 0},
        {"deleted already", DevDirW() + u"\\d.txt", FALSE,
         ERROR_FILE_NOT_FOUND},
        {"missing folder", DevDirW() + u"\\none\\d.txt", FALSE,
         ERROR_PATH_NOT_FOUND},
        {"a folder", DevDirW() + u"\\folder", FALSE, ERROR_ACCESS_DENIED},
    };
    for (const auto &c : cases) {
        SetLastError(0);
        EXPECT_EQ(DeleteFileW(c.path.c_str()), c.result) << c.name;
        // The first row expects 0, so a successful delete has to leave the last error as it was.
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    EXPECT_FALSE(fs::exists(dir_ / "d.txt"));
    EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
    SetLastError(0);
    EXPECT_FALSE(DeleteFileW(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// A file written by name right after it was removed is created anew: a link
// or file that another process put at that name in between is refused, not
// written through. Without a removal just before, "w" still truncates an
// existing file as C's fopen does, but never writes through a symbolic link.
TEST_F(kernelFiles, WritingAfterARemovalNeverWritesThroughWhatAppeared) {
    const fs::path victim = dir_ / "victim.txt";
    const fs::path name = dir_ / "weather.gif";
    const std::u16string dev = DevDirW() + u"\\weather.gif";
    // A row says how the old file goes away, what is put in its place before the open, and whether
    // the open may succeed.
    struct Case {
        const char *what;
        bool removeFirst;
        int plant; // 0 nothing, 1 a symbolic link, 2 a hard link, 3 a file
        const char16_t *mode;
        bool opens;
    } cases[] = {
        {"removed, nothing there", true, 0, u"wb,ccs=UTF-8", true},
        {"removed, then a symbolic link", true, 1, u"wb,ccs=UTF-8", false},
        {"removed, then a hard link", true, 2, u"wb,ccs=UTF-8", false},
        {"removed, then a file", true, 3, u"wb", false},
        {"removed, then a link, text mode", true, 1, u"w", false},
        {"an existing file", false, 3, u"wb", true},
        {"an existing file, text mode", false, 3, u"w", true},
        {"a symbolic link", false, 1, u"wb", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are written anew in each round, so a row never starts with contents left by
        // the one before.
        WriteRaw(victim, "precious");
        WriteRaw(name, "old");
        if (c.removeFirst) {
            EXPECT_TRUE(DeleteFileW(dev.c_str()));
        } else {
            // Removing through the host library bypasses DeleteFileW, so the open that follows
            // must not count as coming after a removal. These rows use the same name as the
            // refused ones above, so an earlier removal must not be remembered past its own open
            // either.
            fs::remove(name);
        }
        if (c.plant == 1)
            fs::create_symlink(victim, name);
        else if (c.plant == 2)
            fs::create_hard_link(victim, name);
        else if (c.plant == 3)
            WriteRaw(name, "planted");
        FILE *f = _wfopen(dev.c_str(), c.mode);
        EXPECT_EQ(f != nullptr, c.opens);
        if (f) {
            // The text has no line end, so text and binary modes store the same three bytes. The
            // check that follows also shows that "ccs=UTF-8" adds no byte order mark.
            EXPECT_EQ(fwrite("new", 1, 3, f), 3u);
            EXPECT_EQ(fclose(f), 0);
            EXPECT_EQ(ReadRaw(name), "new");
        }
        // Checked whether or not the open succeeded: a refused open must not have emptied the
        // target on the way.
        EXPECT_EQ(ReadRaw(victim), "precious");
        EXPECT_FALSE(fs::is_symlink(victim));
        // Removes the name itself; if it is a link, the victim stays.
        fs::remove(name);
    }
    // A removal that found nothing counts too.
    EXPECT_FALSE(DeleteFileW(dev.c_str()));
    fs::create_symlink(victim, name);
    EXPECT_EQ(_wfopen(dev.c_str(), u"wb"), nullptr);
    EXPECT_EQ(ReadRaw(victim), "precious");
}

// ---- Module path -----------------------------------------------------------

TEST(kernelModule, FileNameIsTheExecutableWithBackslashes) {
    WCHAR buf[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH * 4);
    ASSERT_GT(n, 0u);
    const std::u16string path(buf);
    // The returned length leaves out the terminator.
    EXPECT_EQ(path.size(), n);
    EXPECT_EQ(path.find(u'/'), std::u16string::npos);
    // The name of this test program. Renaming the build target breaks this check.
    const std::u16string tail = u"\\kernel_test";
    ASSERT_GE(path.size(), tail.size());
    EXPECT_EQ(path.substr(path.size() - tail.size()), tail);

    std::string host = fs::read_symlink("/proc/self/exe").string();
    for (char &c : host)
        if (c == '/')
            c = '\\';
    // Widening byte by byte matches only while the path to the program is ASCII.
    EXPECT_EQ(path, std::u16string(host.begin(), host.end()));

    // Another module handle names the same program.
    WCHAR again[MAX_PATH * 4];
    // Any non-null value serves as the handle here; the buffer's address is simply at hand.
    EXPECT_EQ(
        GetModuleFileNameW(reinterpret_cast<HMODULE>(buf), again, MAX_PATH * 4),
        n);
}

TEST(kernelModule, ShortBufferIsTruncatedAndTerminated) {
    WCHAR full[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, full, MAX_PATH * 4);
    ASSERT_GT(n, 5u);
    // Besides the plainly short 5, the size n is the off-by-one case: the path has n characters
    // and needs n + 1 places. Both calls return the size they were given, store size - 1
    // characters and a terminator, and set the error.
    for (DWORD size : {DWORD{5}, n}) {
        std::vector<WCHAR> buf(n + 8, 0xAAAA);
        SetLastError(0);
        EXPECT_EQ(GetModuleFileNameW(nullptr, buf.data(), size), size);
        EXPECT_EQ(GetLastError(),
                  static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(std::u16string(buf.data()), std::u16string(full, size - 1));
        for (size_t i = size; i < buf.size(); ++i)
            EXPECT_EQ(buf[i], 0xAAAA) << i;
    }
    // One more place than in the loop, and the whole path fits; the return value is then the
    // length without the terminator. It is n in both cases, so the last error is what tells them
    // apart.
    std::vector<WCHAR> exact(n + 1);
    EXPECT_EQ(GetModuleFileNameW(nullptr, exact.data(), n + 1), n);
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(nullptr, exact.data(), 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

// ---- Clock -----------------------------------------------------------------

time_t SerialOf(const SYSTEMTIME &st) {
    std::tm t{};
    // SYSTEMTIME holds the full year and counts months from 1, while tm counts years from 1900 and
    // months from 0.
    t.tm_year = st.wYear - 1900;
    t.tm_mon = st.wMonth - 1;
    t.tm_mday = st.wDay;
    t.tm_hour = st.wHour;
    t.tm_min = st.wMinute;
    t.tm_sec = st.wSecond;
    // Reads the fields as UTC whatever zone they came from. For a local time the result is
    // therefore the clock face as a number, and subtracting two of them gives the zone's offset.
    // Milliseconds are dropped.
    return timegm(&t);
}

// Works out the weekday from the date alone, ignoring wDayOfWeek, so it can be used to check that
// field. Both count from Sunday as 0.
int WeekdayOf(const SYSTEMTIME &st) {
    const time_t serial = SerialOf(st);
    std::tm t{};
    gmtime_r(&serial, &t);
    return t.tm_wday;
}

TEST(kernelClock, SystemTimeIsTheRealUtcClock) {
    // A fixed clock inherited from the environment would replace the real time.
    unsetenv("VELDRUN_CLOCK");
    SYSTEMTIME st{};
    GetSystemTime(&st);
    // Allows two seconds, since the two clocks are read one after the other.
    EXPECT_LE(std::llabs(static_cast<long long>(SerialOf(st) - time(nullptr))),
              2);
    EXPECT_LT(st.wMilliseconds, 1000);
    EXPECT_EQ(st.wDayOfWeek, WeekdayOf(st));
}

TEST(kernelClock, LocalTimeFollowsTheTimeZone) {
    unsetenv("VELDRUN_CLOCK");
    // The sign in a POSIX zone is reversed: "JST-9" lies nine hours ahead of UTC. tzset makes the
    // C library take it up, and it stays in force after this test ends.
    setenv("TZ", "JST-9", 1);
    tzset();
    SYSTEMTIME local{}, utc{};
    GetSystemTime(&utc);
    GetLocalTime(&local);
    const long long diff = static_cast<long long>(SerialOf(local)) -
                           static_cast<long long>(SerialOf(utc));
    // Nine hours are 32400 seconds. The local time is read just after the UTC one, so a second may
    // have ticked over in between.
    EXPECT_NEAR(static_cast<double>(diff), 9 * 3600.0, 2.0);
    EXPECT_EQ(local.wDayOfWeek, WeekdayOf(local));
}

TEST(kernelClock, FixedClockFromTheEnvironment) {
    setenv("TZ", "JST-9", 1);
    tzset();
    // The value is taken as local time, so with this zone 13:45 is 04:45 UTC on the same day. The
    // leap day shows that the date is checked against its year.
    setenv("VELDRUN_CLOCK", "2024-02-29 13:45", 1);
    SYSTEMTIME st{};
    GetLocalTime(&st);
    EXPECT_EQ(st.wYear, 2024);
    EXPECT_EQ(st.wMonth, 2);
    EXPECT_EQ(st.wDay, 29);
    EXPECT_EQ(st.wDayOfWeek, 4); // Thursday
    EXPECT_EQ(st.wHour, 13);
    EXPECT_EQ(st.wMinute, 45);
    EXPECT_EQ(st.wSecond, 0);
    EXPECT_EQ(st.wMilliseconds, 0);
    // The same instant in UTC.
    GetSystemTime(&st);
    EXPECT_EQ(st.wDay, 29);
    EXPECT_EQ(st.wHour, 4);
    EXPECT_EQ(st.wMinute, 45);

    setenv("VELDRUN_CLOCK", "2023-12-31 23:59", 1);
    GetLocalTime(&st);
    EXPECT_EQ(st.wDayOfWeek, 0); // Sunday

    // Time only: today at that time.
    setenv("VELDRUN_CLOCK", "07:05", 1);
    // Uses the zone set above, so "today" means the same day here as in the call being tested.
    const time_t now = time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    GetLocalTime(&st);
    EXPECT_EQ(st.wHour, 7);
    EXPECT_EQ(st.wMinute, 5);
    EXPECT_EQ(st.wYear, today.tm_year + 1900);
    EXPECT_EQ(st.wDayOfWeek, WeekdayOf(st));
}

TEST(kernelClock, MalformedFixedClockIsIgnored) {
    // Drops the zone that the earlier tests leave behind in this process.
    unsetenv("TZ");
    tzset();
    // Values that nearly fit: 29 February in a year without one, an hour, a minute and a month out
    // of range, a month written with one digit, a word and a negative hour. Such a value must
    // leave the real clock in use instead of being partly applied.
    for (const char *value :
         {"2023-02-29 10:00", "25:00", "12:60", "2024-2-29 13:45", "noon",
          "2024-13-01 10:00", "-1:30", ""}) {
        setenv("VELDRUN_CLOCK", value, 1);
        SYSTEMTIME st{};
        GetLocalTime(&st);
        std::tm t{};
        t.tm_year = st.wYear - 1900;
        t.tm_mon = st.wMonth - 1;
        t.tm_mday = st.wDay;
        t.tm_hour = st.wHour;
        t.tm_min = st.wMinute;
        t.tm_sec = st.wSecond;
        // Lets mktime find out for itself whether summer time applies. It is used instead of
        // SerialOf because these fields are local time and are compared with a true time stamp.
        t.tm_isdst = -1;
        EXPECT_LE(
            std::llabs(static_cast<long long>(mktime(&t) - time(nullptr))), 2)
            << value;
    }
}

// ---- Local heap ------------------------------------------------------------

TEST(kernelHeap, AllocZeroesAndAligns) {
    // A request for 0 bytes still gives a real block, with size 0, that has to be freed.
    for (SIZE_T bytes : {SIZE_T{0}, SIZE_T{1}, SIZE_T{100}, SIZE_T{4096}}) {
        auto *p = static_cast<unsigned char *>(LocalAlloc(LPTR, bytes));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        EXPECT_EQ(LocalSize(p), bytes);
        for (SIZE_T i = 0; i < bytes; ++i)
            ASSERT_EQ(p[i], 0) << i;
        EXPECT_EQ(LocalFree(p), nullptr);
    }
    EXPECT_EQ(LocalFree(nullptr), nullptr);
    SetLastError(0);
    // Unlike C's realloc, growing a null block does not allocate a new one: it fails with
    // ERROR_INVALID_HANDLE.
    EXPECT_EQ(LocalReAlloc(nullptr, 10, LMEM_MOVEABLE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    // The largest possible size. If adding a header or rounding up wrapped round, the request
    // would turn into a small one and succeed.
    EXPECT_EQ(LocalAlloc(LMEM_FIXED, SIZE_MAX), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

// A buffer grown 127 bytes at a time keeps its bytes and is copied only a
// logarithmic number of times.
TEST(kernelHeap, SmallGrowthStepsStayLinear) {
    constexpr size_t kStep = 127;
    constexpr size_t kSteps = 100000;
    auto *p = static_cast<unsigned char *>(LocalAlloc(LMEM_FIXED, kStep));
    ASSERT_NE(p, nullptr);
    memset(p, 0, kStep);
    // The count may already include moves from earlier tests, so the difference is what matters.
    const size_t movesBefore = vd::kernel::LocalMoveCount();
    for (size_t step = 1; step < kSteps; ++step) {
        auto *grown = static_cast<unsigned char *>(
            LocalReAlloc(p, (step + 1) * kStep, LMEM_MOVEABLE));
        ASSERT_NE(grown, nullptr);
        p = grown;
        // Marks the first byte of the new step: index 127 for step 1, 254 for step 2. The loop
        // after the growth reads these marks back, so a move that loses bytes is noticed.
        p[step * kStep] = static_cast<unsigned char>(step);
    }
    // Doubling from 127 bytes to 12.7 million takes about 17 moves, so 64 leaves room for other
    // growth factors. Adding a fixed amount each time would need far more.
    EXPECT_LT(vd::kernel::LocalMoveCount() - movesBefore, 64u);
    EXPECT_EQ(LocalSize(p), kSteps * kStep);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    for (size_t step = 1; step < kSteps; ++step)
        ASSERT_EQ(p[step * kStep], static_cast<unsigned char>(step)) << step;
    EXPECT_EQ(LocalFree(p), nullptr);
}

// A block keeps its bytes, its alignment and its zeroing as it grows from
// the heap into mappings of its own.
TEST(kernelHeap, GrowthKeepsBytesWhereverTheBlockLives) {
    auto *p = static_cast<unsigned char *>(LocalAlloc(LPTR, 100));
    ASSERT_NE(p, nullptr);
    size_t filled = 0;
    auto fill = [&](size_t to) {
        for (; filled < to; ++filled)
            p[filled] = static_cast<unsigned char>(filled * 7 + filled / 4096);
    };
    fill(100);
    for (size_t bytes :
         {size_t{300} << 10, size_t{3} << 20, size_t{70} << 20}) {
        SCOPED_TRACE(bytes);
        p = static_cast<unsigned char *>(
            LocalReAlloc(p, bytes, LMEM_MOVEABLE | LMEM_ZEROINIT));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(LocalSize(p), bytes);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        for (size_t i = filled; i < bytes; i += 4093)
            ASSERT_EQ(p[i], 0) << i;
        ASSERT_EQ(p[bytes - 1], 0);
        for (size_t i = 0; i < filled; ++i)
            ASSERT_EQ(p[i], static_cast<unsigned char>(i * 7 + i / 4096)) << i;
        fill(bytes);
    }
    EXPECT_EQ(LocalFree(p), nullptr);
}

TEST(kernelHeap, ReAllocZeroInitClearsTheGrownPart) {
    auto *p = static_cast<unsigned char *>(LocalAlloc(LMEM_FIXED, 16));
    ASSERT_NE(p, nullptr);
    memset(p, 0xAB, 16);
    // Shrinking keeps the storage; growing again must clear the old bytes.
    p = static_cast<unsigned char *>(LocalReAlloc(p, 8, LMEM_MOVEABLE));
    ASSERT_NE(p, nullptr);
    // LocalSize reports the size asked for, not the room that the block may still have behind it.
    EXPECT_EQ(LocalSize(p), 8u);
    p = static_cast<unsigned char *>(
        LocalReAlloc(p, 4096, LMEM_MOVEABLE | LMEM_ZEROINIT));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(LocalSize(p), 4096u);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(p[i], 0xAB) << i;
    // Bytes 8 to 15 are the critical ones: they held AB before the block shrank and lie inside its
    // old storage.
    for (size_t i = 8; i < 4096; ++i)
        ASSERT_EQ(p[i], 0) << i;
    EXPECT_EQ(LocalFree(p), nullptr);
}

// ---- Wide strings ----------------------------------------------------------

TEST(kernelStrings, LengthsCopiesAndSearches) {
    EXPECT_EQ(lstrlenW(u"データ"), 3);
    EXPECT_EQ(lstrlenW(nullptr), 0);
    EXPECT_EQ(wcslen(u"abc"), 3u);

    // `max` counts the terminator, so 3 keeps two letters, 1 gives an empty string, and 6 is just
    // enough for "abcde".
    const struct {
        int max;
        std::u16string want;
    } copies[] = {{1, u""}, {3, u"ab"}, {6, u"abcde"}, {50, u"abcde"}};
    for (const auto &c : copies) {
        WCHAR buf[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', u'#'};
        EXPECT_EQ(lstrcpynW(buf, u"abcde", c.max), buf);
        EXPECT_EQ(std::u16string(buf), c.want) << c.max;
        if (c.max < 8) { // nothing written after the terminator
            EXPECT_EQ(buf[c.max], u'#') << c.max;
        }
    }
    WCHAR untouched[2] = {u'#', u'#'};
    // With a size of 0 there is no room even for the terminator, so nothing may be written.
    lstrcpynW(untouched, u"abc", 0);
    EXPECT_EQ(untouched[0], u'#');

    WCHAR buf[16];
    lstrcpyW(buf, u"ab");
    lstrcatW(buf, u"cd");
    EXPECT_EQ(std::u16string(buf), u"abcd");
    // The count limits the characters taken, and a terminator is added after them: "ef" is
    // appended to "abcd".
    wcsncat(buf, u"efgh", 2);
    EXPECT_EQ(std::u16string(buf), u"abcdef");
    WCHAR padded[5] = {u'#', u'#', u'#', u'#', u'#'};
    // Fills the rest of the count with NULs: two letters, two zeros, and the fifth place left
    // alone.
    wcsncpy(padded, u"ab", 4);
    EXPECT_EQ(padded[1], u'b');
    EXPECT_EQ(padded[2], 0);
    EXPECT_EQ(padded[3], 0);
    EXPECT_EQ(padded[4], u'#');

    const WCHAR *path = u"\\dir\\veldrun.exe";
    EXPECT_EQ(wcsrchr(path, u'\\'), path + 4);
    EXPECT_EQ(wcschr(path, u'\\'), path);
    EXPECT_EQ(wcschr(path, u'z'), nullptr);
    // Searching for the NUL finds the terminator, at index 16 of this 16-character path, rather
    // than returning null.
    EXPECT_EQ(wcschr(path, u'\0'), path + 16);
    EXPECT_EQ(wcsstr(path, u"run"), path + 9);
    EXPECT_EQ(wcsstr(path, u"runx"), nullptr);
    EXPECT_EQ(wcsstr(path, u""), path);
}

// The results must be exactly -1, 0 or 1, not merely have the right sign. Order goes by character
// code, so "ABC" comes before "abc". The case-blind form also folds full-width and accented
// letters. A null string equals another null and sorts before any text.
TEST(kernelStrings, Comparisons) {
    const struct {
        const WCHAR *a;
        const WCHAR *b;
        int exact;
        int ignoringCase;
    } cases[] = {
        {u"abc", u"abc", 0, 0},   {u"ABC", u"abc", -1, 0},
        {u"abc", u"abd", -1, -1}, {u"abd", u"ABC", 1, 1},
        {u"ab", u"abc", -1, -1},  {u"ＡＢ", u"ａｂ", -1, 0},
        {u"É", u"é", -1, 0},      {nullptr, u"a", -1, -1},
        {nullptr, nullptr, 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(lstrcmpW(c.a, c.b), c.exact);
        EXPECT_EQ(lstrcmpiW(c.a, c.b), c.ignoringCase);
        // The null rows are for the lstr functions; the C library's wcscmp does not accept null.
        if (c.a && c.b) {
            EXPECT_EQ(wcscmp(c.a, c.b), c.exact);
        }
    }
    EXPECT_EQ(wcsncmp(u"abX", u"abY", 2), 0);
    EXPECT_LT(wcsncmp(u"abX", u"abY", 3), 0);
    // The comparison ends at the terminators, well before the count of 10.
    EXPECT_EQ(wcsncmp(u"ab", u"ab", 10), 0);
}

} // namespace

// The variable has to take effect even if the module path was already asked for in this process,
// as the tests above do.
TEST(kernelModule, ProgramPathCanBeNamedForATestsProgramDirectory) {
    setenv("VELDRUN_PROGRAM_PATH", "/tmp/some dir/veldrun", 1);
    WCHAR buf[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    // Cleared before the check, so that later tests see the real program path again whatever the
    // outcome.
    unsetenv("VELDRUN_PROGRAM_PATH");
    EXPECT_EQ(std::u16string(buf, n), u"\\tmp\\some dir\\veldrun");
}
