// The Win32 / Windows CE interface that Veldrun's program is written against.
// Types, constants and records carry the values of the device's API; the
// functions are implemented by the platform libraries under platform/.
#ifndef VELDRUN_WINDOWS_H
#define VELDRUN_WINDOWS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#ifdef __cplusplus
// <cstdio> undefines the C library's names on its first inclusion; taking
// that here keeps the fopen mapping at the end of this header in force.
#include <cstdio>
#endif

#define WINAPI
#define CALLBACK
#define APIENTRY
#define CONST const
#define VOID void

// ---- Basic types -----------------------------------------------------------
typedef char16_t WCHAR;
// Text is wide in every build: TCHAR has no narrow variant, so a buffer's size in bytes is twice
// its length in characters.
typedef WCHAR TCHAR;
typedef WCHAR *LPWSTR, *PWSTR, *LPTSTR;
typedef const WCHAR *LPCWSTR, *PCWSTR, *LPCTSTR;
typedef char CHAR;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef int BOOL;
typedef BOOL *LPBOOL;
typedef unsigned char BYTE;
typedef BYTE *LPBYTE;
typedef unsigned short WORD;
typedef WORD ATOM;
typedef uint32_t DWORD;
typedef DWORD *LPDWORD;
// The width is fixed through int32_t because a plain long is 64 bits on some hosts, which would
// change the size of every record below that holds a LONG.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef int INT;
typedef int64_t LONGLONG;
typedef intptr_t INT_PTR, LONG_PTR;
typedef uintptr_t UINT_PTR, ULONG_PTR, DWORD_PTR;
typedef size_t SIZE_T;
typedef void *LPVOID, *PVOID;
typedef const void *LPCVOID;
// Message parameters are as wide as a pointer, so an address can travel in either one on a 64-bit
// host. WPARAM is unsigned and LPARAM is signed, which matters when a narrower value is widened
// into them.
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef LONG HRESULT;
typedef DWORD COLORREF;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef NULL
#define NULL 0
#endif

// The prefix is pasted onto the argument, so TEXT("a") becomes u"a", an array of char16_t. Pasting
// also stops a macro argument from being expanded: TEXT(NAME) yields the identifier uNAME, so pass
// the literal itself.
#define TEXT(s) u##s
#define _T(s) u##s

// Each use makes a pointer to its own dummy structure. The handle types are therefore distinct,
// and the compiler rejects an HDC passed where an HWND is expected. The structure's member carries
// no data.
#define DECLARE_HANDLE(name)                                                   \
    struct name##__ {                                                          \
        int unused;                                                            \
    };                                                                         \
    typedef struct name##__ *name

typedef void *HANDLE;
// Being void *, this type accepts a bitmap, brush, font, pen or region handle without a cast. The
// reverse needs one in C++, for example when the result of SelectObject is kept as an HBITMAP.
typedef void *HGDIOBJ;
typedef void *HLOCAL;
typedef void *HGLOBAL;
DECLARE_HANDLE(HWND);
DECLARE_HANDLE(HINSTANCE);
DECLARE_HANDLE(HDC);
DECLARE_HANDLE(HBITMAP);
DECLARE_HANDLE(HBRUSH);
DECLARE_HANDLE(HFONT);
DECLARE_HANDLE(HPEN);
DECLARE_HANDLE(HRGN);
DECLARE_HANDLE(HPALETTE);
DECLARE_HANDLE(HMENU);
DECLARE_HANDLE(HICON);
DECLARE_HANDLE(HACCEL);
DECLARE_HANDLE(HRSRC);
typedef HINSTANCE HMODULE;
typedef HICON HCURSOR;

#define LOBYTE(w) ((BYTE)(((DWORD_PTR)(w)) & 0xff))
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
// Only bits 16 to 31 are taken, so the upper half of a 64-bit parameter is dropped. The result is
// unsigned; a signed quantity such as a mouse coordinate must be cast to short, or -1 reads as
// 65535.
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
// The first argument is the low half: MAKELONG(0x1234, 0x5678) gives 0x56781234.
#define MAKELONG(a, b) ((LONG)(((WORD)(a)) | (((DWORD)((WORD)(b))) << 16)))
// MAKELONG is negative when the high word has its top bit set. Going through DWORD first keeps
// that sign from spreading into the upper half of a 64-bit parameter: MAKEWPARAM(0, 0x8000) is
// 0x80000000.
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#define MAKELRESULT(l, h) ((LRESULT)(DWORD)MAKELONG(l, h))
// Red sits in the lowest byte, the reverse of the usual hexadecimal colour notation: RGB(0x12,
// 0x34, 0x56) is 0x00563412. Each argument is cut to a byte, so 256 becomes 0 instead of spilling
// into the next channel.
#define RGB(r, g, b)                                                           \
    ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) |                       \
                (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)(c))
