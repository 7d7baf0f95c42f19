// The image download: the region's image saved as weather.gif beside the
// program, with the byte count on the status line.
#include "common.h"
#include "fetch.h"
#include "scrape.h"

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

int ReceiveAll(HDC dc, HINTERNET request, RECEIVEBUFFER *buffer,
               LPCWSTR statusFormat, LPCWSTR sizeText) {
    char chunk[CHUNK_SIZE];
    WCHAR status[STATUS_CHARS];
    ZeroMemory(status, sizeof(status));
    for (;;) {
        DWORD got = 0;
        // A failing read ends the loop with 0.
        if (!InternetReadFile(request, chunk, CHUNK_SIZE - 1, &got) ||
            got > CHUNK_SIZE - 1)
            return 0;
        if (got == 0)
            return 1;
        if (!AppendReceived(buffer, chunk, got))
            return 0;
        wsprintfW(status, statusFormat, (int)buffer->total, sizeText);
        DrawStatusText(dc, status);
    }
}

int DownloadImageFile(HWND window, HINTERNET internet, LPWSTR imageName) {
    WCHAR url[IMAGE_URL_CHARS];
    WCHAR sizeText[SIZE_TEXT_CHARS];
    WCHAR status[STATUS_CHARS];
    WCHAR path[URL_CHARS];
    RECEIVEBUFFER image;
    DWORD sizeBytes;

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
    // A broken transfer is never saved as if it were the whole image.
    int whole = ReceiveAll(dc, request, &image, TEXT("画像DL中 %d / %s byte"),
                           sizeText);
    InternetCloseHandle(request);

    int saved = whole &&
                ProgramFilePathW(TEXT("\\weather.gif"), path, URL_CHARS) &&
                SaveImageFile(path, &image);
    FreeReceiveBuffer(&image);
    ReleaseDC(window, dc);
    if (!saved)
        return 0;
    ZeroMemory(imageName, URL_CHARS * sizeof(WCHAR));
    lstrcpyW(imageName, path);
    return 1;
}
