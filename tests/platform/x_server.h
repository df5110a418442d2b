// An X server of the test's own for the desktop host's tests: one Xvfb on a display it picks
// itself, the desktop made on it by the test (monitors, a panel's strut), and the tools that
// press on it as a player would.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace xserver {

// Xvfb started on a display it picks itself, kept from resetting when its last client leaves;
// ended, by its process id, when the object goes. DISPLAY names it.
class Xvfb {
public:
    Xvfb(int width, int height);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    bool Running() const { return pid_ > 0; }
    const std::string& Display() const { return display_; }

private:
    void Stop();
    pid_t pid_ = -1;
    std::string display_;
};

// Runs a tool on the display and waits for it; its exit status, or -1 when it could not run.
int Run(const std::vector<std::string>& argv);

// A panel's window as a window manager lists it: unmapped, with a partial strut, named in the
// root window's client list. It lives as long as the connection it was made on; ReservePanel
// returns its id.
struct Strut {
    uint32_t left = 0, right = 0, top = 0, bottom = 0;
    uint32_t leftStartY = 0, leftEndY = 0, rightStartY = 0, rightEndY = 0;
    uint32_t topStartX = 0, topEndX = 0, bottomStartX = 0, bottomEndX = 0;
};
uint32_t ReservePanel(xcb_connection_t* connection, const Strut& strut);
// The panel moved or resized: its new strut.
void SetStrut(xcb_connection_t* connection, uint32_t panel, const Strut& strut);
// The one work area a window manager gives for all monitors, in screen pixels, as it sets it
// once a panel's strut has changed.
void SetWorkArea(xcb_connection_t* connection, int x, int y, int width, int height);

} // namespace xserver
