// The binary formats behind menus and dialogs (RT_MENU, RT_DIALOG), read
// within a known number of bytes, and the popup-menu call the shell's soft
// keys use. Exposed to the tests so they can feed arbitrary bytes.
#ifndef VELDRUN_USER_TEMPLATES_H
#define VELDRUN_USER_TEMPLATES_H

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vd::user {

// A name field of a dialog template: none, an ordinal or a string.
struct TemplateName {
    bool present = false;
    bool isOrdinal = false;
    uint16_t ordinal = 0;
    std::u16string text;
};

struct DialogItemTemplate {
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    // The predefined atoms (0x0080 to 0x0085) come back as their class names
    // ("BUTTON", "EDIT", "STATIC", "LISTBOX", "SCROLLBAR", "COMBOBOX").
    TemplateName cls;
    TemplateName title;
    std::vector<uint8_t> creationData;
};

struct DialogTemplate {
    bool extended = false;
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    TemplateName menu;
    TemplateName cls;
    std::u16string caption;
    bool hasFont = false;
    uint16_t pointSize = 0;
    uint16_t weight = 0;
    bool italic = false;
    std::u16string face;
    std::vector<DialogItemTemplate> items;
};

// Most controls a template may declare; more is taken as damage.
constexpr size_t kMaxDialogItems = 1024;

// Reads a dialog template (standard or 0xFFFF-signature extended form) that
// lies in `size` bytes at `data`. False for anything cut short, with more
// controls than kMaxDialogItems, or otherwise malformed; nothing is read
// beyond `size`.
bool ParseDialogTemplate(const uint8_t *data, size_t size, DialogTemplate *out);

// Builds a menu from the RT_MENU format in `size` bytes, or null when the
// bytes are malformed (cut short, nested too deeply, too many items).
HMENU MenuFromTemplate(const uint8_t *data, size_t size);

} // namespace vd::user

#endif
