// Dialogs: the RT_DIALOG format, the platform's dialog class, the modal
// loop, EndDialog and the message box.
#include <algorithm>
#include <functional>
#include <memory>

#include "handle_table.h"
#include "internal/gdi_bridge.h"
#include "internal/resources.h"
#include "shapes.h"
#include "template_reader.h"
#include "templates.h"
#include "wm.h"

#include "internal/out_of_memory.h"

// The program's compiled resources, when it has any (see resources.cpp).
extern "C" const unsigned char vd_resource_blob_begin[] __attribute__((weak));
extern "C" const unsigned char vd_resource_blob_end[] __attribute__((weak));

namespace vd::user {

namespace {

// ---- The RT_DIALOG format ---------------------------------------------------

// The predefined control classes by their atoms.
void NameAtom(TemplateName *cls) {
    static const char16_t *const kNames[] = {
        u"BUTTON", u"EDIT", u"STATIC", u"LISTBOX", u"SCROLLBAR", u"COMBOBOX"};
    if (cls->isOrdinal && cls->ordinal >= 0x80 && cls->ordinal <= 0x85) {
        cls->text = kNames[cls->ordinal - 0x80];
        cls->isOrdinal = false;
    }
}

} // namespace

bool ParseDialogTemplate(const uint8_t *data, size_t size,
                         DialogTemplate *out) {
    *out = DialogTemplate{};
    TemplateReader r(data, size);
    uint16_t count = 0;
    {
        TemplateReader probe(data, size);
        uint16_t ver = 0, sig = 0;
        out->extended =
            probe.Word(&ver) && probe.Word(&sig) && ver == 1 && sig == 0xFFFF;
    }
    if (out->extended) {
        uint16_t skip;
        DWORD help;
        if (!r.Word(&skip) || !r.Word(&skip) || !r.Dword(&help) ||
            !r.Dword(&out->exStyle) || !r.Dword(&out->style))
            return false;
    } else if (!r.Dword(&out->style) || !r.Dword(&out->exStyle)) {
        return false;
    }
    if (!r.Word(&count) || !r.Short(&out->x) || !r.Short(&out->y) ||
        !r.Short(&out->cx) || !r.Short(&out->cy) || !r.Name(&out->menu) ||
        !r.Name(&out->cls) || !r.String(&out->caption))
        return false;
    if (count > kMaxDialogItems)
        return false;
    if (out->style & DS_SETFONT) {
        out->hasFont = true;
        if (!r.Word(&out->pointSize))
            return false;
        if (out->extended) {
            uint8_t italic, charset;
            if (!r.Word(&out->weight) || !r.Byte(&italic) || !r.Byte(&charset))
                return false;
            out->italic = italic != 0;
        }
        if (!r.String(&out->face))
            return false;
    }
    out->items.reserve(count);
    for (uint16_t i = 0; i < count; ++i) {
        DialogItemTemplate item;
        if (!r.AlignDword())
            return false;
        if (out->extended) {
            DWORD help;
            if (!r.Dword(&help) || !r.Dword(&item.exStyle) ||
                !r.Dword(&item.style))
                return false;
        } else if (!r.Dword(&item.style) || !r.Dword(&item.exStyle)) {
            return false;
        }
        if (!r.Short(&item.x) || !r.Short(&item.y) || !r.Short(&item.cx) ||
            !r.Short(&item.cy))
            return false;
        if (out->extended) {
            if (!r.Dword(&item.id))
                return false;
        } else {
            uint16_t id;
            if (!r.Word(&id))
                return false;
            item.id = id;
        }
        uint16_t extra;
        // The creation-data word counts the bytes that follow it, as the
        // resource compilers write it in both forms.
        if (!r.Name(&item.cls) || !r.Name(&item.title) || !r.Word(&extra) ||
            !r.Bytes(extra, &item.creationData))
            return false;
        NameAtom(&item.cls);
        out->items.push_back(std::move(item));
    }
    return true;
}

namespace {

// How many bytes of the program's resources follow `p` within the resource
// that holds it; 0 when `p` is not inside one.
size_t ResourceBytesFrom(const void *p) {
    static const std::vector<vd::res::ResourceEntry> entries = [] {
        std::vector<vd::res::ResourceEntry> e;
        const uint8_t *begin = vd_resource_blob_begin;
        const uint8_t *end = vd_resource_blob_end;
        if (begin && end && end > begin)
            vd::res::ParseResourceBlob(begin, static_cast<size_t>(end - begin),
                                       &e);
        return e;
    }();
    auto at = reinterpret_cast<uintptr_t>(p);
    for (const vd::res::ResourceEntry &e : entries) {
        auto begin = reinterpret_cast<uintptr_t>(e.data);
        if (at >= begin && at < begin + e.size)
            return begin + e.size - at;
    }
    return 0;
}

// A template outside the resources comes with no length; a well-formed one
// ends long before this.
constexpr size_t kForeignTemplateLimit = size_t{1} << 20;

// ---- Dialog windows ---------------------------------------------------------

constexpr LPCWSTR kDialogClass = u"VdDialog";

struct Dialog {
    DLGPROC proc = nullptr;
    bool ended = false;
    INT_PTR result = 0;
    HFONT font = nullptr;
    bool ownsFont = false;
    HWND lastFocus = nullptr;
    std::u16string text; // a message box's text
};

// Shared: the window procedure keeps its dialog alive while the dialog
// procedure it calls may destroy the window.
using DialogTable = HandleTable<HWND, std::shared_ptr<Dialog>>;

DialogTable &Dialogs() {
    static auto *t = new DialogTable();
    return *t;
}

std::shared_ptr<Dialog> FindDialog(HWND h) {
    std::shared_ptr<Dialog> *d = Dialogs().Find(h);
    return d ? *d : nullptr;
}

bool IsWithin(HWND child, HWND ancestor) {
    for (Window *w = W(child); w; w = w->parent)
        if (w->handle == ancestor)
            return true;
    return false;
}

// Messages whose DLGPROC result is the message's result, not DWL_MSGRESULT.
bool ReturnsDirectly(UINT m) {
    return m == WM_INITDIALOG || (m >= 0x0132 && m <= WM_CTLCOLORSTATIC) ||
           m == WM_VKEYTOITEM || m == WM_CHARTOITEM || m == 0x0037 ||
           m == 0x0039; // WM_QUERYDRAGICON, WM_COMPAREITEM
}

LRESULT CALLBACK DialogWndProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    std::shared_ptr<Dialog> d = FindDialog(h);
    if (d && d->proc) {
        INT_PTR r = d->proc(h, m, wp, lp);
        if (m == WM_DESTROY)
            Dialogs().Erase(h);
        if (r)
            return ReturnsDirectly(m) ? r : GetWindowLongW(h, DWL_MSGRESULT);
    } else if (m == WM_DESTROY) {
        Dialogs().Erase(h);
    }
    switch (m) {
    case WM_CLOSE:
        // The dialog procedure decides; a dialog is never closed behind it.
        return 0;
    case WM_COMMAND:
        // IDOK and IDCANCEL left unhandled keep the dialog open, as the
        // desktop's default dialog procedure does.
        return 0;
    case WM_INITDIALOG:
        return 0;
    case WM_SETFONT:
        if (d)
            d->font = reinterpret_cast<HFONT>(wp);
        return 0;
    case WM_GETFONT:
        return d ? reinterpret_cast<LRESULT>(d->font) : 0;
    case WM_ACTIVATE:
        if (!d)
            break;
        // The control that had the keyboard gets it back.
        if (LOWORD(wp) == WA_INACTIVE) {
            if (HWND f = GetFocus(); f && f != h && IsWithin(f, h))
                d->lastFocus = f;
        } else if (d->lastFocus && IsWithin(d->lastFocus, h) &&
                   IsWindowEnabled(d->lastFocus)) {
            SetFocus(d->lastFocus);
        } else {
            SetFocus(h);
        }
        return 0;
    default:
        break;
    }
    return DefWindowProcW(h, m, wp, lp);
}

void RegisterDialogClass() {
    static bool done = false;
    if (done)
        return;
    WNDCLASSW wc{};
    wc.lpfnWndProc = DialogWndProc;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = kDialogClass;
    RegisterClassW(&wc);
    done = true;
}

int MulDivRound(int a, int b, int c) {
    int64_t p = int64_t{a} * b;
    int64_t q = p >= 0 ? (p + c / 2) / c : -((-p + c / 2) / c);
    return static_cast<int>(q);
}

// Dialog base units of a font (the system font for null): the average width
// of the Latin letters and the text height.
void BaseUnits(HFONT font, int *bx, int *by) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    static const char16_t kLetters[] =
        u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    SIZE sz{};
    GetTextExtentPoint32W(dc, kLetters, 52, &sz);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    if (old)
        SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    *bx = std::max(1, static_cast<int>((sz.cx / 26 + 1) / 2));
    *by = std::max(1, static_cast<int>(tm.tmHeight));
}

