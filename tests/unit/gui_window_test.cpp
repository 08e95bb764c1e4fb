// The window model: the start table, raising and opening, the title-bar
// buttons, clicks into contents, the taskbar buttons and the show-desktop
// strip, the start menu's items, the desktop icons, drag clamping, key
// routing and the pointer consumers.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/host/host_rename.h"
#include "kernel/gui/desktop.h"

namespace {

struct click_record {
    int window, x, y;
    uint8_t buttons;
};
std::vector<click_record> s_clicks;
std::vector<std::pair<int, int>> s_keys;  // window, key

void record_click(gui_window* w, int x, int y, uint8_t buttons) { s_clicks.push_back({w->id, x, y, buttons}); }
void record_key(gui_window* w, int key) { s_keys.push_back({w->id, key}); }

class Windows : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_width = 1024;
        g_height = 768;
        g_pitch_words = 1024;
        gui_reset_windows();
        for (gui_window& w : g_wins) {
            w.on_click = record_click;
            w.on_key = record_key;
            w.on_paint = nullptr;
        }
        g_start_open = false;
        g_gui_running = true;
        g_mouse_btn = 0;
        g_mouse_clicked = g_mouse_released = false;
        s_clicks.clear();
        s_keys.clear();
    }
    void TearDown() override { g_gui_running = false; }

    static void click(int x, int y)
    {
        g_mouse_x = x;
        g_mouse_y = y;
        g_mouse_clicked = true;
        g_mouse_btn = 1;
        handle_mouse_clicks();
    }
    static std::vector<int> order() { return {g_zorder, g_zorder + gui_window_count}; }
    static int active_count()
    {
        int n = 0;
        for (const gui_window& w : g_wins)
            n += w.active;
        return n;
    }
};

