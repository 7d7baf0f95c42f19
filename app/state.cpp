// The application state with its start values. Nothing is saved between
// runs: each start has the legend wanted, natural-size zoom and no region.
#include "globals.h"

HINSTANCE g_instance = NULL;
HWND g_menuBar = NULL;
SHACTIVATEINFO g_activateInfo;

int g_screenState = SCREEN_REGIONS;
int g_regionIndex = -1;
int g_arrowKeyMove = 0;

WCHAR g_areaName[AREA_NAME_CHARS];
WCHAR g_timeText[TIME_TEXT_CHARS];
WCHAR g_baseUrl[URL_CHARS];

RECT g_viewRect;
int g_mapAreaHeight = 0;

HBITMAP g_mapBitmap = NULL;
BITMAP g_mapInfo;
HDC g_mapDC = NULL;
HGDIOBJ g_mapOldBitmap = NULL;
int g_zoomFit = 0;
int g_dispWidth = 0;
int g_dispHeight = 0;
int g_maxScrollY = 0;
HBITMAP g_scaledBitmap = NULL;
HDC g_scaledDC = NULL;
HGDIOBJ g_scaledOldBitmap = NULL;

int g_panX = 0;
int g_panY = 0;
int g_dragging = 0;
int g_lastX = -1;
int g_lastY = -1;

int g_legendOn = 1;
int g_legendOffset = 0;
int g_legendStep = LEGEND_FIRST_STEP;
HBITMAP g_legendBitmap = NULL;
BITMAP g_legendInfo;
HDC g_legendDC = NULL;
HGDIOBJ g_legendOldBitmap = NULL;

HBITMAP g_buttonBitmaps[PRODUCT_COUNT * 2];

HANDLE g_connection = NULL;
