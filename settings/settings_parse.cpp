// The settings file's rules as functions of its bytes: lines, entries,
// section headers and ends, and the code-page borders of names and values.
#include "settings.h"

BOOL ReadSettingLine(SETTINGSTEXT *text, char *line) {
    if (!text || !line || !text->data || text->pos >= text->size)
        return FALSE;
    size_t n = 0;
    while (n < SETTINGS_LINE_SIZE - 1 && text->pos < text->size) {
        const char c = text->data[text->pos++];
        line[n++] = c;
        if (c == '\n')
            break;
    }
    line[n] = 0;
    return TRUE;
}

void CutAtLineFeed(char *line) {
    char *lf = strchr(line, '\n');
    if (lf)
        *lf = 0;
}

BOOL SplitSettingEntry(const char *line, const char **key, int *keyLen,
                       const char **value, int *valueLen) {
    const char *p = line;
    while (*p == '=')
        ++p;
    const char *k = p;
    while (*p && *p != '=')
        ++p;
    const int kl = (int)(p - k);
    while (*p == '=')
        ++p;
    const char *v = p;
    while (*p && *p != '=')
        ++p;
    const int vl = (int)(p - v);
    if (kl == 0 || vl == 0)
        return FALSE;
    *key = k;
    *keyLen = kl;
    *value = v;
    *valueLen = vl;
    return TRUE;
}

BOOL BuildSectionHeader(const char *name, char *header) {
    memset(header, 0, SETTINGS_HEADER_SIZE);
    if (!name)
        return FALSE;
    const size_t len = strlen(name);
    // "[", the name, "]" and the terminator must fit; a longer name is
    // never matched rather than cut to a different one.
    if (len > SETTINGS_HEADER_SIZE - 3)
        return FALSE;
    header[0] = '[';
    memcpy(header + 1, name, len);
    header[len + 1] = ']';
    return TRUE;
}

BOOL IsSectionHeaderLine(const char *line, const char *header) {
    return header[0] != 0 && strstr(line, header) != NULL;
}

BOOL IsSectionEndLine(const char *line) {
    return strchr(line, '[') != NULL && strchr(line, ']') != NULL;
}

void WalkSettingSection(SETTINGLINEPROC nextLine, LPVOID source,
                        const char *header, SETTINGENTRYPROC onEntry,
                        LPVOID context) {
    char line[SETTINGS_LINE_SIZE];
    BOOL started = FALSE;
    for (;;) {
        memset(line, 0, sizeof(line));
        if (!nextLine(source, line))
            break;
        // A read writes at most 255 bytes, so the line always ends here.
        line[SETTINGS_LINE_SIZE - 1] = 0;
        CutAtLineFeed(line);
        if (!started) {
            // Only the first line holding the header starts the section;
            // nothing else on it counts.
            if (IsSectionHeaderLine(line, header))
                started = TRUE;
            continue;
        }
        if (IsSectionEndLine(line))
            break;
        const char *key;
        const char *value;
        int keyLen;
        int valueLen;
        if (!SplitSettingEntry(line, &key, &keyLen, &value, &valueLen))
            continue;
        if (!onEntry(context, key, keyLen, value, valueLen))
            break;
    }
}

typedef struct tagFINDSETTING {
    const char *key;
    int keyLen;
    char *value;
    BOOL found;
} FINDSETTING;

static BOOL MatchSettingKey(LPVOID context, const char *key, int keyLen,
                            const char *value, int valueLen) {
    FINDSETTING *find = (FINDSETTING *)context;
    if (keyLen != find->keyLen || memcmp(key, find->key, keyLen) != 0)
        return TRUE;
    // A value is at most 253 bytes: a read holds 255, the key and '='
    // take at least two of them.
    memcpy(find->value, value, valueLen);
    find->value[valueLen] = 0;
    find->found = TRUE;
    return FALSE;
}

BOOL FindSettingValue(SETTINGLINEPROC nextLine, LPVOID source,
                      const char *header, const char *key, char *value) {
    memset(value, 0, SETTINGS_LINE_SIZE);
    if (!key || !key[0])
        return FALSE;
    FINDSETTING find;
    find.key = key;
    find.keyLen = (int)strlen(key);
    find.value = value;
    find.found = FALSE;
    WalkSettingSection(nextLine, source, header, MatchSettingKey, &find);
    return find.found;
}

BOOL WideToAnsiName(LPCWSTR text, char *out, int outSize) {
    memset(out, 0, outSize);
    if (!text)
        return FALSE;
    // A name that does not fit whole is refused, never cut to another.
    const int n =
        WideCharToMultiByte(CP_ACP, 0, text, -1, out, outSize, NULL, NULL);
    if (n <= 0) {
        memset(out, 0, outSize);
        return FALSE;
    }
    out[outSize - 1] = 0;
    return TRUE;
}

BOOL SectionHeaderFromWide(LPCWSTR section, char *header) {
    char name[SETTINGS_NAME_SIZE];
    if (!WideToAnsiName(section, name, sizeof(name))) {
        memset(header, 0, SETTINGS_HEADER_SIZE);
        return FALSE;
    }
    return BuildSectionHeader(name, header);
}

int SettingValueToWide(const char *value, int valueLen, LPWSTR out,
                       int outSize) {
    memset(out, 0, outSize * sizeof(WCHAR));
    if (valueLen <= 0)
        return 0;
    int n = MultiByteToWideChar(CP_ACP, 0, value, valueLen, out, outSize - 1);
    if (n < 0 || n > outSize - 1)
        n = 0;
    out[n] = 0;
    return n;
}

BOOL JoinProgramPath(const char *modulePath, const char *fileName, char *path) {
    memset(path, 0, SETTINGS_PATH_SIZE);
    if (!modulePath || !fileName)
        return FALSE;
    // Byte-wise, as the device's runtime cuts an ANSI path.
    const char *slash = strrchr(modulePath, '\\');
    // A module path without a directory gives no path at all.
    if (!slash)
        return FALSE;
    const size_t dirLen = (size_t)(slash - modulePath);
    const size_t nameLen = strlen(fileName);
    // A path longer than 259 bytes is a file that cannot be opened.
    if (dirLen + 1 + nameLen > SETTINGS_PATH_SIZE - 1)
        return FALSE;
    memcpy(path, modulePath, dirLen);
    path[dirLen] = '\\';
    memcpy(path + dirLen + 1, fileName, nameLen);
    return TRUE;
}
