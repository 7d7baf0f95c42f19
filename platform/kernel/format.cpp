// wsprintfW: the device's own small formatter (no floating point), written
// here because swprintf reads %s, %c and the output limit differently.
#include "kernel.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <string_view>

#include "internal/out_of_memory.h"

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
    // Copies the format's text up to the next '%' or its end, as far as
    // the output has room, in one pass; returns where it stopped.
    const WCHAR *putLiteral(const WCHAR *p) {
        WCHAR *o = out_ + count_;
        const size_t room = kMaxOutput - 1 - count_;
        size_t i = 0;
        for (; i < room; ++i) {
            const WCHAR c = p[i];
            if (c <= u'%' && (c == 0 || c == u'%'))
                break;
            o[i] = c;
        }
        count_ += i;
        return p + i;
    }
    // A terminated string, as far as the output has room, in one pass.
    void putString(const WCHAR *s) {
        WCHAR *o = out_ + count_;
        const size_t room = kMaxOutput - 1 - count_;
        size_t i = 0;
        for (; i < room && s[i] != 0; ++i)
            o[i] = s[i];
        count_ += i;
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

// "00" to "99": decimal digits are written two per division.
constexpr char16_t kDigitPairs[] = u"000102030405060708091011121314151617181920"
                                   u"21222324252627282930313233343536373839"
                                   u"404142434445464748495051525354555657585960"
                                   u"61626364656667686970717273747576777879"
                                   u"8081828384858687888990919293949596979899";

// Writes the decimal digits of `value` backwards ending at `end`; returns
// where they start.
template <class U> char16_t *Decimal(U value, char16_t *end) {
    while (value >= 100) {
        const unsigned pair = static_cast<unsigned>(value % 100) * 2;
        value /= 100;
        end -= 2;
        end[0] = kDigitPairs[pair];
        end[1] = kDigitPairs[pair + 1];
    }
    if (value >= 10) {
        const unsigned pair = static_cast<unsigned>(value) * 2;
        end -= 2;
        end[0] = kDigitPairs[pair];
        end[1] = kDigitPairs[pair + 1];
    } else {
        *--end = static_cast<char16_t>(u'0' + value);
    }
    return end;
}

void EmitNumber(Sink &sink, const Field &field, bool negative, uint64_t value,
                unsigned base, bool upper) {
    const char *digitSet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char16_t buffer[24];
    char16_t *const end = buffer + 24;
    char16_t *digits = end;
    const bool nonZero = value != 0;
    // As in C, precision 0 prints nothing for the value 0.
    if (value != 0 || field.precision != 0) {
        // Decimal apart, in 32 bits when it fits: constant divisors are far
        // cheaper than a variable one, and a progress line prints a number
        // per network read.
        if (base == 10 && value <= UINT32_MAX) {
            digits = Decimal(static_cast<uint32_t>(value), end);
        } else if (base == 10) {
            digits = Decimal(value, end);
        } else {
            do {
                *--digits = static_cast<char16_t>(digitSet[value % base]);
                value /= base;
            } while (value != 0);
        }
    }
    const int n = static_cast<int>(end - digits);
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
    if (headLen > 0)
        sink.put(std::u16string_view(head, static_cast<size_t>(headLen)));
    for (int i = 0; i < zeros && !sink.full(); ++i)
        sink.put(u'0');
    sink.put(std::u16string_view(digits, static_cast<size_t>(n)));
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
    if (field.precision < 0)
        len = wcslen(s);
    else
        while (len < static_cast<size_t>(field.precision) && s[len])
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
            p = sink.putLiteral(p);
            continue;
        }
        ++p;
        // The plain fields a progress line prints after every network
        // read, without parsing flags: as the general case prints them.
        if (*p == u'd') {
            ++p;
            const int v = va_arg(args, int);
            char16_t buffer[12];
            char16_t *const end = buffer + 12;
            char16_t *digits = Decimal(v < 0 ? 0u - static_cast<uint32_t>(v)
                                             : static_cast<uint32_t>(v),
                                       end);
            if (v < 0)
                *--digits = u'-';
            sink.put(
                std::u16string_view(digits, static_cast<size_t>(end - digits)));
            continue;
        }
        if (*p == u's') {
            ++p;
            const WCHAR *text = va_arg(args, const WCHAR *);
            sink.putString(text ? text : u"(null)");
            continue;
        }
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

int wsprintfW(LPWSTR out, LPCWSTR format, ...) try {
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
} catch (...) {
    return vd::OutOfMemory<int>(0);
}
