// The settings file veldrun.ini: its line, entry and section rules on bytes,
// the two readers on real files through the platform's text mode, the list
// box they fill, and the file that ships beside the program.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "catalogue.h"
#include "headless/headless.h"
#include "settings.h"

// The application state's region choice, which the region list selects.
int g_regionIndex = -1;

namespace {

// Each test process gets a program directory of its own, so that cases
// running in parallel never read each other's veldrun.ini.
std::string g_programDir;
// Runs during static initialization, before main and so before the first test. g_programDir is
// defined above it and is therefore already constructed when the lambda assigns it. For the same
// reason the atexit handler runs before the string's destructor and can still read the name. If
// mkdtemp fails, the name stays empty, the variable is not set and no handler is registered.
[[maybe_unused]] const bool g_ownProgramDir = [] {
    char tmpl[] = "/tmp/veldrun-settings-XXXXXX";
    if (const char *d = mkdtemp(tmpl)) {
        g_programDir = d;
        // The value names a file inside the new directory, not the directory itself, because
        // ProgramDirectory cuts the last component off the module path.
        setenv("VELDRUN_PROGRAM_PATH",
               (g_programDir + "/settings_test").c_str(), 1);
        // The lambda can capture nothing, since atexit takes a plain function pointer; it reaches
        // the directory through the global. The error_code overload of remove_all keeps a failed
        // removal from throwing during exit.
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(g_programDir, ec);
        });
    }
    // The value carries no information. It only gives the constant something to be initialized
    // with, so that the lambda runs.
    return true;
}();

using Strings = std::vector<std::string>;

// Gives ReadSettingLine the callback shape that WalkSettingSection and FindSettingValue take. The
// position lives in the SETTINGSTEXT behind `source`, so successive calls continue where the last
// one stopped. `line` must hold SETTINGS_LINE_SIZE bytes.
BOOL NextMemoryLine(LPVOID source, char *line) {
    return ReadSettingLine(static_cast<SETTINGSTEXT *>(source), line);
}

// The device's own reading: the platform's fopen (text mode) and fgets.
BOOL NextFileLine(LPVOID source, char *line) {
    // fgets stores at most one byte less than the size it is given, plus a terminator, and stops
    // after a line feed. A longer line therefore comes back in several calls, which is the
    // splitting that ReadSettingLine has to reproduce.
    return fgets(line, SETTINGS_LINE_SIZE, static_cast<FILE *>(source)) !=
           nullptr;
}

BOOL CollectValue(LPVOID context, const char *, int, const char *value,
                  int valueLen) {
    // Copies by length, because a value need not end at a terminator: in "name=a=b" the value is
    // "a" and more of the line follows it. Each call appends, so duplicates and file order are
    // kept.
    static_cast<Strings *>(context)->emplace_back(value, valueLen);
    return TRUE;
}

// The values of `section` in `file` (bytes as text mode delivers them).
Strings SectionValues(const std::string &file, const char *section) {
    char header[SETTINGS_HEADER_SIZE];
    // The result is not checked on purpose: a name that is too long leaves an empty header, and
    // the test for such names relies on the walk then finding nothing.
    BuildSectionHeader(section, header);
    // Borrows the bytes of `file`, which must outlive the walk, and starts at position 0. The size
    // is passed separately, so a zero byte inside the file does not end it.
    SETTINGSTEXT text = {file.data(), file.size(), 0};
    Strings values;
    WalkSettingSection(NextMemoryLine, &text, header, CollectValue, &values);
    return values;
}

// The pieces ReadSettingLine makes of `file`, as the bytes of each buffer up
// to its terminator.
Strings MemoryPieces(const std::string &file) {
    SETTINGSTEXT text = {file.data(), file.size(), 0};
    Strings pieces;
    char line[SETTINGS_LINE_SIZE];
    for (;;) {
        memset(line, 0, sizeof(line));
        // The length of a piece is measured by how far the position moves, not by strlen. A piece
        // such as "a=\0b\n" is thus kept with all 5 bytes, where strlen would report 2.
        const size_t start = text.pos;
        if (!ReadSettingLine(&text, line))
            break;
        // The terminator must stand directly after the bytes consumed, even for a full piece of
        // 255, where it takes the last place in the buffer.
        EXPECT_EQ(line[text.pos - start], 0);
        pieces.emplace_back(line, text.pos - start);
    }
    return pieces;
}

