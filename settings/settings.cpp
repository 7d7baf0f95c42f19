// The two readers of veldrun.ini. Each call opens the file afresh, reads it
// line by line from the start and closes it before it returns, so an edit
// of the file takes effect at the next call.
#include "settings.h"

static BOOL ReadFileLine(LPVOID source, char *line) {
    FILE *file = (FILE *)source;
    // The position counts every byte read, a NUL too; a file whose
    // position cannot be told is read no further.
    long at = ftell(file);
    if (at < 0 || at >= SETTINGS_READ_LIMIT)
        return FALSE;
    return fgets(line, SETTINGS_LINE_SIZE, file) != NULL;
}

// The ANSI path of `fileName` in the program directory, cut byte-wise as
// the device's runtime cuts an ANSI path (JoinProgramPath).
static BOOL ProgramFilePath(const char *fileName, char *path) {
    WCHAR module[MAX_PATH];
    char ansi[SETTINGS_PATH_SIZE];
    memset(path, 0, SETTINGS_PATH_SIZE);
    memset(module, 0, sizeof(module));
    const DWORD n = GetModuleFileNameW(NULL, module, MAX_PATH);
    // A module path cut to fit the buffer could name another directory.
    if (n == 0 || n >= MAX_PATH)
        return FALSE;
    if (!WideToAnsiName(module, ansi, sizeof(ansi)))
        return FALSE;
    return JoinProgramPath(ansi, fileName, path);
}

static BOOL AddListValue(LPVOID context, const char *key, int keyLen,
                         const char *value, int valueLen) {
    (void)key;
    (void)keyLen;
    WCHAR text[SETTINGS_VALUE_SIZE];
    // Added even if it converts to nothing, so that every entry keeps its
    // position as a region or area index.
    SettingValueToWide(value, valueLen, text, SETTINGS_VALUE_SIZE);
    SendMessageW((HWND)context, LB_ADDSTRING, 0, (LPARAM)text);
    return TRUE;
}

void FillListFromSection(HWND window, int listId, LPCWSTR section) {
    HWND list = GetDlgItem(window, listId);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);

    char path[SETTINGS_PATH_SIZE];
    FILE *file = NULL;
    // A file that cannot be opened (or whose path does not fit) reads as an
    // empty one: the list stays empty.
    if (ProgramFilePath(SETTINGS_FILE_NAME, path))
        file = fopen(path, "r");
    char header[SETTINGS_HEADER_SIZE];
    SectionHeaderFromWide(section, header);
    if (file) {
        WalkSettingSection(ReadFileLine, file, header, AddListValue, list);
        fclose(file);
    }

    int selection = 0;
    if (section && lstrcmpW(section, TEXT("REGION")) == 0)
        selection = g_regionIndex < 0 ? 0 : g_regionIndex;
    SendMessageW(list, LB_SETCURSEL, (WPARAM)selection, 0);
    SetFocus(list);
}

void ReadSettingString(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue,
                       LPWSTR out, LPCWSTR fileName, BOOL fullPath) {
    if (!out)
        return;
    char path[SETTINGS_PATH_SIZE];
    char name[SETTINGS_NAME_SIZE];
    BOOL havePath;
    if (fullPath)
        havePath = WideToAnsiName(fileName, path, sizeof(path));
    else
        havePath = WideToAnsiName(fileName, name, sizeof(name)) &&
                   ProgramFilePath(name, path);
    // A file that cannot be opened reads as an empty one: the default stays.
    FILE *file = havePath ? fopen(path, "r") : NULL;

    char header[SETTINGS_HEADER_SIZE];
    char keyAnsi[SETTINGS_KEY_SIZE];
    SectionHeaderFromWide(section, header);
    // A key longer than 31 bytes is left empty and so matches no entry.
    WideToAnsiName(key, keyAnsi, sizeof(keyAnsi));

    out[0] = 0;
    if (defaultValue)
        lstrcpynW(out, defaultValue, SETTINGS_OUTPUT_SIZE);
    if (!file)
        return;
    char value[SETTINGS_LINE_SIZE];
    if (FindSettingValue(ReadFileLine, file, header, keyAnsi, value))
        SettingValueToWide(value, (int)strlen(value), out,
                           SETTINGS_OUTPUT_SIZE);
    fclose(file);
}