TEST_F(Windows, ResetGivesTheStartTable)
{
    const struct {
        const char* title;
        int x, y, w, h;
    } want[] = {
        {"Terminal (Shell)", 40, 50, 520, 340},   {"Tavrel Setup Wizard", 240, 80, 540, 360},
        {"System Monitor", 300, 100, 460, 340},   {"Calculator", 440, 120, 280, 320},
        {"File Manager", 100, 90, 560, 360},      {"About Tavrel", 260, 140, 460, 280},
    };
    for (gui_window& w : g_wins) {
        w.x = w.y = 999;
        w.visible = w.minimized = w.active = w.is_dragging = true;
        w.drag_offset_x = 7;
        w.user_data = &w;
    }
    bring_window_to_front(0);
    gui_reset_windows();
    EXPECT_EQ(order(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    for (int i = 0; i < gui_window_count; ++i) {
        const gui_window& w = g_wins[i];
        SCOPED_TRACE(want[i].title);
        EXPECT_EQ(w.id, i);
        EXPECT_EQ(w.app_type, i);
        EXPECT_STREQ(w.title, want[i].title);
        EXPECT_EQ(std::vector<int>({w.x, w.y, w.w, w.h}),
                  std::vector<int>({want[i].x, want[i].y, want[i].w, want[i].h}));
        EXPECT_EQ(w.min_w + w.min_h + w.drag_offset_x + w.drag_offset_y, 0);
        EXPECT_EQ(w.visible, i == 0);
        EXPECT_EQ(w.active, i == 0);
        EXPECT_FALSE(w.minimized);
        EXPECT_FALSE(w.is_dragging);
        EXPECT_EQ(w.user_data, nullptr);
        EXPECT_EQ(w.title[gui_title_capacity - 1], 0);
    }
    // Every window but the monitor and About has contents to click or type into.
    EXPECT_NE(g_wins[3].on_click, nullptr);
    EXPECT_EQ(g_wins[2].on_click, nullptr);
    EXPECT_EQ(g_wins[1].on_key, nullptr);
    EXPECT_NE(g_wins[0].on_key, nullptr);
    for (const gui_window& w : g_wins)
        EXPECT_NE(w.on_paint, nullptr);
}

TEST_F(Windows, RaisingMovesOneWindowToTheTopAndMakesItTheOnlyActiveOne)
{
    bring_window_to_front(2);
    EXPECT_EQ(order(), (std::vector<int>{0, 1, 3, 4, 5, 2}));
    bring_window_to_front(2);
    EXPECT_EQ(order(), (std::vector<int>{0, 1, 3, 4, 5, 2}));
    bring_window_to_front(0);
    EXPECT_EQ(order(), (std::vector<int>{1, 3, 4, 5, 2, 0}));
    EXPECT_TRUE(g_wins[0].active);
    EXPECT_EQ(active_count(), 1);
    for (int bad : {6, -1, 100}) {
        bring_window_to_front(bad);
        gui_open_window(bad);
    }
    EXPECT_EQ(order(), (std::vector<int>{1, 3, 4, 5, 2, 0}));
    EXPECT_TRUE(g_wins[0].active);

    g_wins[4].visible = true;
    g_wins[4].minimized = true;
    gui_open_window(4);
    EXPECT_FALSE(g_wins[4].minimized);
    EXPECT_EQ(g_zorder[5], 4);
    EXPECT_EQ(active_count(), 1);
}

TEST_F(Windows, TitleBarButtonsCloseMinimiseOrStartADrag)
{
    // The calculator: x 440, width 280, so its right edge is 720.
    const struct {
        int from_right;
        const char* outcome;
    } cases[] = {
        {32, "close"}, {5, "close"}, {4, "drag"},     {33, "drag"},  {36, "drag"},
        {37, "minimise"}, {38, "minimise"}, {64, "minimise"}, {65, "drag"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "right - " << c.from_right);
        SetUp();
        gui_open_window(3);
        click(720 - c.from_right, 130);
        const gui_window& w = g_wins[3];
        const std::string got = !w.visible ? "close" : w.minimized ? "minimise" : w.is_dragging ? "drag" : "?";
        EXPECT_EQ(got, c.outcome);
        if (got == "minimise")
            EXPECT_FALSE(w.active);
        if (got == "drag")
            EXPECT_EQ(std::make_pair(w.drag_offset_x, w.drag_offset_y), std::make_pair(280 - c.from_right, 10));
    }
    EXPECT_TRUE(s_clicks.empty());
}

TEST_F(Windows, ContentClicksReachTheWindowRelativeToItsContent)
{
    gui_open_window(3);
    bring_window_to_front(0);
    // The terminal (40..559 x 50..389) is on top of the calculator here: it takes the click.
    click(450, 160);
    ASSERT_EQ(s_clicks.size(), 1u);
    EXPECT_EQ(s_clicks[0].window, 0);
    EXPECT_EQ(std::make_pair(s_clicks[0].x, s_clicks[0].y), std::make_pair(450 - 40 - 2, 160 - 50 - 28));
    s_clicks.clear();
    click(600, 300);  // only the calculator is there
    ASSERT_EQ(s_clicks.size(), 1u);
    EXPECT_EQ(s_clicks[0].window, 3);
    EXPECT_EQ(std::make_pair(s_clicks[0].x, s_clicks[0].y), std::make_pair(600 - 440 - 2, 300 - 120 - 28));
    EXPECT_EQ(s_clicks[0].buttons, 1);
    EXPECT_EQ(g_zorder[5], 3);
    EXPECT_TRUE(g_wins[3].active);

    // A window without on_click is only raised.
    g_wins[2].on_click = nullptr;
    gui_open_window(2);
    bring_window_to_front(3);
    s_clicks.clear();
    click(310, 420);  // monitor content below the calculator's reach
    EXPECT_TRUE(s_clicks.empty());
    EXPECT_EQ(g_zorder[5], 2);
}

TEST_F(Windows, AFrontWindowShieldsTheButtonsOfOneBehindIt)
{
    gui_open_window(1);  // the wizard: its close button spans 748..775 on its title bar
    g_wins[5].x = 700;
    g_wins[5].y = 60;
    gui_open_window(5);  // About now covers that button
    click(760, 90);
    EXPECT_TRUE(g_wins[1].visible);
    EXPECT_FALSE(g_wins[1].minimized);
    EXPECT_EQ(g_zorder[5], 5);
    ASSERT_EQ(s_clicks.size(), 1u);
    EXPECT_EQ(s_clicks[0].window, 5);
}

TEST_F(Windows, TaskbarButtonsToggleAndRaise)
{
    gui_open_window(3);  // terminal in slot 0 (48..157), calculator in slot 1 (164..273)
    EXPECT_EQ(taskbar_slot(0), 0);
    EXPECT_EQ(taskbar_slot(3), 1);
    EXPECT_EQ(taskbar_slot(2), -1);
    click(200, 750);  // active and shown: minimise
    EXPECT_TRUE(g_wins[3].minimized);
    EXPECT_FALSE(g_wins[3].active);
    click(200, 750);  // again: restore and raise
    EXPECT_FALSE(g_wins[3].minimized);
    EXPECT_TRUE(g_wins[3].active);
    EXPECT_EQ(g_zorder[5], 3);
    click(60, 750);  // the inactive terminal's button raises it
    EXPECT_EQ(g_zorder[5], 0);
    EXPECT_TRUE(g_wins[0].active);
    EXPECT_FALSE(g_wins[3].minimized);
    const auto before = order();
    for (int x : {160, 163, 274, 300, 2, 47}) {  // between, after and before the buttons
        click(x, 740);
        EXPECT_EQ(order(), before) << x;
        EXPECT_FALSE(g_wins[0].minimized || g_wins[3].minimized) << x;
    }
    // Closed windows give up their slot.
    gui_open_window(5);
    EXPECT_EQ(taskbar_slot(5), 2);
    g_wins[3].visible = false;
    EXPECT_EQ(taskbar_slot(5), 1);
    click(164 + 109, 767);
    EXPECT_TRUE(g_wins[5].minimized);
    EXPECT_TRUE(s_clicks.empty());
}

TEST_F(Windows, ShowDesktopTwiceBringsBackWhatWasShown)
{
    gui_open_window(3);
    gui_open_window(4);
    g_wins[4].minimized = true;
    click(1010, 750);
    EXPECT_TRUE(g_wins[0].minimized);
    EXPECT_TRUE(g_wins[3].minimized);
    EXPECT_FALSE(g_wins[4].minimized);  // it was already down: now it shows
    click(1023, 728);
    EXPECT_FALSE(g_wins[0].minimized);
    EXPECT_FALSE(g_wins[3].minimized);
    EXPECT_TRUE(g_wins[4].minimized);
    for (int i : {1, 2, 5})
        EXPECT_FALSE(g_wins[i].visible || g_wins[i].minimized) << i;
}

TEST_F(Windows, StartMenuClicksInsideAndOutsideItsItems)
{
    const int menu_y = 768 - 360;
    const struct {
        int x, y;
        int opens;          // window opened and raised, or -1
        bool stays_open;
        bool shuts_down;
    } cases[] = {
        {100, menu_y + 12, 0, false, false},
        {100, menu_y + 47, 0, false, false},
        {100, menu_y + 48, 1, false, false},
        {9, menu_y + 12 + 36 * 3, 3, false, false},
        {207, menu_y + 12 + 36 * 5 + 35, 5, false, false},
        {100, menu_y + 11, -1, true, false},               // above the first item
        {100, menu_y + 12 + 36 * 6, -1, true, false},      // below the last
        {250, menu_y + 15, 4, false, false},               // Computer
        {327, menu_y + 39, 4, false, false},
        {250, menu_y + 52, -1, true, false},               // Documents
        {250, menu_y + 75, 2, false, false},               // Control Panel
        {250, menu_y + 116, -1, true, false},              // Help & Support
        {250, menu_y + 200, -1, true, false},              // empty space
        {250, 768 - 76, -1, false, true},                  // Shut Down
        {300, 768 - 49, -1, false, true},
        {250, 768 - 48, -1, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "click " << c.x << "," << c.y);
        SetUp();
        click(20, 750);
        ASSERT_TRUE(g_start_open);
        click(c.x, c.y);
        EXPECT_EQ(g_start_open, c.stays_open);
        EXPECT_EQ(g_gui_running, !c.shuts_down);
        for (int i = 1; i < gui_window_count; ++i)
            EXPECT_EQ(g_wins[i].visible, i == c.opens) << i;
        if (c.opens >= 0) {
            EXPECT_EQ(g_zorder[5], c.opens);
        }
        EXPECT_TRUE(s_clicks.empty());  // nothing behind the menu saw it
    }
}

TEST_F(Windows, ClicksOutsideTheOpenMenuCloseItAndCarryOn)
{
    click(20, 750);
    click(20, 750);  // the start button again: closed, then opened
    EXPECT_TRUE(g_start_open);
    click(40, 40);  // the first desktop icon, above the menu
    EXPECT_FALSE(g_start_open);
    EXPECT_TRUE(g_wins[4].visible);
    click(20, 750);
    click(329, 500);  // just right of the menu, on the bare desktop
    EXPECT_FALSE(g_start_open);
    click(20, 750);
    click(100, 730);  // the taskbar below the menu: a click on the taskbar
    EXPECT_FALSE(g_start_open);
}

TEST_F(Windows, DesktopIconsOpenTheirWindows)
{
    const struct {
        int x, y, opens;
    } cases[] = {
        {24, 20, 4}, {71, 63, 4}, {30, 0, 4}, {30, 19, 4},  // truncation: above the first tile too
        {30, 83, 4}, {30, 84, 1}, {30, 148, 0}, {30, 212, 2}, {30, 276, 3}, {30, 403, 5},
        {30, 404, -1}, {23, 30, -1}, {72, 30, -1}, {30, 700, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "icon click " << c.x << "," << c.y);
        SetUp();
        g_wins[0].visible = false;
        click(c.x, c.y);
        for (int i = 0; i < gui_window_count; ++i)
            EXPECT_EQ(g_wins[i].visible, i == c.opens) << i;
    }
}

TEST_F(Windows, DraggingStopsAtEveryEdge)
{
    // The calculator (280 x 320) grabbed 60 right of and 10 below its corner.
    const struct {
        int mx, my, x, y;
    } cases[] = {
        {10, 300, 0, 290}, {500, 5, 440, 0},     {1000, 300, 744, 290}, {500, 700, 440, 408},
        {-50, -50, 0, 0},  {1023, 767, 744, 408}, {300, 200, 240, 190},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "drag to " << c.mx << "," << c.my);
        SetUp();
        gui_open_window(3);
        click(500, 130);
        ASSERT_TRUE(g_wins[3].is_dragging);
        g_mouse_x = c.mx;
        g_mouse_y = c.my;
        handle_mouse_drag();
        EXPECT_EQ(std::make_pair(g_wins[3].x, g_wins[3].y), std::make_pair(c.x, c.y));
    }
    // Taller than the desktop area: the top edge ends above the screen.
    SetUp();
    gui_open_window(3);
    g_wins[3].h = 800;
    click(500, 130);
    g_mouse_y = 300;
    handle_mouse_drag();
    EXPECT_EQ(g_wins[3].y, 728 - 800);

    // No button held: nothing moves; the release ends every drag.
    SetUp();
    gui_open_window(3);
    click(500, 130);
    g_mouse_btn = 0;
    g_mouse_x = 100;
    handle_mouse_drag();
    EXPECT_EQ(g_wins[3].x, 440);
    g_wins[0].is_dragging = true;
    g_mouse_released = true;
    g_mouse_btn = 1;
    handle_mouse_drag();
    EXPECT_FALSE(g_mouse_released);
    EXPECT_FALSE(g_wins[0].is_dragging || g_wins[3].is_dragging);
    EXPECT_EQ(g_wins[3].x, 440);

    // Two drags at once: the lower index moves, the other stays.
    g_wins[0].is_dragging = g_wins[3].is_dragging = true;
    g_wins[0].drag_offset_x = g_wins[0].drag_offset_y = 0;
    g_mouse_x = 300;
    g_mouse_y = 200;
    handle_mouse_drag();
    EXPECT_EQ(std::make_pair(g_wins[0].x, g_wins[0].y), std::make_pair(300, 200));
    EXPECT_EQ(g_wins[3].x, 440);
}

TEST_F(Windows, KeysGoToTheTopShownWindowOnly)
{
    gui_route_key('1');
    gui_open_window(3);
    g_wins[0].minimized = true;
    g_wins[0].active = true;  // the flag plays no part
    bring_window_to_front(0);
    g_wins[0].active = true;
    gui_route_key('2');
    gui_open_window(5);
    g_wins[5].on_key = nullptr;  // About on top swallows keys
    gui_route_key('3');
    g_wins[5].visible = false;
    g_wins[3].visible = false;
    gui_route_key('4');  // nothing shown at all
    EXPECT_EQ(s_keys, (std::vector<std::pair<int, int>>{{0, '1'}, {3, '2'}}));
    g_zorder[5] = 17;  // an index out of range is skipped
    g_wins[0].minimized = false;
    gui_route_key('5');
    EXPECT_EQ(s_keys.back(), std::make_pair(0, int('5')));
}

TEST_F(Windows, PointerReportsMoveAndSetEdges)
{
    g_mouse_x = 10;
    g_mouse_y = 10;
    on_mouse_event(-50, 5, 0);
    EXPECT_EQ(std::make_pair(g_mouse_x, g_mouse_y), std::make_pair(0, 15));
    on_mouse_event(5000, 5000, 0);
    EXPECT_EQ(std::make_pair(g_mouse_x, g_mouse_y), std::make_pair(1023, 767));
    const struct {
        unsigned ax, ay;
        int x, y;
    } abs_cases[] = {{0, 0, 0, 0}, {32767, 32767, 1023, 767}, {16384, 16384, 512, 384},
                     {40000, 1, 1023, 0}, {32, 43, 1, 1}};
    for (const auto& c : abs_cases) {
        on_mouse_abs(c.ax, c.ay, 0);
        EXPECT_EQ(std::make_pair(g_mouse_x, g_mouse_y), std::make_pair(c.x, c.y)) << c.ax << "," << c.ay;
    }
    const struct {
        uint8_t buttons;
        bool clicked, released;
    } edges[] = {{1, true, false}, {1, false, false}, {3, false, false}, {2, false, true},
                 {0, false, false}, {2, false, false}, {3, true, false}};
    for (const auto& e : edges) {
        g_mouse_clicked = g_mouse_released = false;
        on_mouse_abs(100, 100, e.buttons);
        EXPECT_EQ(g_mouse_btn, e.buttons);
        EXPECT_EQ(g_mouse_clicked, e.clicked) << int(e.buttons);
        EXPECT_EQ(g_mouse_released, e.released) << int(e.buttons);
    }
}

TEST_F(Windows, ReportsWhileNoDesktopRunsLeaveItsStateAlone)
{
    g_gui_running = false;
    g_mouse_x = 300;
    g_mouse_y = 200;
    g_mouse_btn = 0;
    on_mouse_abs(0, 0, 1);
    on_mouse_event(50, 50, 1);
    EXPECT_EQ(std::make_pair(g_mouse_x, g_mouse_y), std::make_pair(300, 200));
    EXPECT_EQ(g_mouse_btn, 0);
    EXPECT_FALSE(g_mouse_clicked || g_mouse_released);
}

} // namespace
