// The readers of veldrun.ini, the settings file beside the program: the
// region and area lists and single values such as the base URL override.
#ifndef VELDRUN_SETTINGS_H
#define VELDRUN_SETTINGS_H

#include <windows.h>

#define SETTINGS_FILE_NAME "veldrun.ini"
#define SETTINGS_LINE_SIZE 256    // one read takes at most 255 bytes
#define SETTINGS_HEADER_SIZE 32   // "[name]": a name of at most 29 bytes
#define SETTINGS_KEY_SIZE 32      // a requested key of at most 31 bytes
#define SETTINGS_NAME_SIZE 256    // section or file name in the ANSI code page
#define SETTINGS_PATH_SIZE 260    // ANSI path, at most 259 bytes
#define SETTINGS_VALUE_SIZE 256   // one list value, wide, with its terminator
#define SETTINGS_OUTPUT_SIZE 1024 // ReadSettingString's output, wide
// The most of the file a reader looks at: a read that starts past its
// first MiB finds the file ended there, so entries beyond it are never
// seen (the shipped file is a few KiB) and a file that never ends is
// still read to an end.
#define SETTINGS_READ_LIMIT (1024L * 1024L)

// The region chosen last (-1 before any choice); part of the application
// state, which defines it.
extern int g_regionIndex;

// Fills the list box `listId` of `window` with every value of `section`, in
// file order, selects the region chosen last (section "REGION") or the first
// entry (any other section) and gives the list the keyboard focus.
void FillListFromSection(HWND window, int listId, LPCWSTR section);

// Puts into `out` (SETTINGS_OUTPUT_SIZE wide characters) the value of the
// first entry of `section` whose key is `key` and whose value is not empty,
// or else `defaultValue`. `fileName` is a name in the program directory, or
// the file's full path when `fullPath` is set.
void ReadSettingString(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue,
                       LPWSTR out, LPCWSTR fileName, BOOL fullPath);

// ---- The file's rules, on bytes --------------------------------------------

// Bytes of the file as the device's text mode delivers them (CR LF already
// read as LF), consumed by ReadSettingLine.
typedef struct tagSETTINGSTEXT {
    const char *data;
    size_t size;
    size_t pos;
} SETTINGSTEXT;

// Gives the next line into `line` (SETTINGS_LINE_SIZE bytes, zero-filled by
// the caller) as fgets does: at most 255 bytes, up to and including the
// first LF. FALSE when nothing is left.
BOOL ReadSettingLine(SETTINGSTEXT *text, char *line);

// One line into `line` (SETTINGS_LINE_SIZE bytes, zero-filled by the
// caller); FALSE at the end.
typedef BOOL (*SETTINGLINEPROC)(LPVOID source, char *line);
// One entry of the section: key and value, both non-empty, not terminated.
// Returns FALSE to stop reading.
typedef BOOL (*SETTINGENTRYPROC)(LPVOID context, const char *key, int keyLen,
                                 const char *value, int valueLen);

// Replaces the line's first LF by a zero byte.
void CutAtLineFeed(char *line);
// Splits a line at '=' bytes as strtok does with the delimiter "=". TRUE
// when both the key and the value are non-empty.
BOOL SplitSettingEntry(const char *line, const char **key, int *keyLen,
                       const char **value, int *valueLen);
// Builds "[name]" into `header` (SETTINGS_HEADER_SIZE bytes). A name longer
// than 29 bytes gives an empty header, which no line matches.
BOOL BuildSectionHeader(const char *name, char *header);
// TRUE when the line holds the header pattern anywhere.
BOOL IsSectionHeaderLine(const char *line, const char *header);
// TRUE when the line holds a '[' byte and a ']' byte, in any order.
BOOL IsSectionEndLine(const char *line);
// Reads lines from `nextLine` until the section with `header` has been read
// and hands each of its entries to `onEntry`.
void WalkSettingSection(SETTINGLINEPROC nextLine, LPVOID source,
                        const char *header, SETTINGENTRYPROC onEntry,
                        LPVOID context);
// The value (SETTINGS_LINE_SIZE bytes, terminated) of the first entry of the
// section whose key equals `key` byte for byte and whose value is not empty.
BOOL FindSettingValue(SETTINGLINEPROC nextLine, LPVOID source,
                      const char *header, const char *key, char *value);

// ---- Code-page borders
// -------------------------------------------------------

// The header pattern of a wide section name; empty when the name is missing
// or does not fit.
BOOL SectionHeaderFromWide(LPCWSTR section, char *header);
// A wide string in the ANSI code page into `out` (`outSize` bytes,
// terminated); FALSE, with `out` empty, when it does not fit.
BOOL WideToAnsiName(LPCWSTR text, char *out, int outSize);
// `valueLen` bytes of a value in the ANSI code page into `out` (`outSize`
// wide characters, terminated); the number of characters written.
int SettingValueToWide(const char *value, int valueLen, LPWSTR out,
                       int outSize);
// The program directory taken from the module path `modulePath` (ANSI),
// followed by '\' and `fileName`, into `path` (SETTINGS_PATH_SIZE bytes).
BOOL JoinProgramPath(const char *modulePath, const char *fileName, char *path);

#endif // VELDRUN_SETTINGS_H