HFONT CreateTemplateFont(const DialogTemplate &t) {
    HDC dc = GetDC(nullptr);
    int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
    ReleaseDC(nullptr, dc);
    LOGFONTW lf{};
    int points = std::clamp<int>(t.pointSize, 1, 400);
    lf.lfHeight = -MulDivRound(points, dpi, 72);
    lf.lfWeight = t.weight ? t.weight : FW_NORMAL;
    lf.lfItalic = t.italic ? 1 : 0;
    lf.lfCharSet = DEFAULT_CHARSET;
    size_t n = std::min<size_t>(t.face.size(), LF_FACESIZE - 1);
    std::copy_n(t.face.data(), n, lf.lfFaceName);
    return CreateFontIndirectW(&lf);
}

// The first visible, enabled control with WS_TABSTOP, in template order.
// Its own WS_VISIBLE counts: the dialog itself is not shown yet.
HWND FirstTabStop(const std::vector<HWND> &controls) {
    for (HWND c : controls) {
        DWORD style = static_cast<DWORD>(GetWindowLongW(c, GWL_STYLE));
        if ((style & WS_TABSTOP) && (style & WS_VISIBLE) && IsWindowEnabled(c))
            return c;
    }
    return nullptr;
}

HWND CreateFromTemplate(HINSTANCE instance, const DialogTemplate &t,
                        Window *owner, DLGPROC proc, LPARAM param,
                        std::shared_ptr<Dialog> *record) {
    RegisterDialogClass();
    auto d = std::make_shared<Dialog>();
    d->proc = proc;
    if (t.hasFont) {
        d->font = CreateTemplateFont(t);
        d->ownsFont = d->font != nullptr;
    }
    int bx, by;
    BaseUnits(d->font, &bx, &by);
    // Dialog units to pixels with the dialog font's base units, as the
    // desktop does: MulDiv(v, base, 4) across, MulDiv(v, base, 8) down.
    auto px = [&](short v) { return MulDivRound(v, bx, 4); };
    auto py = [&](short v) { return MulDivRound(v, by, 8); };
    int w = px(t.cx), h = py(t.cy);
    if ((t.style & (WS_BORDER | WS_DLGFRAME)) == WS_BORDER) {
        w += 2; // the template gives the client size
        h += 2;
    }
    RECT wa = S().workArea;
    POINT origin{wa.left, wa.top};
    if (owner)
        origin = ClientOrigin(owner);
    int x = static_cast<int>(origin.x) + px(t.x);
    int y = static_cast<int>(origin.y) + py(t.y);
    if (t.style & DS_CENTER) {
        x = static_cast<int>(wa.left + (wa.right - wa.left - w) / 2);
        y = static_cast<int>(wa.top + (wa.bottom - wa.top - h) / 2);
    }
    // A custom dialog class is not supported: every dialog is the
    // platform's, which runs the dialog procedure.
    DWORD style = (t.style & ~(WS_VISIBLE | WS_CHILD)) | WS_POPUP;
    HWND dlg = CreateWindowExW(
        t.exStyle, kDialogClass, t.caption.c_str(), style, x, y, w, h,
        owner ? owner->handle : nullptr, nullptr, instance, nullptr);
    if (!dlg) {
        if (d->ownsFont)
            DeleteObject(d->font);
        return nullptr;
    }
    Dialogs().Put(dlg, d);
    *record = d;
    if (d->font)
        SendMessageW(dlg, WM_SETFONT, reinterpret_cast<WPARAM>(d->font), FALSE);
    std::vector<HWND> controls;
    for (const DialogItemTemplate &item : t.items) {
        if (!IsWindow(dlg))
            return nullptr;
        if (!item.cls.present || item.cls.isOrdinal)
            continue; // no class this platform knows
        std::u16string title = item.title.text;
        if (item.title.isOrdinal) // a resource by number: "#101"
            for (char c : "#" + std::to_string(item.title.ordinal))
                title.push_back(static_cast<char16_t>(c));
        const void *data =
            item.creationData.empty() ? nullptr : item.creationData.data();
        HWND c = CreateWindowExW(
            item.exStyle, item.cls.text.c_str(), title.c_str(),
            (item.style | WS_CHILD) & ~WS_POPUP, px(item.x), py(item.y),
            px(item.cx), py(item.cy), dlg,
            reinterpret_cast<HMENU>(static_cast<uintptr_t>(item.id & 0xFFFF)),
            instance, const_cast<void *>(data));
        if (!c)
            continue; // a class that does not exist yet: left out
        controls.push_back(c);
        if (d->font)
            SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(d->font),
                         FALSE);
        // An icon static names its icon by ordinal; it is handed over
        // loaded as well as by its "#id" title.
        if (Upper(item.cls.text) == u"STATIC" &&
            (item.style & 0x1F) == SS_ICON && item.title.isOrdinal)
            if (HICON icon =
                    LoadIconW(instance, MAKEINTRESOURCEW(item.title.ordinal)))
                SendMessageW(c, STM_SETIMAGE, IMAGE_ICON,
                             reinterpret_cast<LPARAM>(icon));
    }
    HWND first = FirstTabStop(controls);
    // TRUE asks for the focus on that control; a dialog ended already is
    // never shown, so it is not activated either.
    if (SendMessageW(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first),
                     param) &&
        first && IsWindow(first) && !d->ended)
        SetFocus(first);
    return IsWindow(dlg) ? dlg : nullptr;
}

