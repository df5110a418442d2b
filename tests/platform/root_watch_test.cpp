// The desktop host's root watch on an X server of the test's own, fed X events the test makes
// itself: what it keeps of the root's windows (their order, which are mapped, which keep
// themselves on top), and when it finds the game covered, which makes the host put the game
// back on top.
#include "qt/host.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// Windows of the test's making, with ids no client of the X server is given: the game's two
// pieces, other programs' windows, an override-redirect one (a menu, a tooltip), a window
// manager's frame and a window the watch never heard of.
constexpr uint32_t G1 = 0x1f000001, G2 = 0x1f000002, W = 0x1f000003, V = 0x1f000004, O = 0x1f000005,
                   F = 0x1f000006, Unknown = 0x1f000007;
const std::map<uint32_t, std::string> Names = {{G1, "G1"}, {G2, "G2"}, {W, "W"}, {V, "V"},
                                               {O, "O"},   {F, "F"},   {Unknown, "?"}};

uint32_t RootWindow()
{
    return xcb_setup_roots_iterator(xcb_get_setup(rt::X11Connection())).data->root;
}

// The events an X server sends a client that watches the root's children, made by the test and
// handed to the watch as read from its connection.
class RootEvents {
public:
    explicit RootEvents(rt::RootWatch& watch) : watch_(watch), root_(RootWindow()) {}

    void Create(uint32_t window, bool overrideRedirect = false)
    {
        xcb_create_notify_event_t e{};
        e.response_type = XCB_CREATE_NOTIFY;
        e.parent = root_;
        e.window = window;
        e.override_redirect = overrideRedirect;
        Take(e);
    }
    void Destroy(uint32_t window)
    {
        xcb_destroy_notify_event_t e{};
        e.response_type = XCB_DESTROY_NOTIFY;
        e.event = root_;
        e.window = window;
        Take(e);
    }
    // A map reported to the root, or to another window (`to`) the watch has no part in.
    void Map(uint32_t window, bool overrideRedirect = false, uint32_t to = 0)
    {
        xcb_map_notify_event_t e{};
        e.response_type = XCB_MAP_NOTIFY;
        e.event = to ? to : root_;
        e.window = window;
        e.override_redirect = overrideRedirect;
        Take(e);
    }
    void Unmap(uint32_t window)
    {
        xcb_unmap_notify_event_t e{};
        e.response_type = XCB_UNMAP_NOTIFY;
        e.event = root_;
        e.window = window;
        Take(e);
    }
    // The window now lies just above `above`; XCB_WINDOW_NONE: at the bottom.
    void Configure(uint32_t window, uint32_t above, bool overrideRedirect = false)
    {
        xcb_configure_notify_event_t e{};
        e.response_type = XCB_CONFIGURE_NOTIFY;
        e.event = root_;
        e.window = window;
        e.above_sibling = above;
        e.override_redirect = overrideRedirect;
        Take(e);
    }
    // 0 for the parent: the root.
    void Reparent(uint32_t window, uint32_t parent)
    {
        xcb_reparent_notify_event_t e{};
        e.response_type = XCB_REPARENT_NOTIFY;
        e.event = root_;
        e.window = window;
        e.parent = parent ? parent : root_;
        Take(e);
    }
    void Circulate(uint32_t window, bool toTop)
    {
        xcb_circulate_notify_event_t e{};
        e.response_type = XCB_CIRCULATE_NOTIFY;
        e.event = root_;
        e.window = window;
        e.place = toTop ? XCB_PLACE_ON_TOP : XCB_PLACE_ON_BOTTOM;
        Take(e);
    }
    void RootProperty(const char* name)
    {
        xcb_property_notify_event_t e{};
        e.response_type = XCB_PROPERTY_NOTIFY;
        e.window = root_;
        e.atom = rt::Atom(rt::X11Connection(), name);
        e.state = XCB_PROPERTY_NEW_VALUE;
        Take(e);
    }

private:
    template <typename Event>
    void Take(const Event& event)
    {
        // As the connection hands it over: the whole of an event, 32 bytes and the sequence.
        static_assert(sizeof(Event) <= sizeof(xcb_generic_event_t));
        xcb_generic_event_t generic{};
        std::memcpy(&generic, &event, sizeof event);
        watch_.Handle(&generic);
    }
    rt::RootWatch& watch_;
    uint32_t root_;
};

