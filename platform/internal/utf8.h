// The kernel's UTF-16 to UTF-8 conversion, for the rooms that hand text to
// libraries and peers that take UTF-8 (a URL for libcurl, a face name for
// fontconfig, a name in a message to another process).
#ifndef VELDRUN_INTERNAL_UTF8_H
#define VELDRUN_INTERNAL_UTF8_H

#include <string>
#include <string_view>

namespace vd::kernel {

// UTF-16 to UTF-8 exactly as WideCharToMultiByte(CP_UTF8) converts: every
// unit is kept (a NUL too), a surrogate pair becomes one four-byte
// character and a lone surrogate becomes U+FFFD (EF BF BD).
std::string WideToUtf8(std::u16string_view text);

// Loads the ANSI code page's (932) converter ahead of the first conversion
// (a fraction of a millisecond the first time in a process): its module
// stays loaded for the descriptors opened later, on any thread.
void PrepareAnsiCodePage();

} // namespace vd::kernel

#endif // VELDRUN_INTERNAL_UTF8_H