// Enter and Escape in a dialog are its OK and Cancel commands, unless the
// control with the keyboard wants every key.
bool DialogKey(HWND dlg, const MSG &m) {
    if (m.message != WM_KEYDOWN || !IsWithin(m.hwnd, dlg))
        return false;
    UINT vk = static_cast<UINT>(m.wParam);
    if (vk != VK_RETURN && vk != VK_ESCAPE)
        return false;
    if (m.hwnd != dlg && (SendMessageW(m.hwnd, WM_GETDLGCODE, m.wParam,
                                       reinterpret_cast<LPARAM>(&m)) &
                          DLGC_WANTALLKEYS))
        return false;
    int id = vk == VK_RETURN ? IDOK : IDCANCEL;
    SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dlg, id)));
    return true;
}

// Shows the dialog, disables its owner and dispatches the thread's messages
// until EndDialog; then gives the owner back the screen and destroys the
// dialog.
INT_PTR RunModal(HWND dlg, HWND owner, const std::shared_ptr<Dialog> &d) {
    if (!d->ended && IsWindow(dlg)) {
        ShowWindow(dlg, SW_SHOW);
        UpdateWindow(dlg);
    }
    bool disabled = false;
    if (owner && IsWindowEnabled(owner)) {
        EnableWindow(owner, FALSE);
        disabled = true;
    }
    bool cutShort = false;
    while (!d->ended && IsWindow(dlg)) {
        MSG m;
        if (owner && !PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE))
            SendMessageW(owner, WM_ENTERIDLE, 0, reinterpret_cast<LPARAM>(dlg));
        if (d->ended)
            break;
        const BOOL got = GetMessageW(&m, nullptr, 0, 0);
        if (got == -1) {
            // The queue cannot be read: the dialog ends as one that could
            // not run, rather than asking again at once.
            cutShort = true;
            break;
        }
        if (!got) {
            // The quit request is for the program's own loop.
            PostQuitMessage(static_cast<int>(m.wParam));
            cutShort = true;
            break;
        }
        if (DialogKey(dlg, m))
            continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    // A dialog that did not reach EndDialog (the program quit, or the dialog
    // was destroyed) gives -1, the value of a dialog that could not run.
    INT_PTR result = d->ended && !cutShort ? d->result : -1;
    if (disabled && IsWindow(owner))
        EnableWindow(owner, TRUE);
    if (IsWindow(dlg)) {
        Window *o = W(owner);
        if (o && o->visible && S().active == dlg)
            Activate(o, WA_ACTIVE);
        DestroyWindow(dlg);
    }
    if (d->ownsFont && d->font) {
        DeleteObject(d->font);
        d->font = nullptr;
    }
    return result;
}

