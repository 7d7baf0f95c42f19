// When the platform hands frames to its backend: a blocking call's frames
// and the loop's, the wait cursor's, and which of them are asked for at
// once (forced) rather than left to the backend's pacing. A backend of the
// test's own records each present on a clock the test moves.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/backend.h"

namespace {

// The key the recorder's wait ends with.
constexpr unsigned kWaited = 'Q';

struct Shown {
    bool force;
    bool overlay; // the wait cursor shown over the frame
};

class Recorder : public vd::Backend {
  public:
    uint64_t now = 1000;
    std::vector<Shown> presents;

    const char *Name() const override { return "recorder"; }
    uint64_t NowMs() override { return now; }
    // The loop waits: a key ends the wait, so the test knows it came.
    void Wait(uint64_t, const std::vector<int> &,
              std::vector<vd::InputEvent> &out) override {
        vd::InputEvent e{vd::InputKind::KeyDown};
        e.vk = kWaited;
        out.push_back(e);
    }
    void Poll(std::vector<vd::InputEvent> &) override {}
    void Present(const vd::Framebuffer &, const vd::Overlay *overlay,
                 bool force) override {
        presents.push_back(Shown{force, overlay != nullptr});
    }
};

Recorder &Rec() {
    static Recorder r;
    return r;
}

LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    return DefWindowProcW(h, m, wp, lp);
}

class Presents : public ::testing::Test {
  protected:
    void SetUp() override {
        // A session scope of this process's own (each case runs in one).
        std::string dir = "/tmp/veldrun-present-XXXXXX";
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        session_ = dir;
        setenv("VELDRUN_SESSION_DIR", dir.c_str(), 1);
        vd::InitPlatform(&Rec());
        WNDCLASSW wc{};
        wc.lpfnWndProc = Proc;
        wc.hbrBackground = CreateSolidBrush(RGB(255, 255, 255));
        wc.lpszClassName = u"PRESENT";
        ASSERT_NE(RegisterClassW(&wc), 0);
        window_ = CreateWindowExW(
            0, u"PRESENT", u"p", WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
            CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        Idle();
        Rec().presents.clear();
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(session_, ec);
    }

    // Runs the loop until it has waited once.
    void Idle() {
        MSG m;
        for (int guard = 0; guard < 10000 && GetMessageW(&m, nullptr, 0, 0);
             ++guard) {
            if (m.message == WM_KEYDOWN && m.wParam == kWaited)
                return;
            DispatchMessageW(&m);
        }
        ADD_FAILURE() << "the loop never waited";
    }

    // Something new on the screen, as a progress line is.
    void Draw(COLORREF colour) {
        HDC dc = GetDC(window_);
        RECT r{0, 0, 40, 20};
        HBRUSH b = CreateSolidBrush(colour);
        FillRect(dc, &r, b);
        DeleteObject(b);
        ReleaseDC(window_, dc);
    }

    HWND window_ = nullptr;
    std::string session_;
};

HCURSOR Wait() {
    return LoadCursorW(nullptr, IDC_WAIT);
}
HCURSOR Arrow() {
    return LoadCursorW(nullptr, IDC_ARROW);
}

TEST_F(Presents, ACallOverWithinAFrameShowsOnlyItsResultAtOnce) {
    SetCursor(Wait());
    vd::PumpWhileBlocked();
    Rec().now += 10;
    Draw(RGB(255, 0, 0));
    vd::PumpWhileBlocked();
    SetCursor(Arrow());
    EXPECT_TRUE(Rec().presents.empty()) << "a frame before the result";
    Idle();
    ASSERT_EQ(Rec().presents.size(), 1u);
    EXPECT_TRUE(Rec().presents[0].force) << "the result waits for a slot";
    EXPECT_FALSE(Rec().presents[0].overlay) << "the wait cursor stays";
}

TEST_F(Presents, ALongerCallShowsTheWaitCursorAfterAFrameThenPaces) {
    SetCursor(Wait());
    EXPECT_TRUE(Rec().presents.empty()) << "the cursor presented by itself";
    vd::PumpWhileBlocked();
    Rec().now += 16;
    vd::PumpWhileBlocked();
    ASSERT_EQ(Rec().presents.size(), 1u);
    EXPECT_TRUE(Rec().presents[0].force);
    EXPECT_TRUE(Rec().presents[0].overlay);
    // What the call draws meanwhile is left to the backend's pacing.
    Rec().now += 16;
    Draw(RGB(255, 0, 0));
    vd::PumpWhileBlocked();
    Rec().now += 16;
    vd::PumpWhileBlocked(); // nothing new: nothing shown
    ASSERT_EQ(Rec().presents.size(), 2u);
    EXPECT_FALSE(Rec().presents[1].force);
    EXPECT_TRUE(Rec().presents[1].overlay);
    // The arrow goes out with the result, at once.
    Draw(RGB(0, 0, 255));
    SetCursor(Arrow());
    EXPECT_EQ(Rec().presents.size(), 2u);
    Idle();
    ASSERT_EQ(Rec().presents.size(), 3u);
    EXPECT_TRUE(Rec().presents[2].force);
    EXPECT_FALSE(Rec().presents[2].overlay);
    // The call is over: the next frame of the loop is paced again.
    Draw(RGB(0, 255, 0));
    Idle();
    ASSERT_EQ(Rec().presents.size(), 4u);
    EXPECT_FALSE(Rec().presents[3].force);
}

TEST_F(Presents, TheLoopsOwnFramesArePaced) {
    // A drag: each move draws and the loop waits.
    for (int i = 0; i < 3; ++i) {
        Draw(RGB(0, 0, 50 * i));
        Rec().now += 5;
        Idle();
    }
    ASSERT_EQ(Rec().presents.size(), 3u);
    for (const Shown &p : Rec().presents)
        EXPECT_FALSE(p.force);
    // A cursor change alone is a frame of the loop too.
    SetCursor(Wait());
    Idle();
    ASSERT_EQ(Rec().presents.size(), 4u);
    EXPECT_FALSE(Rec().presents[3].force);
    EXPECT_TRUE(Rec().presents[3].overlay);
}

} // namespace
