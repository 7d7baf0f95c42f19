// Arbitrary bytes as veldrun.ini, with a section name, a key and a module
// path taken from the input. Every output buffer is allocated to its exact
// size, so AddressSanitizer reports any byte written past it; the results
// are checked against the runtime's own strstr / strtok reading of the same
// bytes.
//
// Input: byte 0 and byte 1 give the lengths (mod 48) of the section name and
// the key that follow; the rest is the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "settings.h"

namespace {

void Check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "settings_fuzz: %s\n", what);
        abort();
    }
}

template <typename T> T *Exact(size_t count) {
    return static_cast<T *>(malloc(count * sizeof(T)));
}

struct Entry {
    std::string key;
    std::string value;
};

BOOL NextMemoryLine(LPVOID source, char *line) {
    return ReadSettingLine(static_cast<SETTINGSTEXT *>(source), line);
}

// Each entry: its value converted into an exact 256-character buffer.
BOOL CollectEntry(LPVOID context, const char *key, int keyLen,
                  const char *value, int valueLen) {
    Check(keyLen > 0 && valueLen > 0, "empty key or value");
    Check(keyLen + 1 + valueLen <= SETTINGS_LINE_SIZE - 1,
          "entry longer than a line");
    auto *entries = static_cast<std::vector<Entry> *>(context);
    entries->push_back(
        {std::string(key, keyLen), std::string(value, valueLen)});
    WCHAR *wide = Exact<WCHAR>(SETTINGS_VALUE_SIZE);
    const int n =
        SettingValueToWide(value, valueLen, wide, SETTINGS_VALUE_SIZE);
    Check(n > 0 && n < SETTINGS_VALUE_SIZE && wide[n] == 0,
          "value not converted within its buffer");
    free(wide);
    return TRUE;
}

// The same file read with the runtime's functions: lines as fgets makes
// them, the header by strstr, the end by strchr, entries by strtok.
std::vector<Entry> ReferenceEntries(const uint8_t *data, size_t size,
                                    const std::string &section) {
    std::vector<Entry> entries;
    if (section.size() > 29)
        return entries;
    const std::string header = "[" + section + "]";
    bool started = false;
    size_t pos = 0;
    while (pos < size) {
        std::string piece;
        while (piece.size() < 255 && pos < size) {
            piece += static_cast<char>(data[pos++]);
            if (piece.back() == '\n')
                break;
        }
        std::string line(piece.c_str()); // up to its first zero byte
        const size_t lf = line.find('\n');
        if (lf != std::string::npos)
            line.resize(lf);
        if (!started) {
            started = strstr(line.c_str(), header.c_str()) != nullptr;
            continue;
        }
        if (strchr(line.c_str(), '[') && strchr(line.c_str(), ']'))
            break;
        std::vector<char> buf(line.begin(), line.end());
        buf.push_back(0);
        char *save = nullptr;
        const char *key = strtok_r(buf.data(), "=", &save);
        const char *value = key ? strtok_r(nullptr, "=", &save) : nullptr;
        if (key && value)
            entries.push_back({key, value});
    }
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    size_t nameLen = data[0] % 48;
    size_t keyLen = data[1] % 48;
    data += 2;
    size -= 2;
    nameLen = nameLen < size ? nameLen : size;
    const std::string nameBytes(reinterpret_cast<const char *>(data), nameLen);
    data += nameLen;
    size -= nameLen;
    keyLen = keyLen < size ? keyLen : size;
    const std::string keyBytes(reinterpret_cast<const char *>(data), keyLen);
    data += keyLen;
    size -= keyLen;
    const std::string section(nameBytes.c_str());
    const std::string key(keyBytes.c_str());
    const char *file = reinterpret_cast<const char *>(data);

    // Lines: pieces of at most 255 bytes that together are the file.
    {
        SETTINGSTEXT text = {file, size, 0};
        char *line = Exact<char>(SETTINGS_LINE_SIZE);
        for (;;) {
            memset(line, 0, SETTINGS_LINE_SIZE);
            const size_t start = text.pos;
            if (!ReadSettingLine(&text, line))
                break;
            const size_t len = text.pos - start;
            Check(len > 0 && len <= 255, "line length");
            Check(memcmp(line, file + start, len) == 0 && line[len] == 0,
                  "line bytes");
            Check(line[len - 1] == '\n' || len == 255 || text.pos == size,
                  "line end");
            Check(memchr(line, '\n', len - 1) == nullptr, "LF inside a line");
        }
        free(line);
    }

    // The header of the section name.
    char *header = Exact<char>(SETTINGS_HEADER_SIZE);
    const BOOL haveHeader = BuildSectionHeader(section.c_str(), header);
    Check((haveHeader != FALSE) == (section.size() <= 29), "header limit");
    Check(haveHeader ? std::string(header) == "[" + section + "]"
                     : header[0] == 0,
          "header bytes");

    // The section's entries, against the reference reading.
    std::vector<Entry> entries;
    {
        SETTINGSTEXT text = {file, size, 0};
        WalkSettingSection(NextMemoryLine, &text, header, CollectEntry,
                           &entries);
    }
    const std::vector<Entry> expected = ReferenceEntries(data, size, section);
    Check(entries.size() == expected.size(), "entry count");
    for (size_t i = 0; i < entries.size(); ++i)
        Check(entries[i].key == expected[i].key &&
                  entries[i].value == expected[i].value,
              "entry bytes");

    // The key's value: the first entry with that key.
    {
        SETTINGSTEXT text = {file, size, 0};
        char *value = Exact<char>(SETTINGS_LINE_SIZE);
        const BOOL found =
            FindSettingValue(NextMemoryLine, &text, header, key.c_str(), value);
        const Entry *first = nullptr;
        for (const Entry &e : expected)
            if (e.key == key) {
                first = &e;
                break;
            }
        Check((found != FALSE) == (first != nullptr), "key found");
        Check(found ? first->value == value : value[0] == 0, "key value");
        free(value);
    }
    free(header);

    // Names through the code page: the input's bytes as UTF-16 units.
    {
        std::u16string wide;
        for (size_t i = 0; i + 1 < nameBytes.size(); i += 2)
            wide += static_cast<char16_t>(
                static_cast<uint8_t>(nameBytes[i]) |
                (static_cast<uint8_t>(nameBytes[i + 1]) << 8));
        char *wideHeader = Exact<char>(SETTINGS_HEADER_SIZE);
        if (SectionHeaderFromWide(wide.c_str(), wideHeader))
            Check(strlen(wideHeader) <= 31, "wide header length");
        else
            Check(wideHeader[0] == 0, "wide header cleared");
        free(wideHeader);
        char *keyAnsi = Exact<char>(SETTINGS_KEY_SIZE);
        if (WideToAnsiName(wide.c_str(), keyAnsi, SETTINGS_KEY_SIZE))
            Check(strlen(keyAnsi) <= 31, "key length");
        else
            Check(keyAnsi[0] == 0, "key cleared");
        free(keyAnsi);
    }

    // The path beside a module path made of the name and file bytes.
    {
        const std::string module = section + std::string(file, size).c_str();
        char *path = Exact<char>(SETTINGS_PATH_SIZE);
        if (JoinProgramPath(module.c_str(), key.c_str(), path))
            Check(strlen(path) <= 259 && strstr(path, key.c_str()),
                  "path length");
        else
            Check(path[0] == 0, "path cleared");
        free(path);
    }
    return 0;
}