#define GetGValue(c) ((BYTE)(((WORD)(c)) >> 8))
#define GetBValue(c) ((BYTE)((c) >> 16))
#define ZeroMemory(p, n) memset((p), 0, (n))
// The length comes before the fill value here, while memset takes the value first. The macro swaps
// the two.
#define FillMemory(p, n, v) memset((p), (v), (n))
#define CopyMemory(d, s, n) memcpy((d), (s), (n))

// The identifier is stored in the pointer's own bits, so the result must never be dereferenced or
// measured as a string. Values above 65535 lose their upper bits in the cast to WORD.
#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEW
// Tells an identifier from a real string address by checking that nothing lies above bit 15. A
// null pointer passes the test too, as identifier 0.
#define IS_INTRESOURCE(p) ((((ULONG_PTR)(p)) >> 16) == 0)
#define MAX_PATH 260

// ---- Records ---------------------------------------------------------------
typedef struct tagRECT {
    LONG left;
    LONG top;
    // The right and bottom edges lie just outside the rectangle, so the width is right - left with
    // no correction: left 10 and right 30 cover the 20 columns 10 to 29.
    LONG right;
    LONG bottom;
} RECT, *LPRECT;
typedef const RECT *LPCRECT;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT, *LPPOINT;

typedef struct tagSIZE {
    LONG cx;
    LONG cy;
} SIZE, *LPSIZE;

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *LPMSG;

typedef LRESULT(CALLBACK *WNDPROC)(HWND, UINT, WPARAM, LPARAM);
// Unlike a window procedure, a dialog procedure generally returns nonzero to say it handled the
// message and zero to ask for default handling. A message's actual result goes through
// DWL_MSGRESULT.
typedef INT_PTR(CALLBACK *DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void(CALLBACK *TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

typedef struct tagWNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
} WNDCLASSW, WNDCLASS, *LPWNDCLASSW;

typedef struct tagCREATESTRUCTW {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    // Height comes before width and y before x, the opposite of the argument order of
    // CreateWindowExW. Use the field names, since a positional read or initialiser swaps them
    // without any type error.
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTW, CREATESTRUCT, *LPCREATESTRUCTW;

typedef struct tagPAINTSTRUCT {
    HDC hdc;
    // Nonzero means the background has not been erased and the painting code has to do it.
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
} PAINTSTRUCT, *LPPAINTSTRUCT;

typedef struct tagDRAWITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemAction;
    UINT itemState;
    HWND hwndItem;
    HDC hDC;
    RECT rcItem;
    ULONG_PTR itemData;
} DRAWITEMSTRUCT, *LPDRAWITEMSTRUCT;

typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    // The weekday, counted from 0 for Sunday, sits between month and day, so a positional
    // initialiser of year, month, day would put the day in the wrong field. Months count from 1.
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME, *LPSYSTEMTIME;

typedef struct tagACCEL {
    // Holds the F flags defined under Keys. With FVIRTKEY set, key is a virtual-key code,
    // otherwise a character code. Ctrl+S, for instance, is FVIRTKEY | FCONTROL, which is 0x09,
    // with key 0x53.
    BYTE fVirt;
    WORD key;
    WORD cmd;
} ACCEL, *LPACCEL;

// The count includes the terminating null, so a face name has at most 31 characters.
#define LF_FACESIZE 32
typedef struct tagLOGFONTW {
    // The sign selects the meaning: a negative value asks for a character height, a positive one
    // for a cell height that includes internal leading, and zero for a default size.
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[LF_FACESIZE];
} LOGFONTW, LOGFONT, *LPLOGFONTW;

typedef struct tagTEXTMETRICW {
    // The height equals tmAscent plus tmDescent and already includes tmInternalLeading.
    // tmExternalLeading is extra space between lines, so the line step is tmHeight +
    // tmExternalLeading.
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    WCHAR tmFirstChar;
    WCHAR tmLastChar;
    WCHAR tmDefaultChar;
    WCHAR tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
} TEXTMETRICW, TEXTMETRIC, *LPTEXTMETRICW;

typedef struct tagBITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    // Step from row to row with this value, not with a figure worked out from bmWidth, because
    // rows may be padded.
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
} BITMAP, *LPBITMAP;

