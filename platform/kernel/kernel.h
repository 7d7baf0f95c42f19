// Helpers shared by the kernel's own source files (not part of the API).
#ifndef VELDRUN_KERNEL_KERNEL_H
#define VELDRUN_KERNEL_KERNEL_H

#include <windows.h>

#include "internal/utf8.h"

#include <string>
#include <string_view>

namespace vd::kernel {

// ANSI code page (932) to UTF-16; invalid bytes become U+30FB.
std::u16string AnsiToWide(std::string_view text);
// UTF-16 to UTF-8 (WideToUtf8) is in internal/utf8.h, shared with the rooms.
// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::u16string Utf8ToWide(std::string_view text);

// True for a byte that starts a double-byte character in code page 932.
constexpr bool IsAnsiLeadByte(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
// True for a byte that can follow a lead byte in code page 932.
constexpr bool IsAnsiTrailByte(unsigned char b) {
    return b >= 0x40 && b <= 0xFC && b != 0x7F;
}

// The Win32 error code closest to a C library errno value.
DWORD ErrorFromErrno(int err);

} // namespace vd::kernel

#endif // VELDRUN_KERNEL_KERNEL_H
