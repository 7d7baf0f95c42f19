// The observation fetch: region choice, the map request, the connection and
// page scraping, the image download.
#ifndef VELDRUN_FETCH_H
#define VELDRUN_FETCH_H

#include "globals.h"

void SelectRegion(HWND window);
void RequestMap(HWND window, int productType);
int FetchObservation(HWND window, LPWSTR pageUrl, LPWSTR imageName);

#endif