typedef struct tagLOGBRUSH {
    UINT lbStyle;
    COLORREF lbColor;
    ULONG_PTR lbHatch;
} LOGBRUSH;

typedef struct tagMENUITEMINFOW {
    // Set this to the record's size before GetMenuItemInfoW, and set fMask to the MIIM_ bits of
    // the fields wanted. To fetch text, dwTypeData must point to a buffer and cch must hold its
    // length in characters.
    UINT cbSize;
    UINT fMask;
    UINT fType;
    UINT fState;
    UINT wID;
    HMENU hSubMenu;
    HBITMAP hbmpChecked;
    HBITMAP hbmpUnchecked;
    ULONG_PTR dwItemData;
    LPWSTR dwTypeData;
    UINT cch;
} MENUITEMINFOW, MENUITEMINFO, *LPMENUITEMINFOW;

#pragma pack(push, 2)
// In-memory dialog template, the layout of the RT_DIALOG resource.
typedef struct {
    // Two-byte packing keeps the record at 4 + 4 + 2 + 4 * 2 = 18 bytes. Natural alignment would
    // round it up to 20 and misplace the menu, class and title data that follow it in the
    // resource. Positions and sizes are in dialog units, not pixels.
    DWORD style;
    DWORD dwExtendedStyle;
    WORD cdit;
    short x;
    short y;
    short cx;
    short cy;
} DLGTEMPLATE, *LPDLGTEMPLATE;
typedef const DLGTEMPLATE *LPCDLGTEMPLATE, *LPCDLGTEMPLATEW;
typedef struct {
    // This record also takes 18 bytes: 4 + 4 + 4 * 2 + 2. In a template each item starts on a
    // four-byte boundary, so code that walks the items must round its position up before reading
    // the next one.
    DWORD style;
    DWORD dwExtendedStyle;
    short x;
    short y;
    short cx;
    short cy;
    WORD id;
} DLGITEMTEMPLATE;
#pragma pack(pop)

// ---- Window messages -------------------------------------------------------
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETREDRAW 0x000B
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_SETTINGCHANGE 0x001A
// Both names have the same value, so a switch that lists both as cases does not compile.
#define WM_WININICHANGE WM_SETTINGCHANGE
#define WM_CANCELMODE 0x001F
#define WM_SETCURSOR 0x0020
#define WM_DRAWITEM 0x002B
#define WM_VKEYTOITEM 0x002E
#define WM_CHARTOITEM 0x002F
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_WINDOWPOSCHANGED 0x0047
#define WM_NOTIFY 0x004E
#define WM_GETDLGCODE 0x0087
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#define WM_INITMENUPOPUP 0x0117
#define WM_ENTERIDLE 0x0121
#define WM_CTLCOLORSTATIC 0x0138
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_MOUSEWHEEL 0x020A
#define WM_CAPTURECHANGED 0x0215
// Private messages start here, and a control's own messages are offsets from it. The same number
// can mean different things to different window classes, so send one only to a window whose class
// is known.
#define WM_USER 0x0400

// The WA_ codes are in the low word of WM_ACTIVATE's wParam. Extract it with LOWORD before
// comparing, because the high word carries separate information.
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2

#define MK_LBUTTON 0x0001
#define WHEEL_DELTA 120
// The cast to short restores the sign that HIWORD drops: a wParam of 0xFF880000 gives 0xFF88,
// which is -120, one notch towards the user.
#define GET_WHEEL_DELTA_WPARAM(w) ((short)HIWORD(w))

#define SETTINGCHANGE_RESET 0x3002
#define SPI_GETWORKAREA 48
#define SPI_SETSIPINFO 224

// ---- Window styles ---------------------------------------------------------
#define WS_OVERLAPPED 0x00000000L
// This is the top bit of a 32-bit style. It makes the value negative wherever styles are held in a
// LONG, as in CREATESTRUCTW and GetWindowLongW, so test it with a mask and not with a greater-than
// comparison.
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
// This is WS_BORDER and WS_DLGFRAME combined (0x00800000 | 0x00400000). A nonzero result from
// style & WS_CAPTION may mean just a border, so compare the masked value with WS_CAPTION itself.
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L

#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_CAPTIONOKBTN 0x80000000L

#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008

#define CW_USEDEFAULT ((int)0x80000000)

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOW 5
#define SW_SHOWNA 8

#define HWND_TOP ((HWND)0)

// Dialog styles
#define DS_SETFONT 0x0040L
#define DS_MODALFRAME 0x0080L
#define DS_CENTER 0x0800L

