// The observation fetch: region choice, the map request, the connection and
// page scraping, the image download.
#ifndef VELDRUN_FETCH_H
#define VELDRUN_FETCH_H

#include <wininet.h>

#include "catalogue.h"
#include "globals.h"
#include "scrape.h"

// The connection manager may take this long to bring a connection up.
#define CONNECT_TIMEOUT_MS 30000

void SelectRegion(HWND window);

void RequestMap(HWND window, int productType);

// The connection and the page: 1 when the image has been saved and
// `imageName` holds the saved file's path.
int FetchObservation(HWND window, LPWSTR pageUrl, LPWSTR imageName);
int ConnectNetwork(DWORD timeoutMs, LPCWSTR pageUrl);

// The image URL holds PATH_CHARS characters, terminator included: a base
// URL and image name longer together than IMAGE_URL_CHARS - 1 are refused.
#define IMAGE_URL_CHARS PATH_CHARS
// The image: g_baseUrl followed by `imageName`, saved as weather.gif beside
// the program. 1 when saved; `imageName` then holds the file's path.
int DownloadImageFile(HWND window, HINTERNET internet, LPWSTR imageName);

// The byte count's total shown beside it (the Content-Length text, 256
// bytes), terminator included: the longest status text stays inside
// STATUS_CHARS.
#define SIZE_TEXT_CHARS 128
static_assert(SIZE_TEXT_CHARS + 64 <= STATUS_CHARS,
              "the status text of a download holds its size text");
// Reads `request` to its end into the started `buffer`, CHUNK_SIZE - 1
// bytes at a time; after each chunk the status line shows `statusFormat` of
// the byte count and `sizeText`. 0 when a read fails or the buffer cannot
// grow (the buffer then keeps what it held).
int ReceiveAll(HDC dc, HINTERNET request, RECEIVEBUFFER *buffer,
               LPCWSTR statusFormat, LPCWSTR sizeText);

// The error box of the fetch: owned by `window`, caption "エラー".
void ShowFetchError(HWND window, LPCWSTR text);

#endif