// ---- The message box --------------------------------------------------------

constexpr int kBoxMargin = 24;
constexpr int kIconSize = 56;
constexpr int kOkWidth = 160;
constexpr int kOkHeight = 56;
constexpr size_t kMaxBoxText = 4096; // characters laid out

const std::vector<uint32_t> &ErrorDisc() {
    static const std::vector<uint32_t> px =
        ShapePixels(kIconSize, kIconSize, {}, 0, kIconSize / 2.0 - 1,
                    RGB(0xD0, 0x20, 0x20));
    return px;
}

const std::vector<uint32_t> &ErrorCross() {
    constexpr double a = kIconSize * 0.32, b = kIconSize * 0.68;
    static const std::vector<uint32_t> px =
        ShapePixels(kIconSize, kIconSize, {{a, a, b, b}, {a, b, b, a}},
                    kIconSize * 0.055, 0, RGB(0xFF, 0xFF, 0xFF));
    return px;
}

bool BreaksAnywhere(char16_t c) {
    return c >= 0x2E80; // CJK text breaks between any two characters
}

// The text in lines no wider than `width` pixels: Latin words move whole
// to the next line, other characters break where the line is full.
std::vector<std::u16string> Wrap(HDC dc, const std::u16string &text,
                                 int width) {
    std::vector<std::u16string> lines;
    auto fits = [&](const std::u16string &s) {
        SIZE sz{};
        GetTextExtentPoint32W(dc, s.data(), static_cast<int>(s.size()), &sz);
        return sz.cx <= width;
    };
    std::u16string cur;
    auto flush = [&] {
        while (!cur.empty() && cur.back() == u' ')
            cur.pop_back();
        lines.push_back(cur);
        cur.clear();
    };
    for (char16_t c : text.substr(0, kMaxBoxText)) {
        if (c == u'\r')
            continue;
        if (c == u'\n') {
            flush();
            continue;
        }
        if (cur.empty() && c == u' ' && !lines.empty())
            continue;
        std::u16string next = cur + c;
        if (cur.empty() || fits(next)) {
            cur = std::move(next);
            continue;
        }
        if (c == u' ') {
            flush();
            continue;
        }
        size_t space = cur.find_last_of(u' ');
        if (!BreaksAnywhere(c) && space != std::u16string::npos &&
            !BreaksAnywhere(cur.back())) {
            std::u16string rest = cur.substr(space + 1);
            cur.resize(space);
            flush();
            cur = rest + c;
        } else {
            flush();
            cur.push_back(c);
        }
    }
    if (!cur.empty() || lines.empty())
        flush();
    return lines;
}