// Buttons
#define BS_PUSHBUTTON 0x00000000L
#define BS_DEFPUSHBUTTON 0x00000001L
// Button types are numbers in the low four bits, not separate flags. 0xB also contains the bit of
// BS_DEFPUSHBUTTON, so mask with 0xF and compare for equality.
#define BS_OWNERDRAW 0x0000000BL
#define BM_GETSTATE 0x00F2
#define BM_SETSTATE 0x00F3
#define BM_CLICK 0x00F5
#define BST_PUSHED 0x0004
#define BST_FOCUS 0x0008
#define BN_CLICKED 0
#define BN_DBLCLK 5

// Static controls
#define SS_LEFT 0x00000000L
#define SS_ICON 0x00000003L
#define SS_CENTERIMAGE 0x00000200L
#define STM_SETIMAGE 0x0172
#define IMAGE_ICON 1

// List boxes
#define LBS_NOTIFY 0x0001L
#define LBS_SORT 0x0002L
#define LBS_MULTIPLESEL 0x0008L
#define LBS_NOINTEGRALHEIGHT 0x0100L
#define LBS_WANTKEYBOARDINPUT 0x0400L
#define LBS_DISABLENOSCROLL 0x1000L
#define LB_ADDSTRING 0x0180
#define LB_INSERTSTRING 0x0181
#define LB_DELETESTRING 0x0182
#define LB_RESETCONTENT 0x0184
#define LB_SETCURSEL 0x0186
#define LB_GETCURSEL 0x0188
#define LB_GETTEXT 0x0189
#define LB_GETTEXTLEN 0x018A
#define LB_GETCOUNT 0x018B
#define LB_GETTOPINDEX 0x018E
#define LB_SETTOPINDEX 0x0197
#define LB_GETITEMHEIGHT 0x01A1
#define LB_OKAY 0
#define LB_ERR (-1)
#define LB_ERRSPACE (-2)
// Notification codes arrive in the high word of wParam, where -2 appears as 0xFFFE. HIWORD yields
// 65534, which does not equal -2 until it is cast to short.
#define LBN_ERRSPACE (-2)
#define LBN_SELCHANGE 1
#define LBN_DBLCLK 2
#define LBN_SELCANCEL 3
#define LBN_SETFOCUS 4
#define LBN_KILLFOCUS 5

#define DLGC_WANTARROWS 0x0001
#define DLGC_WANTALLKEYS 0x0004
#define DLGC_WANTCHARS 0x0080

// Owner draw
#define ODT_MENU 1
#define ODT_LISTBOX 2
#define ODT_BUTTON 4
#define ODA_DRAWENTIRE 0x0001
#define ODA_SELECT 0x0002
#define ODA_FOCUS 0x0004
// The ODS_ bits describe itemState, while the ODA_ bits above describe itemAction. Their values
// overlap: 0x0004 is ODA_FOCUS in one field and ODS_DISABLED in the other.
#define ODS_SELECTED 0x0001
#define ODS_GRAYED 0x0002
#define ODS_DISABLED 0x0004
#define ODS_CHECKED 0x0008
#define ODS_FOCUS 0x0010

// ---- Keys ------------------------------------------------------------------
#define VK_LBUTTON 0x01
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
// This is the Alt key, not a key that opens a context menu.
#define VK_MENU 0x12
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_DELETE 0x2E
#define VK_F1 0x70
#define VK_F2 0x71

#define FVIRTKEY 0x01
#define FNOINVERT 0x02
#define FSHIFT 0x04
#define FCONTROL 0x08
#define FALT 0x10

// ---- Menus -----------------------------------------------------------------
#define MF_BYCOMMAND 0x00000000L
#define MF_BYPOSITION 0x00000400L
#define MF_STRING 0x00000000L
// Zero-valued flags such as this one cannot be tested with a bitwise AND. An item is enabled when
// neither MF_GRAYED nor MF_DISABLED is set.
#define MF_ENABLED 0x00000000L
#define MF_UNCHECKED 0x00000000L
#define MF_GRAYED 0x00000001L
#define MF_DISABLED 0x00000002L
#define MF_CHECKED 0x00000008L
#define MF_POPUP 0x00000010L
#define MF_END 0x00000080L
#define MF_SEPARATOR 0x00000800L
// Combines MF_GRAYED and MF_DISABLED (1 | 2).
#define MFS_GRAYED 0x00000003L
#define MFS_DISABLED MFS_GRAYED
#define MFS_CHECKED MF_CHECKED
#define MFS_ENABLED 0
#define MFS_UNCHECKED 0
#define MFT_STRING 0
#define MFT_SEPARATOR MF_SEPARATOR
#define MIIM_STATE 0x00000001
#define MIIM_ID 0x00000002
#define MIIM_SUBMENU 0x00000004
#define MIIM_TYPE 0x00000010
#define MIIM_DATA 0x00000020

