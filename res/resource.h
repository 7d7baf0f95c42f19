// Resource and command numbers shared by the resource script and the code.
#ifndef VELDRUN_RESOURCE_H
#define VELDRUN_RESOURCE_H

// Strings
#define IDS_TITLE 1    // "Veldrun for WM"
#define IDS_CLASS 2    // "VELDRUN"
#define IDS_MENU 3     // right soft key
#define IDS_REGION 103 // left soft key

#define IDI_VELDRUN 101 // icon (64 x 64 and 32 x 32)
#define IDR_MENUBAR 102 // menu 102 and menu-bar definition 102
#define IDD_ABOUT 105   // About box
#define IDC_ABOUT_ICON 201
#define IDA_MAIN 2 // accelerator table

// Product button faces, up and down
#define IDB_RAIN_UP 131
#define IDB_RAIN_DOWN 132
#define IDB_CLOUD_UP 133
#define IDB_CLOUD_DOWN 134
#define IDB_STRIKE_UP 135
#define IDB_STRIKE_DOWN 136
#define IDB_BOTH_UP 137
#define IDB_BOTH_DOWN 138

// Commands
#define IDM_BACK 40000
#define IDM_MENU 40001
#define IDM_ABOUT 40002
#define IDM_LEGEND 32773
#define IDM_EXIT 32774
#define IDM_ZOOM 32776

#endif