void PaintMessageBox(HWND h, const Dialog &d) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    RECT rc;
    GetClientRect(h, &rc);
    vd::gdi::DrawPixels(dc, kBoxMargin, kBoxMargin, kIconSize, kIconSize,
                        ErrorDisc().data(), kIconSize);
    vd::gdi::DrawPixels(dc, kBoxMargin, kBoxMargin, kIconSize, kIconSize,
                        ErrorCross().data(), kIconSize);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    int x = kBoxMargin + kIconSize + kBoxMargin;
    int width = static_cast<int>(rc.right) - x - kBoxMargin;
    int y = kBoxMargin + (kIconSize - static_cast<int>(tm.tmHeight)) / 2;
    // Text that does not fit above the OK button is left out.
    int bottom = static_cast<int>(rc.bottom) - kOkHeight - 2 * kBoxMargin;
    for (const std::u16string &line : Wrap(dc, d.text, std::max(1, width))) {
        if (y + tm.tmHeight > bottom)
            break;
        ExtTextOutW(dc, x, y, 0, nullptr, line.data(),
                    static_cast<UINT>(line.size()), nullptr);
        y += static_cast<int>(tm.tmHeight + tm.tmExternalLeading) + 4;
    }
    EndPaint(h, &ps);
}

INT_PTR CALLBACK MessageBoxProc(HWND h, UINT m, WPARAM wp, LPARAM) {
    switch (m) {
    case WM_COMMAND:
        if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) {
            EndDialog(h, IDOK); // the only button of MB_OK
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        EndDialog(h, IDOK);
        return TRUE;
    case WM_PAINT:
        if (std::shared_ptr<Dialog> d = FindDialog(h)) {
            PaintMessageBox(h, *d);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

Window *OwnerOf(HWND owner, bool *ok) {
    *ok = true;
    if (!owner)
        return nullptr;
    Window *w = W(owner);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        *ok = false;
        return nullptr;
    }
    return TopLevelOf(w);
}

} // namespace

} // namespace vd::user