// ---- Dialogs and message boxes ---------------------------------------------
#define IDOK 1
#define IDCANCEL 2
#define MB_OK 0x00000000L
#define MB_ICONHAND 0x00000010L
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND

// ---- Resources -------------------------------------------------------------
#define RT_CURSOR MAKEINTRESOURCE(1)
#define RT_BITMAP MAKEINTRESOURCE(2)
#define RT_ICON MAKEINTRESOURCE(3)
#define RT_MENU MAKEINTRESOURCE(4)
#define RT_DIALOG MAKEINTRESOURCE(5)
// String resources are stored in blocks of sixteen, and the resource name is the block number, id
// / 16 + 1. String 100 is entry 4 of block 7.
#define RT_STRING MAKEINTRESOURCE(6)
#define RT_ACCELERATOR MAKEINTRESOURCE(9)
#define RT_RCDATA MAKEINTRESOURCE(10)
#define RT_GROUP_ICON MAKEINTRESOURCE(14)

#define IDC_ARROW MAKEINTRESOURCE(32512)
#define IDC_WAIT MAKEINTRESOURCE(32514)

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXICON 11
#define SM_CYICON 12

// ---- GDI -------------------------------------------------------------------
#define SRCCOPY 0x00CC0020
// SRCPAINT combines source and destination with OR, SRCAND with AND. Transparent drawing uses both
// in turn: AND a mask to clear the shape to black, then OR in an image whose surroundings are
// black.
#define SRCPAINT 0x00EE0086
#define SRCAND 0x008800C6
#define BLACKNESS 0x00000042
#define WHITENESS 0x00FF0062

#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define SYSTEM_FONT 13
#define DEFAULT_PALETTE 15

#define TRANSPARENT 1
#define OPAQUE 2

#define BLACKONWHITE 1
#define WHITEONBLACK 2
#define COLORONCOLOR 3
#define HALFTONE 4
#define BILINEAR 5

// No RGB result can equal this, because RGB leaves the top byte zero.
#define CLR_INVALID 0xFFFFFFFF
#define ETO_OPAQUE 0x0002
#define ETO_CLIPPED 0x0004

#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define SHIFTJIS_CHARSET 128
#define DEFAULT_QUALITY 0
#define NONANTIALIASED_QUALITY 3
#define ANTIALIASED_QUALITY 4
#define CLEARTYPE_QUALITY 5
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE 0x00
#define FF_ROMAN 0x10
#define FF_SWISS 0x20
#define FF_MODERN 0x30
#define FW_DONTCARE 0
#define FW_NORMAL 400
#define FW_BOLD 700

#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_PAL 5
#define OBJ_FONT 6
#define OBJ_BITMAP 7
#define OBJ_REGION 8
#define OBJ_MEMDC 10

// A failure result of the region functions, whose other results are the three region kinds below.
// As a macro with such a plain name, it also replaces any identifier ERROR in code that follows
// this header.
#define ERROR 0
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3
#define RGN_AND 1
#define RGN_OR 2
#define RGN_XOR 3
#define RGN_DIFF 4
#define RGN_COPY 5
#define HGDI_ERROR ((HGDIOBJ)(LONG_PTR)-1)
#define GDI_ERROR 0xFFFFFFFFL

// These two are values for LOGBRUSH.lbStyle and unrelated to the button styles with the same
// prefix; BS_NULL has the same value as BS_DEFPUSHBUTTON.
#define BS_SOLID 0
#define BS_NULL 1

#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12

// ---- Kernel ----------------------------------------------------------------
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001
// Despite the prefix, this and the next flag are for MultiByteToWideChar, not for message boxes.
#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008

#define LMEM_FIXED 0x0000
#define LMEM_MOVEABLE 0x0002
#define LMEM_ZEROINIT 0x0040
// Fixed memory means that LocalAlloc's result is itself the pointer, and the block starts out
// filled with zeros.
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)

#define INFINITE 0xFFFFFFFF

#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_INVALID_MENU_HANDLE 1401L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L

#define S_OK ((HRESULT)0L)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
// Failure codes have the top bit set and so are negative once cast to the 32-bit HRESULT. Any
// value from zero up counts as success, which is why comparing with S_OK alone is a stricter test.
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

