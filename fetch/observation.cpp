// The connection and the page: the connection manager's request, the
// Internet handle, the page download and its scraping, then the image.
#include <connmgr.h>

#include "catalogue.h"
#include "common.h"
#include "fetch.h"
#include "scrape.h"

void ShowFetchError(HWND window, LPCWSTR text) {
    MessageBoxW(window, text, TEXT("エラー"), MB_OK | MB_ICONERROR);
}

// A build without site addresses fails every connection to its
// placeholders, which the box alone would pass off as a network fault: once
// per region and run, stderr says what is missing and how to give it.
static void SayWhenNoSite(int index, const REGIONROW *row) {
    static unsigned said; // one bit per region
    if (index < 0 || index >= 32 || (said & (1u << index)) ||
        !SiteIsPlaceholder(row) || lstrcmpW(g_baseUrl, row->baseUrl) != 0)
        return;
    said |= 1u << index;
    fprintf(stderr,
            "veldrun: this build names no site for region %d; give one with "
            "url= in the [URL] section of veldrun.ini, or build with "
            "-DVD_REGION%d_HOST=<host>\n",
            index, index);
}

int ConnectNetwork(DWORD timeoutMs, LPCWSTR pageUrl) {
    SYSTEMTIME now;
    WCHAR mapping[URL_CHARS];
    WCHAR suffix[32];
    CONNMGR_CONNECTIONINFO info;
    DWORD status = 0;

    GetLocalTime(&now);

    // The page URL with its time suffix; a text too long for the buffer is
    // cut at a character boundary (it only serves the connection manager).
    ZeroMemory(mapping, sizeof(mapping));
    ZeroMemory(suffix, sizeof(suffix));
    wsprintfW(suffix, TEXT("?%d%d%d"), now.wHour, now.wMinute, now.wSecond);
    CopyTextCut(mapping, URL_CHARS, pageUrl);
    AppendTextCut(mapping, URL_CHARS, suffix);

    ZeroMemory(&info, sizeof(info));
    info.cbSize = sizeof(info);
    info.dwParams = CONNMGR_PARAM_GUIDDESTNET;
    info.dwFlags = CONNMGR_FLAG_PROXY_HTTP;
    info.dwPriority = CONNMGR_PRIORITY_USERINTERACTIVE;
    info.bExclusive = FALSE;
    info.bDisabled = FALSE;

    if (FAILED(ConnMgrMapURL(mapping, &info.guidDestNet, NULL)))
        return 0;

    // The connection held so far is given back once the new request has
    // been answered, so that a hundred requests do not hold a hundred.
    HANDLE previous = g_connection;
    g_connection = NULL;
    HRESULT result = ConnMgrEstablishConnectionSync(&info, &g_connection,
                                                    timeoutMs, &status);
    if (previous && previous != g_connection)
        ConnMgrReleaseConnection(previous, 0);
    // A failed connect holds no connection, whatever it wrote.
    if (FAILED(result) || status != CONNMGR_STATUS_CONNECTED) {
        if (g_connection)
            ConnMgrReleaseConnection(g_connection, 0);
        g_connection = NULL;
        return 0;
    }
    return 1;
}

// Reads the page at `pageUrl` into `page`. 0, with nothing kept, when the
// page cannot be opened or its transfer breaks off.
static int DownloadPage(HDC dc, HINTERNET internet, LPCWSTR pageUrl,
                        RECEIVEBUFFER *page) {
    HINTERNET request =
        InternetOpenUrlW(internet, pageUrl, NULL, 0, INTERNET_FLAG_RELOAD, 0);
    if (!request)
        return 0;
    // Without memory for the page there is nothing to scrape: the fetch
    // ends as if the page could not be had.
    if (!StartReceiveBuffer(page)) {
        InternetCloseHandle(request);
        return 0;
    }
    // A broken transfer is never scraped as if it were whole.
    int whole =
        ReceiveAll(dc, request, page, TEXT("HTML DL中 %d byte     "), NULL);
    InternetCloseHandle(request);
    if (!whole) {
        FreeReceiveBuffer(page);
        return 0;
    }
    return 1;
}

int FetchObservation(HWND window, LPWSTR pageUrl, LPWSTR imageName) {
    HDC dc = GetDC(window);

    DrawStatusText(dc, TEXT("接続中                                     "));

    // A region without a site has no address to connect to: it is refused
    // before any connection is asked for, in silence.
    const REGIONROW *row = FindRegion(g_regionIndex);
    if (!row) {
        ReleaseDC(window, dc);
        return 0;
    }

    if (!ConnectNetwork(CONNECT_TIMEOUT_MS, pageUrl)) {
        SayWhenNoSite(g_regionIndex, row);
        ShowFetchError(window, TEXT("ダイアルアップに失敗しました。"));
        ReleaseDC(window, dc);
        return 0;
    }

    HINTERNET internet = InternetOpenW(
        TEXT("veldrun browser 1.0"), INTERNET_OPEN_TYPE_DIRECT, NULL, NULL, 0);
    if (!internet) {
        ShowFetchError(window, TEXT("InternetOpenError"));
        ReleaseDC(window, dc);
        return 0;
    }

    if (row->pageForm != PAGE_IS_IMAGE) {
        RECEIVEBUFFER page;
        if (!DownloadPage(dc, internet, pageUrl, &page)) {
            InternetCloseHandle(internet);
            ReleaseDC(window, dc);
            return 0;
        }
        ScrapePage(g_regionIndex, &page, g_timeText, TIME_TEXT_CHARS, imageName,
                   URL_CHARS);
        FreeReceiveBuffer(&page);
    }

    int result = DownloadImageFile(window, internet, imageName);

    InternetCloseHandle(internet);
    ReleaseDC(window, dc);
    return result;
}