using namespace vd::user;

INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW tmpl,
                                HWND owner, DLGPROC proc, LPARAM param) try {
    bool ok;
    Window *ow = OwnerOf(owner, &ok);
    if (!ok)
        return -1;
    if (!tmpl) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    size_t limit = ResourceBytesFrom(tmpl);
    DialogTemplate t;
    if (!ParseDialogTemplate(reinterpret_cast<const uint8_t *>(tmpl),
                             limit ? limit : kForeignTemplateLimit, &t)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    std::shared_ptr<Dialog> d;
    HWND dlg = CreateFromTemplate(instance, t, ow, proc, param, &d);
    if (!dlg || !d) {
        if (d && d->ownsFont && d->font)
            DeleteObject(d->font);
        return -1;
    }
    return RunModal(dlg, ow ? ow->handle : nullptr, d);
} catch (...) {
    return vd::OutOfMemory<INT_PTR>(-1);
}

BOOL EndDialog(HWND dialog, INT_PTR result) try {
    std::shared_ptr<Dialog> d = FindDialog(dialog);
    if (!d || !IsWindow(dialog)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    d->ended = true;
    d->result = result;
    // Wakes the modal loop even when this runs outside its dispatch.
    PostMessageW(dialog, WM_NULL, 0, 0);
    return TRUE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT) try {
    bool ok;
    Window *ow = OwnerOf(owner, &ok);
    if (!ok)
        return 0;
    RegisterDialogClass();
    RECT wa = S().workArea;
    // Full screen below the navigation bar, which shows the caption and its
    // ok button. Every type shows the single OK button of MB_OK.
    HWND dlg = CreateWindowExW(
        WS_EX_CAPTIONOKBTN, kDialogClass, caption ? caption : u"Error",
        WS_POPUP, wa.left, wa.top, wa.right - wa.left, wa.bottom - wa.top,
        ow ? ow->handle : nullptr, nullptr, nullptr, nullptr);
    if (!dlg)
        return 0;
    auto d = std::make_shared<Dialog>();
    d->proc = MessageBoxProc;
    d->text = text ? text : u"";
    Dialogs().Put(dlg, d);
    RECT rc;
    GetClientRect(dlg, &rc);
    HWND button = CreateWindowExW(
        0, u"BUTTON", u"OK",
        WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
        static_cast<int>(rc.right - kOkWidth) / 2,
        static_cast<int>(rc.bottom) - kOkHeight - kBoxMargin, kOkWidth,
        kOkHeight, dlg, reinterpret_cast<HMENU>(uintptr_t{IDOK}), nullptr,
        nullptr);
    d->lastFocus = button; // focused when the box comes to the front
    INT_PTR r = RunModal(dlg, ow ? ow->handle : nullptr, d);
    return r < 0 ? 0 : static_cast<int>(r);
} catch (...) {
    return vd::OutOfMemory<int>(0);
}