// ---- Functions -------------------------------------------------------------
#ifdef __cplusplus
extern "C++" {
#endif

// Entry point supplied by the program; the platform's start-up calls it.
int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance,
                   LPWSTR lpCmdLine, int nShowCmd);
// Not a Win32 call: what the program says of itself when the start-up is
// asked for --help, supplied by the program beside WinMain. UTF-8 lines,
// each ending in '\n': `part` 0 those under the usage line, 1 those after
// the start-up's own options; NULL for none.
LPCSTR ProgramHelpText(int part);

// kernel: errors, code pages, formatting
DWORD GetLastError(void);
// Setting the code to 0 before a call whose valid result may be zero, such as GetWindowLongW, lets
// the caller tell that result from a failure afterwards.
void SetLastError(DWORD code);
// With dstLen 0 the call writes nothing and returns the length needed, in WCHARs. A srcLen of -1
// means the source ends in a null, and the count then includes that null.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLen,
                        LPWSTR dst, int dstLen);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLen,
                        LPSTR dst, int dstLen, LPCSTR defaultChar,
                        LPBOOL usedDefaultChar);
// No buffer size is passed, so the caller must make sure that out can hold the longest possible
// result and its terminator.
int wsprintfW(LPWSTR out, LPCWSTR format, ...);
#define wsprintf wsprintfW

// kernel: module, files, time, memory
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
HMODULE GetModuleHandleW(LPCWSTR moduleName);
BOOL DeleteFileW(LPCWSTR fileName);
FILE *_wfopen(const WCHAR *fileName, const WCHAR *mode);
// The device's fopen: a path in the ANSI code page with '\' separators, and
// text mode that reads CR LF as LF.
FILE *VdFopen(const char *fileName, const char *mode);
void GetLocalTime(LPSYSTEMTIME time);
void GetSystemTime(LPSYSTEMTIME time);
// The millisecond count wraps after about 49.7 days. Subtract two readings as DWORDs instead of
// comparing them: from 0xFFFFFFF0 to 0x00000010 the difference is still 0x20, or 32 ms.
DWORD GetTickCount(void);
void Sleep(DWORD ms);
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
// On failure the result is null and the old block stays allocated. Keep the old handle until the
// result has been checked, or the block is lost.
HLOCAL LocalReAlloc(HLOCAL mem, SIZE_T bytes, UINT flags);
HLOCAL LocalFree(HLOCAL mem);
SIZE_T LocalSize(HLOCAL mem);

// user: classes and windows
ATOM RegisterClassW(const WNDCLASSW *wc);
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);
// param reaches the window procedure as lpCreateParams of the CREATESTRUCTW sent with WM_CREATE,
// before this call returns. For a child window, the menu argument holds the control's identifier
// instead of a menu.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName,
                     DWORD style, int x, int y, int width, int height,
                     HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
#define CreateWindowW(cls, name, style, x, y, w, h, parent, menu, inst, p)     \
    CreateWindowExW(0, cls, name, style, x, y, w, h, parent, menu, inst, p)
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
BOOL ShowWindow(HWND hwnd, int cmd);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy,
                  UINT flags);
BOOL GetWindowRect(HWND hwnd, LPRECT rect);
// Client rectangles start at 0, 0, so right and bottom are the width and height. GetWindowRect
// gives screen coordinates instead; ScreenToClient converts a point between the two systems.
BOOL GetClientRect(HWND hwnd, LPRECT rect);
BOOL IsWindowVisible(HWND hwnd);
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND hwnd);
HWND GetParent(HWND hwnd);
HWND SetFocus(HWND hwnd);
HWND GetFocus(void);
HWND GetActiveWindow(void);
HWND GetForegroundWindow(void);
BOOL SetForegroundWindow(HWND hwnd);
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName);
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture(void);
HWND GetCapture(void);
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);
int GetWindowTextW(HWND hwnd, LPWSTR text, int maxCount);
int GetWindowTextLengthW(HWND hwnd);
// The value is 32 bits wide, so on a 64-bit host a pointer kept under GWL_USERDATA would lose its
// upper half.
LONG GetWindowLongW(HWND hwnd, int index);
LONG SetWindowLongW(HWND hwnd, int index, LONG value);
#define GWL_WNDPROC (-4)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_USERDATA (-21)
#define GWL_ID (-12)
#define DWL_MSGRESULT 0
#define DWL_USER 8
// The top bit reports that the key is down, which makes the short negative. The lowest bit is the
// toggle state, so a plain nonzero test is not a test for a pressed key.
short GetKeyState(int virtKey);
short GetAsyncKeyState(int virtKey);
BOOL ClientToScreen(HWND hwnd, LPPOINT point);
BOOL ScreenToClient(HWND hwnd, LPPOINT point);
int GetSystemMetrics(int index);
BOOL SystemParametersInfoW(UINT action, UINT param, PVOID pvParam, UINT winIni);

