// The image download: the region's image saved as weather.gif beside the
// program, with the byte count on the status line.
#include "fetch.h"
#include "scrape.h"

// The image URL holds PATH_CHARS characters, terminator included.
#define IMAGE_URL_CHARS PATH_CHARS
// The Content-Length text: 256 bytes.
#define SIZE_TEXT_CHARS 128

// The saved file's path: the program directory followed by "\weather.gif".
// 0 when the program's own path does not fit its buffer (a cut path would
// name another folder).
static int WeatherFilePath(LPWSTR path, int pathChars) {
    WCHAR module[PATH_CHARS];
    ZeroMemory(module, sizeof(module));
    DWORD n = GetModuleFileNameW(NULL, module, PATH_CHARS);
    if (n == 0 || n >= PATH_CHARS)
        return 0;
    WCHAR *slash = wcsrchr(module, TEXT('\\'));
    if (!slash)
        return 0;
    *slash = 0;
    ZeroMemory(path, pathChars * sizeof(WCHAR));
    if (lstrlenW(module) + lstrlenW(TEXT("\\weather.gif")) > pathChars - 1)
        return 0;
    lstrcpyW(path, module);
    lstrcatW(path, TEXT("\\weather.gif"));
    return 1;
}

// Writes the received bytes as the whole file. 0, with no file left, when
// it cannot be created or written.
static int SaveImageFile(LPCWSTR path, const RECEIVEBUFFER *image) {
    // Removing the old file first gives the same file and is faster than
    // overwriting it.
    DeleteFileW(path);
    FILE *file = _wfopen(path, TEXT("wb,ccs=UTF-8"));
    // A file that cannot be created gives 0 with nothing written.
    if (!file)
        return 0;
    int ok = 1;
    if (image->total > 0 && fwrite(image->bytes, image->total, 1, file) != 1)
        ok = 0;
    if (fclose(file) != 0)
        ok = 0;
    // A partly written file is not left behind to pass for the image.
    if (!ok)
        DeleteFileW(path);
    return ok;
}

int DownloadImageFile(HWND window, HINTERNET internet, LPWSTR imageName) {
    WCHAR url[IMAGE_URL_CHARS];
    WCHAR sizeText[SIZE_TEXT_CHARS];
    WCHAR status[STATUS_CHARS];
    WCHAR path[URL_CHARS];
    char chunk[CHUNK_SIZE];
    RECEIVEBUFFER image;
    DWORD sizeBytes;
    DWORD got;
    int whole = 1;

    HDC dc = GetDC(window);

    // A base URL and name too long for the image URL are refused rather
    // than cut into another address; the user sees the image fail to open.
    ZeroMemory(url, sizeof(url));
    if (lstrlenW(g_baseUrl) + lstrlenW(imageName) > IMAGE_URL_CHARS - 1) {
        ShowFetchError(window, TEXT("InternetOpenUrlError"));
        ReleaseDC(window, dc);
        return 0;
    }
    wsprintfW(url, TEXT("%s%s"), g_baseUrl, imageName);

    HINTERNET request =
        InternetOpenUrlW(internet, url, NULL, 0, INTERNET_FLAG_RELOAD, 0);
    if (!request) {
        ShowFetchError(window, TEXT("InternetOpenUrlError"));
        ReleaseDC(window, dc);
        return 0;
    }

    // Without a Content-Length (or one too long for the buffer) the total
    // shows as "?".
    ZeroMemory(sizeText, sizeof(sizeText));
    sizeBytes = sizeof(sizeText);
    if (!HttpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH, sizeText,
                        &sizeBytes, NULL) ||
        sizeText[0] == 0) {
        ZeroMemory(sizeText, sizeof(sizeText));
        lstrcpyW(sizeText, TEXT("?"));
    }
    sizeText[SIZE_TEXT_CHARS - 1] = 0;

    ZeroMemory(status, sizeof(status));
    wsprintfW(status, TEXT("画像DL中 0 / %s byte"), sizeText);
    DrawStatusText(dc, status);

    if (!StartReceiveBuffer(&image)) {
        InternetCloseHandle(request);
        ReleaseDC(window, dc);
        return 0;
    }
    for (;;) {
        got = 0;
        // A failing read ends the loop and the download gives 0: a broken
        // transfer is never saved as if it were the whole image.
        if (!InternetReadFile(request, chunk, CHUNK_SIZE - 1, &got) ||
            got > CHUNK_SIZE - 1) {
            whole = 0;
            break;
        }
        if (got == 0)
            break;
        if (!AppendReceived(&image, chunk, got)) {
            whole = 0;
            break;
        }
        wsprintfW(status, TEXT("画像DL中 %d / %s byte"), (int)image.total,
                  sizeText);
        DrawStatusText(dc, status);
    }
    InternetCloseHandle(request);

    int saved = whole && WeatherFilePath(path, URL_CHARS) &&
                SaveImageFile(path, &image);
    FreeReceiveBuffer(&image);
    ReleaseDC(window, dc);
    if (!saved)
        return 0;
    ZeroMemory(imageName, URL_CHARS * sizeof(WCHAR));
    lstrcpyW(imageName, path);
    return 1;
}
