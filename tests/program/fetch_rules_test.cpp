// The fetch's rules as functions: the page URL and image name of every
// region, product and area, the scraping table on each region's page
// format, region 1's conversion, the receive buffer and the cut texts.
#include "program_harness.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include "common.h"
#include "fetch.h"
#include "scrape.h"

namespace {

using vdtest::Sjis;
using vdtest::Utf8;

// A wide buffer of exactly `chars` characters (so AddressSanitizer sees a
// write past it) holding `text`, the rest zero.
struct WideBuffer {
    // calloc supplies the terminator, since copy writes only the text itself. The text must
    // therefore be shorter than chars.
    explicit WideBuffer(int chars, const std::u16string &text = u"")
        : chars(chars), data(static_cast<WCHAR *>(calloc(
                            static_cast<size_t>(chars), sizeof(WCHAR)))) {
        text.copy(data, text.size());
    }
    ~WideBuffer() { free(data); }
    // The destructor frees data, so a copied buffer would free the same block twice.
    WideBuffer(const WideBuffer &) = delete;
    WideBuffer &operator=(const WideBuffer &) = delete;
    std::u16string Text() const { return data; }
    // Every character after the text is zero: nothing of an older text
    // remains behind the terminator.
    bool ZeroAfterText() const {
        // Starts at the terminator itself and runs to the end of the block, so it sees leftovers
        // that Text() cannot show.
        for (int i = lstrlenW(data); i < chars; ++i)
            if (data[i] != 0)
                return false;
        return true;
    }
    int chars;
    WCHAR *data;
};

// SYSTEMTIME holds the day of the week between month and day, so this is 1 July 2026, 09:05:07.
// The one-digit fields make a missing zero visible in the expected "20260701090507".
const SYSTEMTIME kNineOFive = {2026, 7, 3, 1, 9, 5, 7, 0};

// An empty page text and a null one differ: u"" expects the base URL alone, as for region 0 with
// an unknown area, while nullptr expects an empty page URL.
struct RequestRow {
    int region, product, area;
    const char16_t *page;  // after the base URL, or nullptr for empty
    const char16_t *image; // the image name
};

TEST(FetchRules, PageUrlAndImageNameForEveryRegionProductAndArea) {
    const std::u16string base = u"http://h.example/x/";
    const RequestRow rows[] = {
        // Region 0: the image's own URL by area; the product is not looked at.
        {0, 3, 0, u"tohoku-zen.jpg", u"tohoku-zen.jpg"},
        {0, 1, 1, u"aomori.jpg", u"aomori.jpg"},
        {0, 3, 2, u"iwate.jpg", u"iwate.jpg"},
        {0, 3, 3, u"akita.jpg", u"akita.jpg"},
        {0, 3, 4, u"miyagi.jpg", u"miyagi.jpg"},
        {0, 3, 5, u"yamagata.jpg", u"yamagata.jpg"},
        {0, 3, 6, u"fukushima.jpg", u"fukushima.jpg"},
        {0, 4, 7, u"niigata.jpg", u"niigata.jpg"},
        {0, 3, 8, u"", u""},
        {0, 3, -1, u"", u""},
        // Region 1: one-based area in the query, the image from the page.
        {1, 1, 0, u"cgi-bin/image.cgi?area=1&type=1", u""},
        {1, 2, 3, u"cgi-bin/image.cgi?area=4&type=2", u""},
        {1, 4, 7, u"cgi-bin/image.cgi?area=8&type=4", u""},
        {1, 3, -1, u"cgi-bin/image.cgi?area=0&type=3", u""},
        // Region 2: a zero-based name, completed from the page.
        {2, 3, 0, u"wdThunderOUT_N0.html", u"0.png"},
        {2, 3, 3, u"wdThunderOUT_N0.html", u"3.png"},
        {2, 1, -1, u"wdThunderOUT_N0.html", u"-1.png"},
        // Region 3: by product; the area is not looked at.
        {3, 2, 0, u"C_JKYO00.gif", u"C_JKYO00.gif"},
        {3, 3, 5, u"JKYU00.gif", u"JKYU00.gif"},
        {3, 1, 0, u"", u""},
        {3, 4, 0, u"", u""},
        // Region 4: the name with the local time as its query.
        {4, 3, 0, u"all/main.cgi", u"rai_image/all_new.jpg?20260701090507"},
        {4, 3, 1, u"all/main.cgi", u"rai_image/f_o_new.jpg?20260701090507"},
        {4, 1, 2, u"all/main.cgi", u"rai_image/n_s_new.jpg?20260701090507"},
        {4, 3, 3, u"all/main.cgi", u"rai_image/k_m_new.jpg?20260701090507"},
        {4, 3, 4, u"all/main.cgi", u"rai_image/kago_new.jpg?20260701090507"},
        {4, 3, 5, u"all/main.cgi", u""},
        {4, 3, -1, u"all/main.cgi", u""},
        // No site: both empty.
        {RegionCount(), 3, 0, nullptr, u""},
        {-1, 3, 0, nullptr, u""},
        {17, 1, 2, nullptr, u""},
    };
    for (const RequestRow &r : rows) {
        // Exact-sized buffers are made anew for each row, so no row can pass on the result of the
        // one before.
        WideBuffer page(URL_CHARS), image(URL_CHARS);
        BuildMapRequest(r.region, r.product, r.area, base.c_str(), &kNineOFive,
                        page.data, image.data);
        // The table holds only the part after the base, and this puts the two together unless the
        // row expects no URL at all.
        const std::u16string want = r.page ? base + r.page : u"";
        EXPECT_EQ(page.Text(), want) << "region " << r.region << " product "
                                     << r.product << " area " << r.area;
        EXPECT_EQ(image.Text(), r.image) << "region " << r.region << " product "
                                         << r.product << " area " << r.area;
    }
}

TEST(FetchRules, RegionFourQueryIsZeroPaddedLocalTime) {
    // The third field is the day of the week and must not show up in the query. The year 987
    // checks the padding to four digits: 0987 01 02 03 04 05.
    const SYSTEMTIME times[] = {{987, 1, 0, 2, 3, 4, 5, 0},
                                {2026, 12, 0, 31, 23, 59, 59, 0}};
    const char16_t *want[] = {u"rai_image/kago_new.jpg?09870102030405",
                              u"rai_image/kago_new.jpg?20261231235959"};
    for (int i = 0; i < 2; ++i) {
        WideBuffer page(URL_CHARS), image(URL_CHARS);
        BuildMapRequest(4, 3, 4, u"http://h/", &times[i], page.data,
                        image.data);
        EXPECT_EQ(image.Text(), want[i]);
    }
}

TEST(FetchRules, LongBaseUrlStaysInsideThePageUrl) {
    // Every format is cut at the buffer's last character, and never splits
    // a pair of UTF-16 units.
    std::u16string base(URL_CHARS - 2, u'a');
    // The base is now URL_CHARS units long, while the buffer holds URL_CHARS - 1 and a terminator.
    // A plain cut would keep the first half of the pair; the whole pair has to go, which leaves
    // URL_CHARS - 2 letters.
    base += u"\U0001F600"; // a pair across the last two places
    // The base alone fills the buffer, so the result must be the same whatever each region would
    // append to it.
    for (int region = 0; region < RegionCount(); ++region) {
        WideBuffer page(URL_CHARS), image(URL_CHARS);
        BuildMapRequest(region, 3, 0, base.c_str(), &kNineOFive, page.data,
                        image.data);
        const std::u16string got = page.Text();
        EXPECT_LE(got.size(), size_t{URL_CHARS - 1}) << region;
        EXPECT_EQ(got, std::u16string(URL_CHARS - 2, u'a')) << region;
    }
}

// The before texts are in the buffers when the scrape starts. A time of "prev" that comes back
// shows that a value not found leaves the old one alone; for region 2 the image before is the
// short name to be completed.
struct ScrapeRow {
    const char *what;
    int region;
    std::string page;
    std::u16string timeBefore, imageBefore;
    std::u16string time, image; // afterwards
};

// The text as Shift-JIS bytes, because region 4's page is searched before any conversion. The
// Utf8ToAnsi test expects these same bytes from the UTF-8 form.
const std::string kMarker4 = "\x83\x66\x81\x5B\x83\x5E\x8D\x58"
                             "\x90\x56\x8E\x9E\x8A\xD4\x81\x46";

// Region 1 takes the time first, and the page then ends where the time ended, so a path is found
// only before that point; without a complete time the whole page is searched. Region 2 needs the
// tab and the closing quote and semicolon exactly, but composes a name even without them, with
// nothing between "Thunder_" and "_1_". Region 4 only ever sets the time.
std::vector<ScrapeRow> ScrapeRows() {
    // The start text of region 1's time, which must match to the letter; one row changes only its
    // case and gets no time.
    const std::string font = "<font color=\"#0000FF\"><b>";
    return {
        {"region 1: time and a path before it", 1,
         Utf8(u"<html><img src=\"/wdata/rain/0701.gif\" alt=x>観測 ") + font +
             Utf8(u"2026年07月01日 12時00分") + "</b></html>",
         u"", u"", u"2026年07月01日 12時00分", u"/wdata/rain/0701.gif"},
        {"region 1: \"/wdata\" only after the time text", 1,
         font + "12:00</b><img src=\"/wdata/a.gif\">", u"", u"", u"12:00", u""},
        {"region 1: \"/wdata\" before the time's end, its quote after", 1,
         font + "12:00 /wdata/a.gif</b>\"", u"", u"", u"12:00 /wdata/a.gif",
         u""},
        {"region 1: no time text, the path anywhere", 1,
         "<p>no time</p><img src=\"/wdata/b.gif\">", u"prev", u"", u"prev",
         u"/wdata/b.gif"},
        {"region 1: a time start without its end", 1,
         font + "12:00 <img src=\"/wdata/c.gif\">", u"prev", u"", u"prev",
         u"/wdata/c.gif"},
        {"region 1: characters outside the code page", 1,
         font + Utf8(u"é😀") + "</b>", u"", u"", u"??", u""},
        {"region 1: the start text's case matters", 1,
         "<FONT color=\"#0000FF\"><b>12:00</b>", u"prev", u"", u"prev", u""},
        {"region 1: a shorter time replaces a longer one", 1, font + "1:00</b>",
         u"2026/06/30 23:59:59 long", u"", u"1:00", u""},
        {"region 1: an empty page", 1, "", u"prev", u"", u"prev", u""},
        {"region 2: the page's time in the name", 2,
         "var x;\nheadDate\t= \"202607011200\";\n", u"", u"3.png", u"",
         u"Thunder_202607011200_1_3.png"},
        {"region 2: no headDate", 2, "<html></html>", u"", u"3.png", u"",
         u"Thunder__1_3.png"},
        {"region 2: headDate with a space instead of the tab", 2,
         "headDate = \"202607011200\";", u"", u"0.png", u"",
         u"Thunder__1_0.png"},
        {"region 2: no closing quote and semicolon", 2,
         "headDate\t= \"202607011200\"", u"", u"-1.png", u"",
         u"Thunder__1_-1.png"},
        {"region 2: an empty value", 2, "headDate\t= \"\";", u"", u"1.png", u"",
         u"Thunder__1_1.png"},
        {"region 2: an empty page", 2, "", u"", u"3.png", u"",
         u"Thunder__1_3.png"},
        {"region 4: the time after the Shift-JIS marker", 4,
         "<td>" + kMarker4 + "2026/07/01 12:00</FONT></td>", u"", u"",
         u"2026/07/01 12:00", u""},
        {"region 4: a Japanese time", 4,
         kMarker4 + Sjis(u"7月1日12時00分") + "</FONT>", u"", u"",
         u"7月1日12時00分", u""},
        {"region 4: a lower-case closing tag", 4,
         kMarker4 + "2026/07/01 12:00</font>", u"prev", u"", u"prev", u""},
        {"region 4: the marker without an end", 4, kMarker4 + "12:00", u"prev",
         u"", u"prev", u""},
        {"region 4: the marker in UTF-8 is not the marker", 4,
         Utf8(u"データ更新時間：") + "12:00</FONT>", u"prev", u"", u"prev",
         u""},
        {"region 4: a zero byte ends the page as a text", 4,
         std::string("x\0", 2) + kMarker4 + "12:00</FONT>", u"prev", u"",
         u"prev", u""},
        {"region 4: an empty page", 4, "", u"prev", u"", u"prev", u""},
        {"region 0 has no page", 0, font + "12:00</b>", u"", u"a.jpg", u"",
         u"a.jpg"},
        {"region 3 has no page", 3, kMarker4 + "12:00</FONT>", u"", u"b.gif",
         u"", u"b.gif"},
        {"a region without a site has no page", RegionCount(),
         kMarker4 + "12:00</FONT>", u"", u"", u"", u""},
    };
}

// Takes a page through the whole life of a receive buffer: start, append, scrape, free. The
// buffers' true sizes are passed on, so a write past either one falls outside its allocation.
void Scrape(int region, const std::string &bytes, WideBuffer &time,
            WideBuffer &image) {
    RECEIVEBUFFER page;
    ASSERT_TRUE(StartReceiveBuffer(&page));
    // An empty page arrives here as an append of zero bytes, which has to succeed.
    ASSERT_TRUE(
        AppendReceived(&page, bytes.data(), static_cast<DWORD>(bytes.size())));
    ScrapePage(region, &page, time.data, time.chars, image.data, image.chars);
    FreeReceiveBuffer(&page);
}

TEST(FetchRules, ScrapingTableOnEachRegionsPage) {
    for (const ScrapeRow &r : ScrapeRows()) {
        // Filled with the older text first. After "1:00" replaces "2026/06/30 23:59:59 long", the
        // text alone would look right even with the old tail behind it, which is why ZeroAfterText
        // is checked as well.
        WideBuffer time(TIME_TEXT_CHARS, r.timeBefore);
        WideBuffer image(URL_CHARS, r.imageBefore);
        Scrape(r.region, r.page, time, image);
        EXPECT_EQ(time.Text(), r.time) << r.what;
        EXPECT_EQ(image.Text(), r.image) << r.what;
        EXPECT_TRUE(time.ZeroAfterText()) << r.what;
        EXPECT_TRUE(image.ZeroAfterText()) << r.what;
    }
}

TEST(FetchRules, ValuesTooLongAreCutAtACharacter) {
    // 200 double-byte characters: 127 of them fit the time text.
    std::u16string longTime(200, u'雷');
    struct Row {
        int region;
        std::string page;
        std::u16string time;
    } rows[] = {
        {4, kMarker4 + Sjis(longTime) + "</FONT>",
         std::u16string(TIME_TEXT_CHARS - 1, u'雷')},
        {1, "<font color=\"#0000FF\"><b>" + Utf8(longTime) + "</b>",
         std::u16string(TIME_TEXT_CHARS - 1, u'雷')},
    };
    for (const Row &r : rows) {
        // The old time must give way to the cut value: a value that is too long still counts as
        // found.
        WideBuffer time(TIME_TEXT_CHARS, u"old"), image(URL_CHARS);
        Scrape(r.region, r.page, time, image);
        EXPECT_EQ(time.Text(), r.time) << r.region;
    }
    // A path longer than the image name's buffer.
    std::string path = "/wdata/" + std::string(3000, 'p');
    WideBuffer time(TIME_TEXT_CHARS), image(URL_CHARS);
    // The 7 below is the length of "/wdata/": the name fills the buffer up to its last place,
    // which stays for the terminator.
    Scrape(1, "<img src=\"" + path + "\">", time, image);
    EXPECT_EQ(image.Text(), std::u16string(u"/wdata/") +
                                std::u16string(URL_CHARS - 1 - 7, u'p'));
}

TEST(FetchRules, ChunksMakeTheSamePageAsOneBlock) {
    const std::string page =
        "<font color=\"#0000FF\"><b>12:00</b><img src=\"/wdata/z.gif\">";
    // The page is 58 bytes long: size 7 gives eight full chunks and a rest of 2, and 127 takes
    // everything in one append. The small sizes split the tags and markers between appends.
    for (DWORD chunk : {1u, 2u, 7u, 127u}) {
        RECEIVEBUFFER buffer;
        ASSERT_TRUE(StartReceiveBuffer(&buffer));
        EXPECT_EQ(buffer.total, 0u);
        // A new buffer is already an empty text, so scraping is possible even if nothing arrives.
        EXPECT_EQ(buffer.bytes[0], 0);
        for (size_t at = 0; at < page.size(); at += chunk) {
            DWORD n =
                static_cast<DWORD>(std::min<size_t>(chunk, page.size() - at));
            ASSERT_TRUE(AppendReceived(&buffer, page.data() + at, n));
            // The terminator must be there after every append and not just the last, because the
            // page is read as a text; total does not count it.
            ASSERT_EQ(buffer.bytes[buffer.total], 0);
        }
        // With a length of zero nothing may be read from the pointer, and the size stays as it
        // was.
        EXPECT_TRUE(AppendReceived(&buffer, "ignored", 0));
        ASSERT_EQ(buffer.total, page.size());
        EXPECT_EQ(std::string(buffer.bytes, buffer.total), page);
        FreeReceiveBuffer(&buffer);
        // Freeing also clears the pointer, so it no longer leads to the released block.
        EXPECT_EQ(buffer.bytes, nullptr);
    }
}

TEST(FetchRules, Utf8ToAnsiConvertsTheWholePage) {
    struct Row {
        std::string in;
        std::string out;
    } rows[] = {
        {Utf8(u"データ更新時間："), kMarker4},
        {"plain <b>ascii</b>", "plain <b>ascii</b>"},
        {"", ""},
        {"a\xC0z", "a?z"}, // an invalid sequence becomes the default char
        {Utf8(u"x😀y"), "x?y"},
        {std::string("ab\0cd", 5), "ab"}, // the source ends at its zero
    };
    for (const Row &r : rows) {
        // The source's byte count plus a terminator is enough for each of these rows. The marker,
        // for example, shrinks from 24 bytes to 16.
        const int size = static_cast<int>(r.in.size()) + 1;
        std::vector<char> dest(static_cast<size_t>(size), '\0');
        Utf8ToAnsi(dest.data(), size, r.in.c_str());
        EXPECT_EQ(std::string(dest.data()), r.out) << r.in;
    }
    // A destination too small stays as it was: nothing past it is written.
    std::vector<char> small(3, '\0');
    // The result needs 7 bytes with its terminator. With only 3 there is no shortened "ab": the
    // conversion writes nothing at all.
    Utf8ToAnsi(small.data(), 3, "abcdef");
    EXPECT_EQ(std::string(small.data(), 3), std::string(3, '\0'));
}

TEST(FetchRules, TakePageValueEndsTheTextAtTheValue) {
    std::string text = "A[one]B[two]";
    WideBuffer target(16, u"old");
    // The 1 is the distance from the start of the match to the value, here just past the "[". The
    // return value tells whether both the start and the end were found.
    EXPECT_EQ(TakePageValue(text.data(), "[", 1, "]", target.data, 16), 1);
    // The call writes a zero into the text where it found the "]". The string object still has its
    // old size, so the check below reads it through c_str() to see the shortened text.
    EXPECT_EQ(target.Text(), u"one");
    // The text now ends where the first value ended.
    EXPECT_EQ(std::string(text.c_str()), "A[one");
    // "B" is still in memory but lies behind the new end, so it is no longer found and the target
    // keeps its value. Region 1 depends on this: a path after the time is not seen.
    EXPECT_EQ(TakePageValue(text.data(), "B", 1, "]", target.data, 16), 0);
    EXPECT_EQ(target.Text(), u"one");
    // Missing end: nothing changes, not even the text.
    std::string open = "x[y";
    // The end is looked for before anything is written. A start without an end must leave the text
    // whole for the next search.
    EXPECT_EQ(TakePageValue(open.data(), "[", 1, "]", target.data, 16), 0);
    EXPECT_EQ(open, "x[y");
    EXPECT_EQ(target.Text(), u"one");
}

TEST(FetchRules, CutTextsKeepPairsWhole) {
    // Room for three units and the terminator; the functions return the length of the text they
    // leave.
    WideBuffer b(4);
    EXPECT_EQ(CopyTextCut(b.data, 4, u"abcdef"), 3);
    EXPECT_EQ(b.Text(), u"abc");
    // Three units would fit, but the third is the first half of the pair, so the copy stops at
    // two. In the next case the pair ends exactly at the third unit and stays.
    EXPECT_EQ(CopyTextCut(b.data, 4, u"ab\U0001F600"), 2);
    EXPECT_EQ(b.Text(), u"ab");
    EXPECT_EQ(CopyTextCut(b.data, 4, u"a\U0001F600"), 3);
    EXPECT_EQ(b.Text(), u"a\U0001F600");
    CopyTextCut(b.data, 4, u"a");
    // The result is the length of the whole text, not the number of units added: one was there,
    // two of the three fit, so 3. On a full buffer an append changes nothing and still returns 3.
    EXPECT_EQ(AppendTextCut(b.data, 4, u"bcd"), 3);
    EXPECT_EQ(b.Text(), u"abc");
    EXPECT_EQ(AppendTextCut(b.data, 4, u"z"), 3);
    EXPECT_EQ(b.Text(), u"abc");
}

TEST(FetchRules, ThunderNameStaysInsideItsBuffers) {
    WideBuffer image(URL_CHARS, u"3.png");
    // The image buffer is both input and output: its old text becomes the end of the new name, so
    // it has to be read before the result is written over it.
    ComposeImageName(u"Thunder_", u"202607011200", u"_1_", image.data,
                     URL_CHARS);
    EXPECT_EQ(image.Text(), u"Thunder_202607011200_1_3.png");
    // A name that would not fit the 256-character scratch buffer is cut.
    WideBuffer longName(URL_CHARS, std::u16string(600, u'n'));
    // The part in front, "Thunder_t_1_", is 12 characters long. The scratch buffer holds 255 and a
    // terminator, which leaves 243 of the 600 letters, although the target itself has more room.
    ComposeImageName(u"Thunder_", u"t", u"_1_", longName.data, URL_CHARS);
    EXPECT_EQ(longName.Text(),
              u"Thunder_t_1_" + std::u16string(STATUS_CHARS - 1 - 12, u'n'));
    WideBuffer tiny(6, u"3.png");
    // Here the target is the narrower limit: six places hold five characters and the terminator,
    // so even the prefix is cut.
    ComposeImageName(u"Thunder_", u"12", u"_1_", tiny.data, 6);
    EXPECT_EQ(tiny.Text(), u"Thund");
}

} // namespace