// user: messages
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Returns without waiting for the message to be handled, so data that a parameter points to must
// still exist when the message is finally dispatched. SendMessageW returns only after the window
// procedure has run.
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// Returns zero for WM_QUIT, which ends the usual loop, but -1 on an error. Since -1 counts as
// true, a loop that must stop on errors compares with > 0.
BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax,
                  UINT removeMsg);
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
BOOL TranslateMessage(const MSG *msg);
LRESULT DispatchMessageW(const MSG *msg);
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam,
                        LPARAM lParam);
// These are plain text replacements, so a class method named SendMessage is renamed as well. Every
// source file that uses such a class needs this header in force, or the names no longer match.
#define SendMessage SendMessageW
#define PostMessage PostMessageW
#define DefWindowProc DefWindowProcW

// user: painting
BOOL InvalidateRect(HWND hwnd, const RECT *rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT *rect);
BOOL UpdateWindow(HWND hwnd);
BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase);
// Call this only while handling WM_PAINT, and end with EndPaint. It also marks the update region
// as valid; if that is left undone, WM_PAINT keeps coming back.
HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT *ps);
HDC GetDC(HWND hwnd);
// Pairs with GetDC. A context made by CreateCompatibleDC is ended with DeleteDC instead.
int ReleaseDC(HWND hwnd, HDC dc);
int FillRect(HDC dc, const RECT *rect, HBRUSH brush);

// user: timers, cursor, accelerators
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor(void);
HACCEL LoadAcceleratorsW(HINSTANCE instance, LPCWSTR name);
// Nonzero means the key was turned into a command and already handled, so the message loop must
// then skip TranslateMessage and DispatchMessageW for it.
int TranslateAcceleratorW(HWND hwnd, HACCEL accel, LPMSG msg);
BOOL DestroyAcceleratorTable(HACCEL accel);
#define LoadCursor LoadCursorW
#define LoadAccelerators LoadAcceleratorsW
#define TranslateAccelerator TranslateAcceleratorW

// user: resources
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax);
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
BOOL DestroyIcon(HICON icon);
BOOL DrawIcon(HDC dc, int x, int y, HICON icon);
HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name);
// The first step in reaching raw resource data: pass the result to LoadResource, then that handle
// to LockResource for the address. SizeofResource takes the HRSRC from this call, not the loaded
// handle.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);
#define LoadString LoadStringW
#define LoadIcon LoadIconW
#define LoadBitmap LoadBitmapW
#define FindResource FindResourceW

// user: menus, dialogs, message boxes
HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name);
HMENU CreatePopupMenu(void);
// With MF_POPUP in flags, id carries the submenu's HMENU, which is why it is as wide as a pointer.
// The submenu then belongs to the menu and is destroyed along with it.
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text);
HMENU GetSubMenu(HMENU menu, int pos);
int GetMenuItemCount(HMENU menu);
BOOL DestroyMenu(HMENU menu);
DWORD CheckMenuItem(HMENU menu, UINT id, UINT flags);
BOOL EnableMenuItem(HMENU menu, UINT id, UINT flags);
BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition,
                      LPMENUITEMINFOW info);
BOOL DrawMenuBar(HWND hwnd);
BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner,
                      LPVOID params);
#define TPM_LEFTALIGN 0x0000
#define TPM_CENTERALIGN 0x0004
#define TPM_RIGHTALIGN 0x0008
#define TPM_TOPALIGN 0x0000
#define TPM_VCENTERALIGN 0x0010
#define TPM_BOTTOMALIGN 0x0020
// Makes TrackPopupMenuEx return the chosen item's identifier through its BOOL, with 0 for no
// choice. Compare the result with identifiers, not with TRUE.
#define TPM_RETURNCMD 0x0100
INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW tmpl,
                                HWND owner, DLGPROC proc, LPARAM param);
// Ends the modal loop, and result becomes the return value of DialogBoxIndirectParamW. The rest of
// the dialog procedure still runs after this call.
BOOL EndDialog(HWND dialog, INT_PTR result);
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
#define MessageBox MessageBoxW