// Turns each char into one UTF-16 unit without any code page, which is right for ASCII alone.
// Where char is signed, a byte such as 0x93 would become 0xFF93, so Shift-JIS text must not pass
// through here.
std::u16string Widen(const std::string &ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// The stream is a temporary and is destroyed at the end of its statement, so the file is flushed
// and closed before the path is returned and can be opened at once. Binary mode writes CR and LF
// as given. An existing file of that name is replaced.
std::string WriteFile(const std::string &name, const std::string &bytes) {
    const std::string path = std::string(VD_TEST_OUTPUT_DIR) + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Reads the raw bytes, with CR and zero bytes kept. A file that cannot be opened gives an empty
// string, not an error.
std::string ReadHostFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The directory of the running test program, in the host's form.
std::string ProgramDirectory() {
    WCHAR module[MAX_PATH] = {};
    // Asks the platform for the module path, so the result follows whatever program path the
    // platform reports.
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    std::string path;
    for (const WCHAR *p = module; *p; ++p) {
        EXPECT_LT(*p, 0x80) << "the build path is expected to be ASCII";
        // Backslashes become slashes so that the host's file functions accept the path:
        // "\tmp\x\settings_test" turns into "/tmp/x/settings_test", and the cut below leaves
        // "/tmp/x". The cast to char loses nothing as long as the path is ASCII, which the check
        // above verifies.
        path += *p == u'\\' ? '/' : static_cast<char>(*p);
    }
    return path.substr(0, path.rfind('/'));
}

// ---- Lines
// -------------------------------------------------------------------

TEST(Settings, LinesArePiecesOfAtMost255BytesEndingAfterTheirLineFeed) {
    // With "k=" in front, 253 bytes make exactly one full piece of 255. Whatever follows starts
    // the next piece, even a lone line feed, which then becomes a piece of its own. In the same
    // way 600 bytes split into 255, 255 and 90. The case with a zero byte gives its length, 6,
    // because a string built from the literal alone would stop at that byte.
    const std::string v253(253, 'v');
    struct Case {
        std::string file;
        Strings pieces;
    } cases[] = {
        {"", {}},
        {"a=b", {"a=b"}},
        {"a=b\nc=d\n", {"a=b\n", "c=d\n"}},
        {"\n\nx", {"\n", "\n", "x"}},
        {"k=" + v253 + "x=tail\n", {"k=" + v253, "x=tail\n"}},
        {"k=" + v253 + "\nm=n\n", {"k=" + v253, "\n", "m=n\n"}},
        {std::string(600, 'z'),
         {std::string(255, 'z'), std::string(255, 'z'), std::string(90, 'z')}},
        {std::string("a=\0b\nc", 6), {std::string("a=\0b\n", 5), "c"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file.substr(0, 40));
        EXPECT_EQ(MemoryPieces(c.file), c.pieces);
    }
}

// The memory reader gives what fgets gives on the device's text mode: the
// same files with CR LF line ends, read through the platform, give the same
// buffers byte for byte.
TEST(Settings, LinesMatchTheRuntimesReadingOfAFileInTextMode) {
    // The lengths sit on the borders: "k=" with 253 bytes fills a piece and leaves its line feed
    // to the next one, 254 bytes and a line feed fill one exactly, and 1000 bytes take three full
    // pieces and a fourth of 235 plus the line feed. The explicit 12 keeps the part after the zero
    // byte.
    const std::string files[] = {
        "[REGION]\na=North\nb=South\n",
        "k=" + std::string(253, 'v') + "\nm=n",
        std::string(1000, 'q') + "\n" + std::string(254, 'w') + "\n",
        std::string("x=1\0y=2\nz=3\n", 12),
        "\n\n\n",
    };
    int index = 0;
    for (const std::string &lf : files) {
        SCOPED_TRACE(index);
        std::string crlf;
        // Only the copy on disk gets CR LF; the memory reader sees the LF form. The buffers can
        // agree only if text mode drops the CR before the piece length is counted, otherwise the
        // long lines would split at other places.
        for (char c : lf)
            crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        const std::string path = WriteFile(
            "settings_lines_" + std::to_string(index++) + ".ini", crlf);
        FILE *file = fopen(path.c_str(), "r");
        ASSERT_NE(file, nullptr);
        SETTINGSTEXT text = {lf.data(), lf.size(), 0};
        for (;;) {
            // Both buffers are cleared for each piece, so that comparing them at full size is
            // meaningful: the bytes after the terminator are zero unless a reader wrote there. A
            // string comparison would stop at an embedded zero byte and miss the rest.
            char fromFile[SETTINGS_LINE_SIZE] = {};
            char fromMemory[SETTINGS_LINE_SIZE] = {};
            const BOOL gotFile = NextFileLine(file, fromFile);
            const BOOL gotMemory = ReadSettingLine(&text, fromMemory);
            // Both readers must reach the end at the same call. This also makes it enough to test
            // one of the two results to leave the loop.
            ASSERT_EQ(gotFile, gotMemory);
            if (!gotFile)
                break;
            EXPECT_EQ(0, memcmp(fromFile, fromMemory, SETTINGS_LINE_SIZE));
        }
        fclose(file);
        remove(path.c_str());
    }
}

// ---- Entries
// -----------------------------------------------------------------

TEST(Settings, EntriesSplitAtEqualsSignsAsStrtokDoes) {
    // The rule behind the table: leading '=' are skipped, the key runs to the next '=', a run of
    // '=' counts as one separator, and the value runs to the next '=' or the end. Both parts must
    // be non-empty, so "name=" and "=value" are no entries. Blanks belong to the key and value,
    // and a leading ';' has no special meaning.
    struct Case {
        const char *line;
        bool entry;
        const char *key;
        const char *value;
    } cases[] = {
        {"name=value", true, "name", "value"},
        {"name=", false, "", ""},
        {"=value", false, "", ""},
        {"name==value", true, "name", "value"},
        {"==name=value", true, "name", "value"},
        {"name=a=b", true, "name", "a"},
        {"name =  value ", true, "name ", "  value "},
        {"text without an equals sign", false, "", ""},
        {"", false, "", ""},
        {"===", false, "", ""},
        {"; note=x", true, "; note", "x"},
        {"\x93\x8C=\x96\x6B", true, "\x93\x8C", "\x96\x6B"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const char *key = nullptr;
        const char *value = nullptr;
        // The lengths start at -1, which no successful split should leave behind: a std::string
        // built with that length would throw rather than pass unnoticed.
        int keyLen = -1;
        int valueLen = -1;
        const BOOL entry =
            SplitSettingEntry(c.line, &key, &keyLen, &value, &valueLen);
        ASSERT_EQ(entry != FALSE, c.entry);
        if (entry) {
            // The key and value are compared through their lengths, since both are ranges inside
            // the line and the key is followed by '=', not by a terminator. They are looked at
            // only when the line is an entry.
            EXPECT_EQ(std::string(key, keyLen), c.key);
            EXPECT_EQ(std::string(value, valueLen), c.value);
        }
    }
}

// ---- Section headers and ends
// ------------------------------------------------

TEST(Settings, AHeaderStartsItsSectionWhereverItAppearsInALine) {
    // The header is searched for as a whole, with both brackets and in its exact case. The closing
    // bracket is what keeps "[REGION]" from being found in "[REGION01]".
    struct Case {
        const char *section;
        const char *line;
        bool starts;
    } cases[] = {
        {"REGION", "[REGION]", true},
        {"REGION", "x=[REGION]", true},
        {"REGION", "[REGION] and more", true},
        {"REGION", "[REGION01]", false},
        {"REGION01", "[REGION01]", true},
        {"URL", "[url]", false},
        {"URL", "[ URL]", false},
        {"URL", "URL", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.section) + " in " + c.line);
        char header[SETTINGS_HEADER_SIZE];
        ASSERT_TRUE(BuildSectionHeader(c.section, header));
        EXPECT_EQ(IsSectionHeaderLine(c.line, header) != FALSE, c.starts);
    }
}

// A name of 29 bytes, two brackets and the terminator take 32 bytes. A longer name is refused, not
// shortened, because a cut name could start a different section.
TEST(Settings, ASectionNameOfMoreThan29BytesHasNoHeader) {
    char header[SETTINGS_HEADER_SIZE];
    const std::string fits(29, 'N');
    ASSERT_TRUE(BuildSectionHeader(fits.c_str(), header));
    EXPECT_EQ(std::string(header), "[" + fits + "]");

    const std::string tooLong(30, 'N');
    EXPECT_FALSE(BuildSectionHeader(tooLong.c_str(), header));
    // A refused name leaves an empty header. An empty string occurs in any text, so a plain
    // substring search would accept every line; the checks that follow make sure that an empty
    // header matches none.
    EXPECT_EQ(header[0], 0);
    // No line starts the section, not even one holding the whole name.
    EXPECT_FALSE(IsSectionHeaderLine(("[" + tooLong + "]").c_str(), header));
    // The same rule through a whole walk: SectionValues ignores the refusal and passes the empty
    // header on, and no entry may be collected.
    EXPECT_TRUE(
        SectionValues("[" + tooLong + "]\na=b\n", tooLong.c_str()).empty());

    // Wide names count in bytes of the ANSI code page: 14 kanji are 28
    // bytes, 15 are 30.
    const std::u16string kanji14(14, u'東');
    ASSERT_TRUE(SectionHeaderFromWide(kanji14.c_str(), header));
    // 14 characters of 2 bytes each and the two brackets: 28 + 2 = 30.
    EXPECT_EQ(strlen(header), 30u);
    EXPECT_EQ(std::string(header, 3), "[\x93\x8C");
    const std::u16string kanji15(15, u'東');
    EXPECT_FALSE(SectionHeaderFromWide(kanji15.c_str(), header));
    EXPECT_FALSE(SectionHeaderFromWide(nullptr, header));
}

TEST(Settings, ASectionHoldsTheEntriesUpToTheFirstLineWithBothBrackets) {
    const std::string v253(253, 'v');
    // The order of the checks on a line decides most results. The header line itself adds nothing,
    // and a later line is tested for both brackets before it is split, so "name=[x]" ends the
    // section without adding "[x]". The test works on bytes, not characters. In the zero-byte case
    // the length of 20 ends the file right after "m=n", without its line feed.
    struct Case {
        const char *what;
        std::string file;
        const char *section;
        Strings values;
    } cases[] = {
        {"the next header ends it",
         "[REGION]\na=North\nb=South\n[REGION01]\nc=Town\n",
         "REGION",
         {"North", "South"}},
        {"the last section ends at the end of the file",
         "[REGION]\na=North\nb=South\n[REGION01]\nc=Town",
         "REGION01",
         {"Town"}},
        {"a header inside a line", "x=[REGION]\na=1\n", "REGION", {"1"}},
        {"nothing else on the header line counts",
         "[REGION]a=b\nc=d\n",
         "REGION",
         {"d"}},
        {"a value with both brackets ends it before it is added",
         "[REGION]\nname=[x]\nafter=y\n",
         "REGION",
         {}},
        {"one bracket is an ordinary entry; either order ends it",
         "[REGION]\na=[open\nb=close]\nc=]both[\nd=z\n",
         "REGION",
         {"[open", "close]"}},
        {"second bytes 0x5B and 0x5D of Shift-JIS characters are brackets",
         // "ゼロ" holds 0x5B only; "ゾーン" holds 0x5D and 0x5B.
         "[REGION]\na=\x83\x5B\x83\x8D\nb=\x83\x5D\x81\x5B\x83\x93\nc=z\n",
         "REGION",
         {"\x83\x5B\x83\x8D"}},
        {"lines before the header and other sections add nothing",
         "a=early\n[OTHER]\nb=other\n[REGION]\nc=mine",
         "REGION",
         {"mine"}},
        {"duplicate keys all appear in file order",
         "[REGION]\nk=one\nk=two\nk=one\n",
         "REGION",
         {"one", "two", "one"}},
        {"only the first header starts the section",
         "[REGION]\na=1\n[X]\n[REGION]\nb=2\n",
         "REGION",
         {"1"}},
        {"lines without an entry are passed over",
         "[REGION]\n\nplain\n=only\nk=\nk=v\n",
         "REGION",
         {"v"}},
        {"each 255-byte piece of a long line is a line",
         "[REGION]\nk=" + v253 + "x=tail\n",
         "REGION",
         {v253, "tail"}},
        {"a piece can end the section",
         "[REGION]\nk=" + v253 + "[]\nz=after\n",
         "REGION",
         {v253}},
        {"a line ends at a zero byte",
         std::string("[REGION]\nk=ab\0cd\nm=n\n", 20),
         "REGION",
         {"ab", "n"}},
        {"CR bytes are kept (text mode removes only those before LF)",
         "[REGION]\nk=v\r\n",
         "REGION",
         {"v\r"}},
        {"an absent section", "[OTHER]\na=b\n", "REGION", {}},
        {"an empty file", "", "REGION", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The values are compared as an ordered list, so an extra, lost or reordered entry fails
        // as well as a wrong one.
        EXPECT_EQ(SectionValues(c.file, c.section), c.values);
    }
}

TEST(Settings, AKeysValueIsTheFirstNonEmptyOneOfItsSection) {
    // A key must match whole and in its case, blanks included, so "url =c/" does not answer to
    // "url". The search goes on past lines whose value is empty, and ends with the section. A
    // value stops at the next '=', so a URL with a query such as "a?b=c" loses everything from
    // that sign on.
    struct Case {
        const char *what;
        std::string file;
        const char *key;
        const char *value; // nullptr: not found
    } cases[] = {
        {"empty values are passed over",
         "[URL]\nurl=\nurl=first/\nurl=second/\n", "url", "first/"},
        {"keys are case-sensitive", "[URL]\nURL=first/\n", "url", nullptr},
        {"a value is cut at '='", "[URL]\nurl=http://h/a?b=c\n", "url",
         "http://h/a?b"},
        {"the whole key must match", "[URL]\nurlx=a/\nur=b/\nurl =c/\nurl=d/\n",
         "url", "d/"},
        {"leading '=' are skipped", "[URL]\n==url==v/\n", "url", "v/"},
        {"a line before the header", "url=early/\n[URL]\n", "url", nullptr},
        {"an entry after the section's end", "[URL]\n[x]\nurl=a/\n", "url",
         nullptr},
        {"only empty values", "[URL]\nurl=\nurl==\n", "url", nullptr},
        {"another section's key", "[OTHER]\nurl=a/\n[URL]\n", "url", nullptr},
        {"an empty key finds nothing", "[URL]\nurl=a/\n", "", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char header[SETTINGS_HEADER_SIZE];
        BuildSectionHeader("URL", header);
        // Built anew for each case, because a search moves the position forward and a second one
        // would start where the first stopped.
        SETTINGSTEXT text = {c.file.data(), c.file.size(), 0};
        char value[SETTINGS_LINE_SIZE];
        // Filled with 'x' and left without a terminator, so the empty string expected when nothing
        // is found must have been written by FindSettingValue itself.
        memset(value, 'x', sizeof(value));
        const BOOL found =
            FindSettingValue(NextMemoryLine, &text, header, c.key, value);
        ASSERT_EQ(found != FALSE, c.value != nullptr);
        EXPECT_STREQ(value, c.value ? c.value : "");
    }
}

// ---- Code-page borders and the path
// ------------------------------------------

TEST(Settings, ValuesConvertFromShiftJisWithinTheirBuffer) {
    WCHAR out[SETTINGS_VALUE_SIZE];
    // The result counts UTF-16 units without the terminator: 4 bytes of Shift-JIS are 2
    // characters. The source is given by length and needs no terminator of its own.
    EXPECT_EQ(
        SettingValueToWide("\x93\x8C\x96\x6B", 4, out, SETTINGS_VALUE_SIZE), 2);
    EXPECT_EQ(std::u16string(out), u"東北");

    // The longest value a line can carry fits with its terminator.
    const std::string longest(253, '\x82');
    // 253 is what a full piece of 255 bytes leaves after a key of one byte and its '='.
    EXPECT_GT(SettingValueToWide(longest.data(), 253, out, SETTINGS_VALUE_SIZE),
              0);
    EXPECT_EQ(out[SETTINGS_VALUE_SIZE - 1], 0);

    // Invalid Shift-JIS still converts to something terminated.
    EXPECT_GT(SettingValueToWide("\x83", 1, out, SETTINGS_VALUE_SIZE), 0);
    EXPECT_EQ(out[1], 0);

    // A value that does not fit leaves the buffer empty; nothing past it.
    WCHAR small[8];
    // Marks the whole array, although the call below is told of 4 elements only. Element 4 is the
    // first one outside that limit and must still hold the mark afterwards.
    for (WCHAR &c : small)
        c = u'#';
    // Ten characters do not fit in 4 elements. The result is 0 and an empty string, not the first
    // three characters.
    EXPECT_EQ(SettingValueToWide("abcdefghij", 10, small, 4), 0);
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(small[4], u'#');

    char key[SETTINGS_KEY_SIZE];
    ASSERT_TRUE(
        WideToAnsiName(Widen(std::string(31, 'k')).c_str(), key, sizeof(key)));
    // 31 bytes and the terminator fill the key buffer; with 32 the conversion is refused and the
    // name left empty, not cut to 31, which might match another key.
    EXPECT_EQ(strlen(key), 31u);
    EXPECT_FALSE(
        WideToAnsiName(Widen(std::string(32, 'k')).c_str(), key, sizeof(key)));
    EXPECT_EQ(key[0], 0);
}

TEST(Settings, FilesBesideTheProgramAreAddressedByTheDirectoryOfItsPath) {
    // One backslash and 246 letters make 247 bytes. With another backslash and the 11 bytes of
    // "veldrun.ini" the path has 259, and its terminator is the 260th byte.
    const std::string dir247 = "\\" + std::string(246, 'd');
    // Must stay alive as long as the table does, which keeps only the pointer from c_str().
    const std::string fits = dir247 + "\\veldrun.ini";
    struct Case {
        std::string module;
        const char *file;
        const char *path; // nullptr: no path
    } cases[] = {
        {"\\Program Files\\Veldrun\\veldrun.exe", "veldrun.ini",
         "\\Program Files\\Veldrun\\veldrun.ini"},
        {"\\veldrun.exe", "veldrun.ini", "\\veldrun.ini"},
        {"veldrun.exe", "veldrun.ini", nullptr},
        // The cut is byte-wise: the second byte of "表" is a backslash.
        {"\\a\\\x95\x5C"
         "b.exe",
         "veldrun.ini", "\\a\\\x95\\veldrun.ini"},
        // 247 + 1 + 11 = 259 bytes fit; one more does not.
        {dir247 + "\\x.exe", "veldrun.ini", fits.c_str()},
        {dir247 + "d\\x.exe", "veldrun.ini", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.module.substr(0, 40));
        char path[SETTINGS_PATH_SIZE];
        // The file name replaces everything after the last backslash byte. A module path without a
        // backslash has no directory to take, so the call fails, and as with a path that is too
        // long the output is an empty string.
        const BOOL ok = JoinProgramPath(c.module.c_str(), c.file, path);
        ASSERT_EQ(ok != FALSE, c.path != nullptr);
        EXPECT_STREQ(path, c.path ? c.path : "");
    }
}

// ---- ReadSettingString on real files
// -------------------------------------------

TEST(Settings, ReadSettingStringGivesTheFilesValueOrTheDefault) {
    struct Case {
        const char *what;
        const char *file; // nullptr: no file
        std::u16string section, key, expected;
    } cases[] = {
        {"the first non-empty value",
         "[URL]\r\nurl=\r\nurl=http://first/\r\nurl=http://second/\r\n", u"URL",
         u"url", u"http://first/"},
        {"a key in another case", "[URL]\r\nURL=http://first/\r\n", u"URL",
         u"url", u"http://default/"},
        {"a section without the key", "[URL]\r\nbase=http://x/\r\n", u"URL",
         u"url", u"http://default/"},
        {"no such section", "[REGION]\r\nurl=http://x/\r\n", u"URL", u"url",
         u"http://default/"},
        {"a missing file", nullptr, u"URL", u"url", u"http://default/"},
        {"a Shift-JIS value and key",
         "[\x90\xDD\x92\xE8]\r\n\x96\xBC=\x93\x8C\x96\x6B\r\n", u"設定", u"名",
         u"東北"},
        {"a key of 32 bytes matches nothing",
         "[URL]\r\nkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk=v\r\n", u"URL",
         std::u16string(32, u'k'), u"http://default/"},
        {"a key of 31 bytes", "[URL]\r\nkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk=v\r\n",
         u"URL", std::u16string(31, u'k'), u"v"},
    };
    // Numbers the files so that no case reads what another one wrote.
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = std::string(VD_TEST_OUTPUT_DIR) +
                                 "/settings_read_" + std::to_string(index++) +
                                 ".ini";
        // WriteFile puts the output directory in front itself, so it gets only the name after the
        // last slash. A case without contents writes nothing, and its path then names a file that
        // does not exist.
        if (c.file)
            WriteFile(path.substr(path.rfind('/') + 1), c.file);
        WCHAR out[SETTINGS_OUTPUT_SIZE];
        // Each element becomes 0xAAAA, so there is no zero in the buffer and the terminator has to
        // come from ReadSettingString.
        memset(out, 0xAA, sizeof(out));
        // With TRUE as the last argument the path is used as given; the test of the program
        // directory passes a bare name and FALSE.
        ReadSettingString(c.section.c_str(), c.key.c_str(), u"http://default/",
                          out, Widen(path).c_str(), TRUE);
        EXPECT_EQ(std::u16string(out), c.expected);
        remove(path.c_str());
    }
}

// Only a regular file is read: a FIFO (which would wait for a writer), a
// device that never ends and a folder read as a missing file, and a value
// comes only from the file's first MiB.
TEST(Settings, OnlyTheFirstMegabyteOfARegularFileIsRead) {
    const std::string dir = std::string(VD_TEST_OUTPUT_DIR) + "/settings_kind";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string entry = "[URL]\r\nurl=http://found/\r\n";
    const std::string filler(255, 'x');
    auto lines = [&](size_t bytes) {
        std::string s;
        while (s.size() + filler.size() + 2 <= bytes)
            s += filler + "\r\n";
        return s;
    };
    struct Case {
        const char *what;
        std::function<void(const std::string &)> make;
        const char16_t *expected;
    } cases[] = {
        {"a FIFO", [](const std::string &p) { mkfifo(p.c_str(), 0600); },
         u"http://default/"},
        {"a link to /dev/zero",
         [](const std::string &p) { symlink("/dev/zero", p.c_str()); },
         u"http://default/"},
        {"a folder", [](const std::string &p) { mkdir(p.c_str(), 0700); },
         u"http://default/"},
        {"the entry just inside the first MiB",
         [&](const std::string &p) {
             std::ofstream(p, std::ios::binary)
                 << lines(SETTINGS_READ_LIMIT - 300) << entry;
         },
         u"http://found/"},
        {"the entry past the first MiB",
         [&](const std::string &p) {
             std::ofstream(p, std::ios::binary)
                 << lines(SETTINGS_READ_LIMIT + 8192) << entry;
         },
         u"http://default/"},
        {"the entry after a MiB of NULs",
         [&](const std::string &p) {
             std::ofstream(p, std::ios::binary)
                 << std::string(SETTINGS_READ_LIMIT + 10, '\0') << "\r\n"
                 << entry;
         },
         u"http://default/"},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path =
            dir + "/kind_" + std::to_string(index++) + ".ini";
        c.make(path);
        WCHAR out[SETTINGS_OUTPUT_SIZE];
        ReadSettingString(u"URL", u"url", u"http://default/", out,
                          Widen(path).c_str(), TRUE);
        EXPECT_EQ(std::u16string(out), c.expected);
    }
    std::filesystem::remove_all(dir);
}

TEST(Settings, ReadSettingStringKeepsItsOutputWithinOneThousandCharacters) {
    const std::string path =
        WriteFile("settings_long.ini", "[URL]\nurl=short/\n");
    const std::u16string wpath = Widen(path);
    // The 8 extra elements are not part of the size the function knows. They hold '#' so that a
    // write past SETTINGS_OUTPUT_SIZE shows.
    WCHAR out[SETTINGS_OUTPUT_SIZE + 8];
    for (WCHAR &c : out)
        c = u'#';
    const std::u16string longDefault(2000, u'd');
    ReadSettingString(u"URL", u"none", longDefault.c_str(), out, wpath.c_str(),
                      TRUE);
    // The default of 2000 characters is cut to 1023, which with the terminator makes 1024. Unlike
    // a name or a key, a default that is too long is shortened, not refused.
    EXPECT_EQ(std::u16string(out), std::u16string(1023, u'd'));
    EXPECT_EQ(out[SETTINGS_OUTPUT_SIZE], u'#');

    // A value replaces a longer default whole.
    ReadSettingString(u"URL", u"url", longDefault.c_str(), out, wpath.c_str(),
                      TRUE);
    EXPECT_EQ(std::u16string(out), u"short/");

    // No default gives an empty output.
    ReadSettingString(u"URL", u"none", nullptr, out, wpath.c_str(), TRUE);
    EXPECT_EQ(out[0], 0);
    remove(path.c_str());
}

TEST(Settings, ReadSettingStringFindsANameInTheProgramDirectory) {
    const std::string path = ProgramDirectory() + "/settings_test_url.ini";
    std::ofstream(path, std::ios::binary)
        << "[URL]\r\nurl=http://override/\r\n";
    WCHAR out[SETTINGS_OUTPUT_SIZE] = {};
    ReadSettingString(u"URL", u"url", u"http://default/", out,
                      u"settings_test_url.ini", FALSE);
    EXPECT_EQ(std::u16string(out), u"http://override/");
    remove(path.c_str());

    // The same call with the file gone. `out` still holds the override from the first call, so the
    // default must replace it.
    ReadSettingString(u"URL", u"url", u"http://default/", out,
                      u"settings_test_url.ini", FALSE);
    EXPECT_EQ(std::u16string(out), u"http://default/");
}

// ---- FillListFromSection with the platform's list box
// --------------------------

constexpr int kListId = 10000;

// Leaves every message to the default procedure, so what the tests see of the list and the focus
// does not come from the parent's own handling.
LRESULT CALLBACK ParentProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    return DefWindowProcW(h, m, wp, lp);
}

// Gives each case a visible parent and a list box child with the id kListId, which is how
// FillListFromSection is told where to write. The settings file goes beside the program, where
// that function looks for it, and is removed after each case so that the next one does not read
// it.
class SettingsList : public ::testing::Test {
  protected:
    void SetUp() override {
        vd::headless::Install();
        WNDCLASSW wc{};
        wc.lpfnWndProc = ParentProc;
        wc.lpszClassName = u"SETTINGSPARENT";
        // Kept from an earlier case when the cases share one process.
        ASSERT_TRUE(RegisterClassW(&wc) != 0 ||
                    GetLastError() == ERROR_CLASS_ALREADY_EXISTS);
        parent_ =
            CreateWindowExW(0, u"SETTINGSPARENT", u"parent", WS_VISIBLE,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(parent_, nullptr);
        // For a child window the menu argument carries the control id, hence the cast of kListId
        // to HMENU.
        list_ = CreateWindowExW(
            0, u"LISTBOX", u"", WS_CHILD | WS_VISIBLE | LBS_NOTIFY, 0, 0, 480,
            300, parent_, reinterpret_cast<HMENU>(intptr_t(kListId)), nullptr,
            nullptr);
        if (!list_)
            GTEST_SKIP() << "the platform has no LISTBOX class yet";
        // Set last, so it stays empty when the setup fails or skips before this point.
        iniPath_ = ProgramDirectory() + "/veldrun.ini";
    }
    void TearDown() override {
        // TearDown runs even after a setup that failed or was skipped; the path is then empty and
        // there is no file to remove.
        if (!iniPath_.empty())
            remove(iniPath_.c_str());
    }

    // Replaces the whole file and closes it before returning, so a fill right after it reads the
    // new contents.
    void WriteIni(const std::string &bytes) {
        std::ofstream(iniPath_, std::ios::binary) << bytes;
    }

    std::vector<std::u16string> ListItems() {
        std::vector<std::u16string> items;
        // An error result is LB_ERR, which is negative, so the loop does not run and the list
        // reads as empty.
        const LRESULT count = SendMessageW(list_, LB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            // LB_GETTEXT is told no buffer size, so the array must be able to hold the longest
            // item; SETTINGS_VALUE_SIZE also bounds a converted value.
            WCHAR text[SETTINGS_VALUE_SIZE] = {};
            SendMessageW(list_, LB_GETTEXT, static_cast<WPARAM>(i),
                         reinterpret_cast<LPARAM>(text));
            items.emplace_back(text);
        }
        return items;
    }
    // The index counts from 0; LB_ERR means that no item is selected.
    LRESULT Selection() { return SendMessageW(list_, LB_GETCURSEL, 0, 0); }

    HWND parent_ = nullptr;
    HWND list_ = nullptr;
    std::string iniPath_;
};

using Items = std::vector<std::u16string>;

TEST_F(SettingsList, FillsTheListFromTheFileBesideTheProgram) {
    WriteIni("[REGION]\r\na=North\r\nb=South\r\nc=\x93\x8C\x96\x6B\r\n"
             "[REGION01]\r\nc=Town\r\nd=Port\r\n");

    // -1 stands for no region chosen yet, and the list then starts at its first entry.
    g_regionIndex = -1;
    FillListFromSection(parent_, kListId, u"REGION");
    EXPECT_EQ(ListItems(), (Items{u"North", u"South", u"東北"}));
    EXPECT_EQ(Selection(), 0);
    EXPECT_EQ(GetFocus(), list_);

    // The previous fill left the focus on the list. Moving it away first makes the later focus
    // check prove that this fill sets it again.
    SetFocus(parent_);
    g_regionIndex = 2;
    FillListFromSection(parent_, kListId, u"REGION");
    EXPECT_EQ(ListItems(), (Items{u"North", u"South", u"東北"}));
    EXPECT_EQ(Selection(), 2);
    EXPECT_EQ(GetFocus(), list_);

    // An area list starts at its first entry whatever the region.
    FillListFromSection(parent_, kListId, u"REGION01");
    EXPECT_EQ(ListItems(), (Items{u"Town", u"Port"}));
    EXPECT_EQ(Selection(), 0);

    // A region past the last entry leaves the list without a selection.
    g_regionIndex = 7;
    // The list has 3 entries, so index 7 selects nothing. The entries themselves are filled in all
    // the same.
    FillListFromSection(parent_, kListId, u"REGION");
    EXPECT_EQ(ListItems().size(), 3u);
    EXPECT_EQ(Selection(), LB_ERR);

    // Only "REGION" itself selects the region chosen last.
    g_regionIndex = 1;
    FillListFromSection(parent_, kListId, u"region");
    EXPECT_TRUE(ListItems().empty());

    // An absent section empties the list; selection and focus still run.
    FillListFromSection(parent_, kListId, u"REGION");
    SetFocus(parent_);
    FillListFromSection(parent_, kListId, u"REGION06");
    EXPECT_TRUE(ListItems().empty());
    EXPECT_EQ(Selection(), LB_ERR);
    EXPECT_EQ(GetFocus(), list_);

    // The file is read afresh at every call; a missing one is an empty one.
    FillListFromSection(parent_, kListId, u"REGION");
    // The list still shows three entries at this point. Finding it empty after the next fill
    // proves both that old entries are removed and that no earlier reading of the file is reused.
    remove(iniPath_.c_str());
    SetFocus(parent_);
    FillListFromSection(parent_, kListId, u"REGION");
    EXPECT_TRUE(ListItems().empty());
    EXPECT_EQ(GetFocus(), list_);
}

// The areas the shipped file may list for catalogue row `region`: as many
// as the row has image names where it names its images by area, else any
// number from one (the sample sites' areas agree with them, see the walk).
struct AreaBounds {
    size_t atLeast, atMost;
};
AreaBounds ShippedAreas(int region) {
    const REGIONROW *row = FindRegion(region);
    if (row->imageForm == IMAGE_BY_AREA)
        return {size_t(row->imageNameCount), size_t(row->imageNameCount)};
    return {1, 64};
}

TEST_F(SettingsList, TheShippedFileFillsEveryRegionsList) {
    WriteIni(ReadHostFile(VD_SHIPPED_INI));
    g_regionIndex = -1;
    FillListFromSection(parent_, kListId, u"REGION");
    EXPECT_EQ(ListItems().size(), size_t(RegionCount()));
    for (int region = 0; region < RegionCount(); ++region) {
        WCHAR section[20] = {};
        wsprintfW(section, u"REGION%02d", region + 1);
        FillListFromSection(parent_, kListId, section);
        EXPECT_GE(ListItems().size(), ShippedAreas(region).atLeast) << region;
        EXPECT_LE(ListItems().size(), ShippedAreas(region).atMost) << region;
        EXPECT_EQ(Selection(), 0);
    }
}

// ---- The shipped file
// ----------------------------------------------------------

TEST(Settings, TheShippedFileHoldsEveryRegionAndItsAreas) {
    struct Section {
        std::string name;
        size_t atLeast;
        size_t atMost;
    };
    // The region list holds a name per catalogue row, then each row's areas.
    std::vector<Section> sections = {
        {"REGION", size_t(RegionCount()), size_t(RegionCount())}};
    for (int region = 0; region < RegionCount(); ++region) {
        char name[32];
        std::snprintf(name, sizeof name, "REGION%02d", region + 1);
        sections.push_back(
            {name, ShippedAreas(region).atLeast, ShippedAreas(region).atMost});
    }
    for (const Section &s : sections) {
        SCOPED_TRACE(s.name);
        FILE *file = fopen(VD_SHIPPED_INI, "r");
        ASSERT_NE(file, nullptr);
        char header[SETTINGS_HEADER_SIZE];
        BuildSectionHeader(s.name.c_str(), header);
        Strings values;
        WalkSettingSection(NextFileLine, file, header, CollectValue, &values);
        fclose(file);
        EXPECT_GE(values.size(), s.atLeast);
        EXPECT_LE(values.size(), s.atMost);
        for (const std::string &v : values) {
            // Valid code page 932, and at most 11 full-width characters (22
            // bytes) so that it fits the list's width.
            WCHAR wide[SETTINGS_VALUE_SIZE] = {};
            EXPECT_GT(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS,
                                          v.data(), static_cast<int>(v.size()),
                                          wide, SETTINGS_VALUE_SIZE - 1),
                      0)
                << v;
            EXPECT_LE(v.size(), 22u) << v;
            EXPECT_EQ(v.find('\r'), std::string::npos);
        }
    }
    // No base URL override: every region uses its own site.
    const std::string bytes = ReadHostFile(VD_SHIPPED_INI);
    EXPECT_EQ(bytes.find("[URL]"), std::string::npos);
}

} // namespace
