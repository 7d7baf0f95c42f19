// The application state: the process-wide variables and the constants that
// every part of the program shares.
#ifndef VELDRUN_GLOBALS_H
#define VELDRUN_GLOBALS_H

#include <aygshell.h>
#include <windows.h>

#include "resource.h"

// Screen states, the values of g_screenState.
#define SCREEN_REGIONS 0
#define SCREEN_AREAS 1
#define SCREEN_MAP 2

// Product types; button 10100 + k asks for product k + 1. A new product
// goes before PRODUCT_END; app/README.md lists what else it needs.
enum {
    PRODUCT_RAIN = 1,
    PRODUCT_CLOUD = 2,
    PRODUCT_STRIKE = 3,
    PRODUCT_BOTH = 4,
    PRODUCT_END // one past the last product
};
// The number of products, and of product buttons.
#define PRODUCT_COUNT (PRODUCT_END - PRODUCT_RAIN)

// Child controls of the main window.
#define ID_LIST 10000
#define ID_BTN_RAIN 10100
#define ID_BTN_CLOUD 10101
#define ID_BTN_STRIKE 10102
#define ID_BTN_BOTH 10103
// Whether a control id is one of the product buttons.
#define IS_PRODUCT_BUTTON(id)                                                  \
    ((id) >= ID_BTN_RAIN && (id) < ID_BTN_RAIN + PRODUCT_COUNT)

// The product buttons stand in a row at the foot of the window, each
// BUTTON_FACE_WIDTH by BUTTON_FACE_HEIGHT (res/resource.h); the row is the
// faces and 3 pixels below them.
#define BUTTON_ROW_HEIGHT (BUTTON_FACE_HEIGHT + 3)

// The legend slide: a tick every LEGEND_TIMER_PERIOD ms moves the legend
// by the step, which starts at LEGEND_FIRST_STEP pixels and grows by
// LEGEND_STEP_GROWTH each tick (truncated), back to the first at the end.
#define ID_LEGEND_TIMER 101
#define LEGEND_TIMER_PERIOD 50
#define LEGEND_FIRST_STEP 5
#define LEGEND_STEP_GROWTH 1.5

// Text buffer sizes, terminator included.
#define AREA_NAME_CHARS 256
#define TIME_TEXT_CHARS 128
#define URL_CHARS 1024
#define PATH_CHARS 260

// Shell and main window
extern HINSTANCE g_instance;
extern HWND g_menuBar;
extern SHACTIVATEINFO g_activateInfo;

// Navigation
extern int g_screenState;
extern int g_regionIndex;
extern int g_arrowKeyMove;

// Texts of the current request
extern WCHAR g_areaName[AREA_NAME_CHARS];
extern WCHAR g_timeText[TIME_TEXT_CHARS];
extern WCHAR g_baseUrl[URL_CHARS];

// Layout
extern RECT g_viewRect;
extern int g_mapAreaHeight;

// The status line, where the fetch's progress and the map's caption are
// written: its top, 120 pixels above the view's bottom.
#define STATUS_LINE_ABOVE_BOTTOM 120
inline int StatusLineTop(void) {
    return (g_viewRect.bottom - g_viewRect.top) - STATUS_LINE_ABOVE_BOTTOM;
}

// Map image, zoom and scaled copy
extern HBITMAP g_mapBitmap;
extern BITMAP g_mapInfo;
extern HDC g_mapDC;
extern HGDIOBJ g_mapOldBitmap;
extern int g_zoomFit;
extern int g_dispWidth;
extern int g_dispHeight;
extern int g_maxScrollY;
extern HBITMAP g_scaledBitmap;
extern HDC g_scaledDC;
extern HGDIOBJ g_scaledOldBitmap;

// Panning
extern int g_panX;
extern int g_panY;
extern int g_dragging;
extern int g_lastX;
extern int g_lastY;

// Legend
extern int g_legendOn;
extern int g_legendOffset;
extern int g_legendStep;
extern HBITMAP g_legendBitmap;
extern BITMAP g_legendInfo;
extern HDC g_legendDC;
extern HGDIOBJ g_legendOldBitmap;

// Product buttons: the up and then the down face of each product, in product
// order, as the bitmaps IDB_RAIN_UP onwards are numbered.
extern HBITMAP g_buttonBitmaps[PRODUCT_COUNT * 2];

// Network
extern HANDLE g_connection;

#endif