// gdi
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
// Pass a screen or window context. A new memory context holds a one-by-one monochrome bitmap, so
// using that one here produces a monochrome bitmap.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel,
                     const void *bits);
// Returns the object that was selected before. Keep it and select it back before deleting the new
// object or the context, because an object should not be deleted while it is selected.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ obj);
BOOL DeleteObject(HGDIOBJ obj);
HGDIOBJ GetStockObject(int index);
int GetObjectW(HGDIOBJ obj, int size, LPVOID out);
DWORD GetObjectType(HGDIOBJ obj);
HGDIOBJ GetCurrentObject(HDC dc, UINT type);
BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX,
            int srcY, DWORD rop);
BOOL StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX,
                int srcY, int srcWidth, int srcHeight, DWORD rop);
int SetStretchBltMode(HDC dc, int mode);
int GetStretchBltMode(HDC dc);
HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT *rect);
// dst must already be a valid region, for example from CreateRectRgn(0, 0, 0, 0); its old contents
// are replaced. The result is a region kind, or ERROR.
int CombineRgn(HRGN dst, HRGN src1, HRGN src2, int mode);
int GetRgnBox(HRGN rgn, LPRECT rect);
BOOL FillRgn(HDC dc, HRGN rgn, HBRUSH brush);
HBRUSH CreateSolidBrush(COLORREF color);
HPEN CreatePen(int style, int width, COLORREF color);
#define PS_SOLID 0
#define PS_NULL 5
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF GetBkColor(HDC dc);
COLORREF GetPixel(HDC dc, int x, int y);
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT *rect,
                 LPCWSTR text, UINT count, const int *dx);
BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, LPSIZE size);
BOOL GetTextMetricsW(HDC dc, LPTEXTMETRICW metrics);
int DrawTextW(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT format);
#define DT_LEFT 0x0000
#define DT_CENTER 0x0001
#define DT_RIGHT 0x0002
// Takes effect only together with DT_SINGLELINE.
#define DT_VCENTER 0x0004
#define DT_SINGLELINE 0x0020
#define DT_NOPREFIX 0x0800
HFONT CreateFontIndirectW(const LOGFONTW *logFont);
int GetDeviceCaps(HDC dc, int index);
#define ExtTextOut ExtTextOutW
#define CreateFontIndirect CreateFontIndirectW
#define GetObject GetObjectW

// kernel: wide-string helpers of the device's C library (WCHAR is char16_t)
int lstrlenW(LPCWSTR s);
LPWSTR lstrcpyW(LPWSTR dst, LPCWSTR src);
// max includes the terminating null: with max 4, "hello" is copied as "hel" plus the null.
LPWSTR lstrcpynW(LPWSTR dst, LPCWSTR src, int max);
LPWSTR lstrcatW(LPWSTR dst, LPCWSTR src);
int lstrcmpW(LPCWSTR a, LPCWSTR b);
int lstrcmpiW(LPCWSTR a, LPCWSTR b);
// These functions take char16_t, whereas the standard ones of the same names take wchar_t. The
// distinct parameter types and the C++ linkage let both sets exist as overloads.
size_t wcslen(const WCHAR *s);
WCHAR *wcscpy(WCHAR *dst, const WCHAR *src);
// No null is added when src has n or more characters, so the caller must terminate dst itself in
// that case.
WCHAR *wcsncpy(WCHAR *dst, const WCHAR *src, size_t n);
WCHAR *wcscat(WCHAR *dst, const WCHAR *src);
// Here n limits the characters taken from src, not the size of dst, and a terminator is added
// after them. dst therefore needs room for its current length plus n plus 1.
WCHAR *wcsncat(WCHAR *dst, const WCHAR *src, size_t n);
int wcscmp(const WCHAR *a, const WCHAR *b);
int wcsncmp(const WCHAR *a, const WCHAR *b, size_t n);
WCHAR *wcschr(WCHAR *s, WCHAR c);
const WCHAR *wcschr(const WCHAR *s, WCHAR c);
WCHAR *wcsrchr(WCHAR *s, WCHAR c);
const WCHAR *wcsrchr(const WCHAR *s, WCHAR c);
WCHAR *wcsstr(WCHAR *s, const WCHAR *needle);
const WCHAR *wcsstr(const WCHAR *s, const WCHAR *needle);

#ifdef __cplusplus
}
#endif

// The program's narrow file calls use the device's path conventions.
#define fopen VdFopen

#endif // VELDRUN_WINDOWS_H
