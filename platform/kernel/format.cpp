// wsprintfW: the device's own small formatter (no floating point), written
// here because swprintf reads %s, %c and the output limit differently.
#include "kernel.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <string_view>

namespace {

// The device formats into at most 1024 WCHARs, terminator included.
constexpr size_t kMaxOutput = 1024;
// Larger widths and precisions could not show anyway.
constexpr int kMaxField = static_cast<int>(kMaxOutput);

class Sink {
  public:
    explicit Sink(WCHAR *out) : out_(out) {}
    void put(char16_t c) {
        if (count_ < kMaxOutput - 1)
            out_[count_++] = c;
    }
    void put(std::u16string_view s) {
        const size_t n = std::min(s.size(), kMaxOutput - 1 - count_);
        std::copy_n(s.data(), n, out_ + count_);
        count_ += n;
    }
    void pad(int n) {
        for (; n > 0 && !full(); --n)
            put(u' ');
    }
    bool full() const { return count_ >= kMaxOutput - 1; }
    int finish() {
        out_[count_] = 0;
        return static_cast<int>(count_);
    }

  private:
    WCHAR *out_;
    size_t count_ = 0;
};

enum class Size { Default, Short, Long, Int64, Pointer };

struct Field {
    bool left = false;
    bool alternate = false;
    bool zero = false;
    int width = 0;
    int precision = -1; // -1: none given
    Size size = Size::Default;
};

int ReadNumber(const WCHAR *&p) {
    int value = 0;
    while (*p >= u'0' && *p <= u'9') {
        value = std::min(value * 10 + (*p - u'0'), kMaxField);
        ++p;
    }
    return value;
}

// Pads `body` (already including any prefix) to the field width.
void Emit(Sink &sink, const Field &field, std::u16string_view body) {
    const int fill = field.width - static_cast<int>(body.size());
    if (!field.left)
        sink.pad(fill);
    sink.put(body);
    if (field.left)
        sink.pad(fill);
}

void EmitNumber(Sink &sink, const Field &field, bool negative, uint64_t value,
                unsigned base, bool upper) {
    const char *digitSet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char16_t digits[24];
    int n = 0;
    const bool nonZero = value != 0;
    // As in C, precision 0 prints nothing for the value 0.
    if (value != 0 || field.precision != 0) {
        // Decimal apart: a constant divisor is far cheaper than a variable
        // one, and a progress line prints a number per network read.
        if (base == 10) {
            do {
                digits[n++] = static_cast<char16_t>(u'0' + value % 10);
                value /= 10;
            } while (value != 0);
        } else {
            do {
                digits[n++] = static_cast<char16_t>(digitSet[value % base]);
                value /= base;
            } while (value != 0);
        }
    }
    // '#' marks non-zero hex values only, as C does.
    const bool prefix = field.alternate && base == 16 && nonZero;
    char16_t head[3];
    int headLen = 0;
    if (negative)
        head[headLen++] = u'-';
    if (prefix) {
        head[headLen++] = u'0';
        head[headLen++] = upper ? u'X' : u'x';
    }
    int zeros = std::max(0, field.precision - n);
    // '0' pads with zeros between sign or prefix and digits, unless a
    // precision was given or the field is left-justified.
    if (field.zero && !field.left && field.precision < 0)
        zeros = std::max(zeros, field.width - headLen - n);
    const int len = headLen + zeros + n;
    const int fill = field.width - len;
    if (!field.left)
        sink.pad(fill);
    sink.put(std::u16string_view(head, headLen));
    for (int i = 0; i < zeros && !sink.full(); ++i)
        sink.put(u'0');
    while (n > 0)
        sink.put(digits[--n]);
    if (field.left)
        sink.pad(fill);
}

// A narrow (ANSI) string, at most `maxChars` characters of it when
// maxChars >= 0; reads no byte beyond those characters.
std::u16string NarrowText(const char *s, int maxChars) {
    size_t bytes = 0;
    for (int chars = 0; (maxChars < 0 || chars < maxChars) && s[bytes];
         ++chars) {
        const auto b = static_cast<unsigned char>(s[bytes]);
        const bool pair = vd::kernel::IsAnsiLeadByte(b) &&
                          vd::kernel::IsAnsiTrailByte(
                              static_cast<unsigned char>(s[bytes + 1]));
        bytes += pair ? 2 : 1;
    }
    return vd::kernel::AnsiToWide(std::string_view(s, bytes));
}

void EmitWideString(Sink &sink, const Field &field, const WCHAR *s) {
    if (!s)
        s = u"(null)";
    size_t len = 0;
    // The precision bounds the read too: the text need not be terminated.
    while (
        (field.precision < 0 || len < static_cast<size_t>(field.precision)) &&
        s[len])
        ++len;
    Emit(sink, field, std::u16string_view(s, len));
}

void EmitNarrowString(Sink &sink, const Field &field, const char *s) {
    if (!s)
        s = "(null)";
    Emit(sink, field, NarrowText(s, field.precision));
}

void EmitNarrowChar(Sink &sink, const Field &field, char c) {
    Emit(sink, field, vd::kernel::AnsiToWide(std::string_view(&c, 1)));
}

int64_t SignedArg(va_list &args, Size size) {
    switch (size) {
    case Size::Short:
        return static_cast<short>(va_arg(args, int));
    case Size::Int64:
        return va_arg(args, long long);
    case Size::Pointer:
        return va_arg(args, intptr_t);
    default:
        // 'l' is the device's 32-bit long.
        return va_arg(args, int);
    }
}

uint64_t UnsignedArg(va_list &args, Size size) {
    switch (size) {
    case Size::Short:
        return static_cast<unsigned short>(va_arg(args, unsigned int));
    case Size::Int64:
        return va_arg(args, unsigned long long);
    case Size::Pointer:
        return va_arg(args, uintptr_t);
    default:
        return va_arg(args, unsigned int);
    }
}

int Format(WCHAR *out, const WCHAR *format, va_list &args) {
    Sink sink(out);
    const WCHAR *p = format;
    while (*p && !sink.full()) {
        if (*p != u'%') {
            // The literal run up to the next field, at once.
            const WCHAR *run = p;
            while (*p && *p != u'%')
                ++p;
            sink.put(std::u16string_view(run, static_cast<size_t>(p - run)));
            continue;
        }
        ++p;
        Field field;
        for (;; ++p) {
            if (*p == u'-')
                field.left = true;
            else if (*p == u'#')
                field.alternate = true;
            else if (*p == u'0')
                field.zero = true;
            else
                break;
        }
        field.width = ReadNumber(p);
        if (*p == u'.') {
            ++p;
            field.precision = ReadNumber(p);
        }
        if (*p == u'h') {
            field.size = Size::Short;
            ++p;
        } else if (*p == u'l') {
            field.size = Size::Long;
            ++p;
        } else if (*p == u'I') {
            ++p;
            if (p[0] == u'6' && p[1] == u'4') {
                field.size = Size::Int64;
                p += 2;
            } else {
                field.size = Size::Pointer;
            }
        }
        const WCHAR type = *p;
        if (!type)
            break; // a lone '%' at the end prints nothing
        ++p;
        switch (type) {
        case u'd':
        case u'i': {
            const int64_t v = SignedArg(args, field.size);
            const uint64_t magnitude =
                v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
            EmitNumber(sink, field, v < 0, magnitude, 10, false);
            break;
        }
        case u'u':
            EmitNumber(sink, field, false, UnsignedArg(args, field.size), 10,
                       false);
            break;
        case u'x':
        case u'X':
            EmitNumber(sink, field, false, UnsignedArg(args, field.size), 16,
                       type == u'X');
            break;
        case u'p': {
            // Pointers print as zero-padded upper-case hex of pointer width.
            Field ptr = field;
            ptr.precision =
                std::max(field.precision, static_cast<int>(2 * sizeof(void *)));
            ptr.alternate = false;
            EmitNumber(sink, ptr, false,
                       reinterpret_cast<uintptr_t>(va_arg(args, void *)), 16,
                       true);
            break;
        }
        case u'c':
        case u'C': {
            const int v = va_arg(args, int);
            // In this wide variant 'c' is a WCHAR and 'C' a char; 'h' and 'l'
            // pick narrow and wide explicitly.
            const bool narrow = field.size == Size::Short ||
                                (type == u'C' && field.size != Size::Long);
            if (narrow) {
                EmitNarrowChar(sink, field, static_cast<char>(v));
            } else {
                const char16_t c = static_cast<char16_t>(v);
                Emit(sink, field, std::u16string_view(&c, 1));
            }
            break;
        }
        case u's':
        case u'S': {
            const bool narrow = field.size == Size::Short ||
                                (type == u'S' && field.size != Size::Long);
            if (narrow)
                EmitNarrowString(sink, field, va_arg(args, const char *));
            else
                EmitWideString(sink, field, va_arg(args, const WCHAR *));
            break;
        }
        default:
            // Any other character after '%' prints itself ("%%" is '%').
            sink.put(type);
            break;
        }
    }
    return sink.finish();
}

} // namespace

int wsprintfW(LPWSTR out, LPCWSTR format, ...) {
    if (!out)
        return 0;
    if (!format) {
        out[0] = 0;
        return 0;
    }
    va_list args;
    va_start(args, format);
    const int count = Format(out, format, args);
    va_end(args);
    return count;
}