// The test's windows as the watch keeps them, bottom first: "+" for a mapped one, "!" for one
// the game leaves on top.
std::string Known(const rt::RootWatch& watch)
{
    std::string order;
    for (const rt::RootWatch::Sibling& s : watch.Siblings()) {
        const auto name = Names.find(s.id);
        if (name == Names.end())
            continue;
        order += (order.empty() ? "" : " ") + name->second + (s.mapped ? "+" : "") + (s.yielded ? "!" : "");
    }
    return order;
}

// Lets the toolkit's events run for the time given: long enough for the watch's restack,
// which waits at most its 50 ms gap.
void RunEvents(int milliseconds = 120)
{
    QElapsedTimer running;
    running.start();
    while (running.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A root watch of the test's own, the game's pieces G1 and G2 mapped on top of the root's
// windows, and what it has called back.
class RootWatchOnXServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        events.Create(G1, true);
        events.Create(G2, true);
        events.Map(G1, true);
        events.Map(G2, true);
    }

    std::vector<uint32_t> game = {G1, G2};
    int covered = 0, workAreaChanges = 0;
    rt::RootWatch watch{game, [this] { ++covered; }, [this] { ++workAreaChanges; }};
    RootEvents events{watch};
};

// Other programs' windows that come up, are raised, lowered, taken into frames or go away are
// kept in the order the X server stacks them, and the game counts as covered only when a
// mapped window of a program (or of a window manager) ends up over one of its pieces; menus
// and tooltips (override-redirect) and what happens below the game or away from the root do
// not count.
TEST_F(RootWatchOnXServer, KeepsTheRootsStackAndFindsTheGameCovered)
{
    struct Case {
        const char* Name;
        std::function<void(RootEvents&)> Steps;
        const char* Known;                // the test's windows, bottom first
        bool Covered;
    };
    const Case cases[] = {
        {"a window mapped over the game", [](RootEvents& e) { e.Create(W); e.Map(W); }, "G1+ G2+ W+", true},
        {"a window mapped below the game",
         [](RootEvents& e) { e.Create(W); e.Configure(W, XCB_WINDOW_NONE); e.Map(W); }, "W+ G1+ G2+", false},
        {"a menu mapped over the game", [](RootEvents& e) { e.Create(O, true); e.Map(O, true); }, "G1+ G2+ O+",
         false},
        {"a window raised over the game from above another",
         [](RootEvents& e) {
             e.Create(V); e.Configure(V, XCB_WINDOW_NONE); e.Create(W); e.Configure(W, XCB_WINDOW_NONE);
             e.Configure(W, V); e.Map(V); e.Map(W);
             e.Configure(W, G2);
         },
         "V+ G1+ G2+ W+", true},
        {"a window raised between the pieces",
         [](RootEvents& e) { e.Create(W); e.Configure(W, XCB_WINDOW_NONE); e.Map(W); e.Configure(W, G1); },
         "G1+ W+ G2+", true},
        {"a window lowered under the game", [](RootEvents& e) { e.Create(W); e.Map(W); e.Configure(W, XCB_WINDOW_NONE); },
         "W+ G1+ G2+", false},
        {"a window unmapped", [](RootEvents& e) { e.Create(W); e.Map(W); e.Unmap(W); }, "G1+ G2+ W", false},
        {"a window gone", [](RootEvents& e) { e.Create(W); e.Map(W); e.Destroy(W); }, "G1+ G2+", false},
        {"a window taken into a frame mapped over the game",
         [](RootEvents& e) { e.Create(W); e.Create(F); e.Reparent(W, F); e.Map(F); }, "G1+ G2+ F+", true},
        {"a window given back to the root",
         [](RootEvents& e) {
             e.Create(W); e.Configure(W, XCB_WINDOW_NONE); e.Map(W); e.Reparent(W, F); e.Reparent(W, 0);
         },
         "G1+ G2+ W", false},
        {"a window circulated to the top",
         [](RootEvents& e) { e.Create(W); e.Configure(W, XCB_WINDOW_NONE); e.Map(W); e.Circulate(W, true); },
         "G1+ G2+ W+", true},
        {"a window circulated to the bottom", [](RootEvents& e) { e.Create(W); e.Map(W); e.Circulate(W, false); },
         "W+ G1+ G2+", false},
        {"a window moved where it lies",
         [](RootEvents& e) {
             e.Create(W); e.Create(V); e.Configure(V, XCB_WINDOW_NONE); e.Configure(W, XCB_WINDOW_NONE);
             e.Configure(V, W); e.Map(W); e.Map(V); e.Configure(V, W);
         },
         "W+ V+ G1+ G2+", false},
        {"a window raised above one the watch does not know",
         [](RootEvents& e) { e.Create(W); e.Configure(W, XCB_WINDOW_NONE); e.Map(W); e.Configure(W, Unknown); },
         "G1+ G2+ W+", true},
        {"a window the watch never heard of, mapped", [](RootEvents& e) { e.Map(Unknown); }, "G1+ G2+ ?+", true},
        {"a window mapped inside another window", [](RootEvents& e) { e.Create(W); e.Map(W, false, F); },
         "G1+ G2+ W", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint32_t> game = {G1, G2};
        int covers = 0;
        rt::RootWatch fresh(game, [&] { ++covers; }, [] {});
        RootEvents e(fresh);
        e.Create(G1, true);
        e.Create(G2, true);
        e.Map(G1, true);
        e.Map(G2, true);
        c.Steps(e);
        EXPECT_EQ(Known(fresh), c.Known);
        RunEvents();
        EXPECT_EQ(covers, c.Covered ? 1 : 0);
    }
}

// A window over the game that is only moved, as a window being dragged or resized is, keeps its
// place in the stack: once the game has answered its coming up, its moves ask for nothing more.
TEST_F(RootWatchOnXServer, AWindowOnlyMovedCoversNoMore)
{
    events.Create(W);
    events.Map(W);
    RunEvents();
    ASSERT_EQ(covered, 1);
    for (int i = 0; i < 5; ++i)
        events.Configure(W, G2);
    RunEvents();
    EXPECT_EQ(covered, 1);
    EXPECT_EQ(Known(watch), "G1+ G2+ W+");
}

// A window that goes back over the game each time the game has put itself on top, eight times
// running within a quarter of a second, keeps itself on top on purpose: the game leaves it
// there, also once it has been raised again, and so does not take turns with it for good.
TEST_F(RootWatchOnXServer, LeavesAWindowThatKeepsItselfOnTopThere)
{
    events.Create(W);
    events.Map(W);
    int answered = 0;
    QElapsedTimer running;
    running.start();
    while (running.elapsed() < 3000 && Known(watch) != "G1+ G2+ W+!") {
        RunEvents(10);
        if (covered > answered) {
            // The game's restack, and at once the window back on top.
            answered = covered;
            events.Configure(G1, W, true);
            events.Configure(G2, G1, true);
            events.Configure(W, G2);
        }
    }
    EXPECT_EQ(Known(watch), "G1+ G2+ W+!");
    EXPECT_EQ(covered, 8);
    // Raised once more, it is still left alone.
    events.Configure(W, XCB_WINDOW_NONE);
    events.Configure(W, G2);
    RunEvents();
    EXPECT_EQ(covered, 8);
    EXPECT_EQ(Known(watch), "G1+ G2+ W+!");
}

// A new work area on the root (a panel moved or resized, a monitor added) is told at once;
// another property of the root is not.
TEST_F(RootWatchOnXServer, TellsOfANewWorkArea)
{
    events.RootProperty("_NET_CLIENT_LIST");
    EXPECT_EQ(workAreaChanges, 0);
    events.RootProperty("_NET_WORKAREA");
    EXPECT_EQ(workAreaChanges, 1);
}

} // namespace
