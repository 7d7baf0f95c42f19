// The page rules of the observation fetch as functions of the bytes and the
// region catalogue: the receive buffer that grows chunk by chunk, the
// conversion of a UTF-8 page, the values taken from each region's page and
// the image name composed from its time. They need nothing but the code
// pages and the local heap.
#ifndef VELDRUN_SCRAPE_H
#define VELDRUN_SCRAPE_H

#include <windows.h>

// Each read asks for at most CHUNK_SIZE - 1 bytes.
#define CHUNK_SIZE 128
// Status texts, and the scratch buffer of a composed image name.
#define STATUS_CHARS 256

// The bytes received so far, always followed by one zero byte so that the
// page can be searched as a zero-terminated text.
typedef struct tagRECEIVEBUFFER {
    char *bytes;
    DWORD total; // bytes received, the zero byte not counted
} RECEIVEBUFFER;

// Starts the buffer as the single zero byte. 0 when there is no memory.
int StartReceiveBuffer(RECEIVEBUFFER *buffer);
// Appends `count` bytes, moving the zero byte behind them. 0 when the buffer
// cannot grow; it then keeps what it held.
int AppendReceived(RECEIVEBUFFER *buffer, const char *chunk, DWORD count);
void FreeReceiveBuffer(RECEIVEBUFFER *buffer);

// A UTF-8 page: the zero-terminated UTF-8 `source` into `dest` (`destSize`
// bytes, zero-filled by the caller) in the ANSI code page.
void Utf8ToAnsi(char *dest, int destSize, const char *source);

// One row of the scraping table on the zero-terminated `text`: the value
// begins `valueOffset` bytes after the first occurrence of `start` and ends
// before the next `end`. When both are found, the first byte of `end` is
// overwritten by a zero byte and the value replaces `target` (`targetChars`
// wide characters, terminator included). 1 when a value was taken.
int TakePageValue(char *text, const char *start, int valueOffset,
                  const char *end, LPWSTR target, int targetChars);

// The image name composed from the page's time: `prefix`, `timeText`,
// `middle` and the current `imageName`, composed in a STATUS_CHARS buffer,
// replaces `imageName`.
void ComposeImageName(LPCWSTR prefix, LPCWSTR timeText, LPCWSTR middle,
                      LPWSTR imageName, int imageChars);

// Takes from the page of `region` what its row in the catalogue says the
// site publishes there: the time text into `timeText`, the image path or
// the composed name into `imageName`. Nothing for a region without a page
// or a site. The page's bytes are searched in place and changed by the
// search.
void ScrapePage(int region, RECEIVEBUFFER *page, LPWSTR timeText, int timeChars,
                LPWSTR imageName, int imageChars);

#endif
