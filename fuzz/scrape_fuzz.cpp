// Arbitrary bytes as the page of region 1, 2 or 4, received in chunks whose
// sizes come from the input. The values taken must be those taken from the
// same page received in one block, and those that a plain std::string
// reading of the scraping table gives; every output buffer is allocated to
// its exact size, so AddressSanitizer reports any byte written past it.
//
// Input: byte 0 picks the region, byte 1 seeds the chunk sizes (1 to 127
// bytes, as the reads deliver them); the rest is the page.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common.h"
#include "scrape.h"

namespace {

constexpr int kTimeChars = 128;
constexpr int kImageChars = 1024;

void Check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "scrape_fuzz: %s\n", what);
        abort();
    }
}

struct Outputs {
    WCHAR *time;
    WCHAR *image;
};

Outputs Fresh(int region) {
    Outputs o{static_cast<WCHAR *>(calloc(kTimeChars, sizeof(WCHAR))),
              static_cast<WCHAR *>(calloc(kImageChars, sizeof(WCHAR)))};
    CopyTextCut(o.time, kTimeChars, u"old");
    if (region == 2)
        CopyTextCut(o.image, kImageChars, u"3.png");
    return o;
}

void Release(Outputs &o) {
    free(o.time);
    free(o.image);
}

// Terminated inside the buffer and zero after the text.
std::u16string Terminated(const WCHAR *text, int chars, const char *what) {
    int n = 0;
    while (n < chars && text[n])
        ++n;
    Check(n < chars, what);
    for (int i = n; i < chars; ++i)
        Check(text[i] == 0, what);
    return std::u16string(text, static_cast<size_t>(n));
}

std::u16string Ansi(const std::string &bytes) {
    if (bytes.empty())
        return u"";
    int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(),
                                static_cast<int>(bytes.size()), nullptr, 0);
    std::u16string out(static_cast<size_t>(n > 0 ? n : 0), u'\0');
    if (n > 0)
        MultiByteToWideChar(CP_ACP, 0, bytes.data(),
                            static_cast<int>(bytes.size()), out.data(), n);
    return out;
}

// At most `chars` - 1 units, the first half of a cut pair dropped.
std::u16string Cut(std::u16string s, int chars) {
    if (s.size() > static_cast<size_t>(chars - 1)) {
        s.resize(static_cast<size_t>(chars - 1));
        if (!s.empty() && s.back() >= 0xD800 && s.back() <= 0xDBFF)
            s.pop_back();
    }
    return s;
}

// One row of the table: the value (if both texts are found), and `text`
// ended at the end text.
bool Take(std::string &text, const std::string &start, size_t offset,
          const std::string &end, std::string &value) {
    size_t s = text.find(start);
    if (s == std::string::npos)
        return false;
    size_t e = text.find(end, s + offset);
    if (e == std::string::npos)
        return false;
    value = text.substr(s + offset, e - (s + offset));
    text.resize(e);
    return true;
}

struct Expected {
    std::u16string time = u"old";
    std::u16string image;
};

Expected Reference(int region, const std::string &page) {
    Expected x;
    if (region == 2)
        x.image = u"3.png";
    std::string text(page.c_str()); // a text ends at its first zero byte
    std::string value;
    if (region == 1) {
        std::u16string wide;
        int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
        wide.resize(static_cast<size_t>(n));
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), n);
        int m = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0,
                                    nullptr, nullptr);
        std::string converted(static_cast<size_t>(m), '\0');
        WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, converted.data(), m,
                            nullptr, nullptr);
        converted = converted.c_str();
        // The converted page's buffer holds the page's size plus one byte.
        Check(converted.size() <= page.size(), "conversion grew the page");
        if (Take(converted, "<font color=\"#0000FF\"><b>", 25, "</b>", value))
            x.time = Cut(Ansi(value), kTimeChars);
        if (Take(converted, "/wdata", 0, "\"", value))
            x.image = Cut(Ansi(value), kImageChars);
    } else if (region == 2) {
        if (Take(text, "headDate\t= \"", 12, "\";", value))
            x.time = Cut(Ansi(value), kTimeChars);
        x.image =
            Cut(Cut(u"Thunder_" + x.time + u"_1_3.png", 256), kImageChars);
        x.time.clear();
    } else {
        static const std::string marker = "\x83\x66\x81\x5B\x83\x5E\x8D\x58"
                                          "\x90\x56\x8E\x9E\x8A\xD4\x81\x46";
        if (Take(text, marker, 16, "</FONT>", value))
            x.time = Cut(Ansi(value), kTimeChars);
    }
    return x;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    static const int regions[3] = {1, 2, 4};
    const int region = regions[data[0] % 3];
    uint32_t seed = data[1] * 2654435761u + 1;
    const std::string page(reinterpret_cast<const char *>(data + 2), size - 2);

    // Received chunk by chunk.
    RECEIVEBUFFER chunked;
    Check(StartReceiveBuffer(&chunked) == 1, "no buffer");
    for (size_t at = 0; at < page.size();) {
        seed = seed * 1664525u + 1013904223u;
        size_t n = 1 + (seed >> 24) % (CHUNK_SIZE - 1);
        if (n > page.size() - at)
            n = page.size() - at;
        Check(AppendReceived(&chunked, page.data() + at,
                             static_cast<DWORD>(n)) == 1,
              "append failed");
        Check(chunked.bytes[chunked.total] == 0, "no zero after the bytes");
        at += n;
    }
    Check(chunked.total == page.size() &&
              memcmp(chunked.bytes, page.data(), page.size()) == 0,
          "chunks lost or moved bytes");

    // The same page in one block, of exactly its size plus the zero byte.
    RECEIVEBUFFER whole;
    whole.total = static_cast<DWORD>(page.size());
    whole.bytes = static_cast<char *>(malloc(page.size() + 1));
    memcpy(whole.bytes, page.data(), page.size());
    whole.bytes[page.size()] = 0;

    Outputs a = Fresh(region), b = Fresh(region);
    ScrapePage(region, &chunked, a.time, kTimeChars, a.image, kImageChars);
    ScrapePage(region, &whole, b.time, kTimeChars, b.image, kImageChars);
    FreeReceiveBuffer(&chunked);
    free(whole.bytes);

    const std::u16string timeA = Terminated(a.time, kTimeChars, "time text");
    const std::u16string imageA =
        Terminated(a.image, kImageChars, "image name");
    const std::u16string timeB = Terminated(b.time, kTimeChars, "time text");
    const std::u16string imageB =
        Terminated(b.image, kImageChars, "image name");
    Check(timeA == timeB && imageA == imageB, "chunked page scraped otherwise");

    const Expected x = Reference(region, page);
    Check(timeA == x.time, "time text differs from the table's reading");
    Check(imageA == x.image, "image name differs from the table's reading");

    Release(a);
    Release(b);
    return 0;
}
