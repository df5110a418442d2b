/* Shaped borderless X windows like the game's pieces, with switchable window properties, to see
 * what a window manager or compositor does with each set; also plain windows for a desktop
 * background or an ordinary window, which report the presses they get.
 *
 *   probe [OPTIONS] X,Y,W,H[:RRGGBB] ...
 *
 * Every window is filled with its colour inside its outline, a comb: a bar down the left third,
 * one down the right third, and a strip along the bottom of the middle third. The pixels
 * outside the outline are magenta (or transparent with --argb), so a shape that is not applied
 * shows. With --plain the windows are plain filled rectangles (a desktop, a window below).
 *
 * Output, one line each: "window I 0xID" once made, "ready" once all are mapped,
 * "press I BUTTON ROOTX ROOTY", "visibility I STATE", "restack N" when it raised its windows.
 * Commands on standard input: "raise", "quit".
 *
 *   probe --dump 0xID
 *
 * writes one window's own pixels as the X server holds them: a line "WIDTH HEIGHT DEPTH", then
 * 4 bytes a pixel (blue, green, red, and alpha for a 32-bit window), rows top first.
 */
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Parses options into file-wide settings and window geometries, creates the windows over xcb with
   their properties and shapes in place, and then maps them. After that a single loop in main
   serves both the X connection and standard input: it repaints on exposure, reports events as text
   lines, and raises the windows again when the restack option asks for it. The settings, the
   pieces array and the connection are shared by the functions here, so parsing, connecting and
   find_visual have to come before make. The dump mode takes a separate path, with its own
   connection and none of these settings. */
enum { MaxWindows = 16 };

struct piece {
    int x, y, w, h;
    uint32_t colour;
    xcb_window_t id;
};

static struct piece pieces[MaxWindows];
static int count;

static const char *types = "none";          /* comma-separated window type names */
/* pick turns this word and the next two into a window id; a word it does not know counts as none,
   so the property is left off. */
static const char *transient = "none";      /* none | helper | root | first | 0xID */
static const char *leader = "none";         /* none | helper | self */
static const char *group = "none";          /* none | helper | self */
/* Used in two ways: make writes the names as a property before mapping, and with stateMessage main
   also sends them as requests after mapping. */
static const char *states = "";             /* comma-separated state names */
static const char *shapes = "both";         /* both | bounding | input | none */
static const char *restack = "none";        /* none | visibility | map */
static const char *name = "probe";
static int plain, argb, overrideRedirect, stateMessage, motif, gtkFrame, noInput, positionHints;
/* The settings that start at -1 take a number, and -1 means the option was not given, so 0 can
   still be written as a real value. */
static int bypass = -1, layer = -1, motifFunctions = -1, opaqueRegion, userTimeZero, kdeNoShadow, aboveAfterMap;

static xcb_connection_t *c;
static xcb_screen_t *screen;
/* Set together by find_visual. A window whose depth, visual and colormap do not belong together is
   refused by the server with a match error. */
static xcb_visualid_t visual;
static uint8_t depth;
static xcb_colormap_t colormap;

/* Waits for the server's answer, one round trip a call. The 0 asks the server to create the atom
   if it does not exist yet; a failed request gives XCB_ATOM_NONE. */
static xcb_atom_t atom(const char *text)
{
    xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, strlen(text), text), NULL);
    xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
    free(r);
    return a;
}

static void set32(xcb_window_t w, const char *prop, xcb_atom_t type, const uint32_t *values, int n)
{
    /* Format 32 makes n a count of 32-bit values, not of bytes. */
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(prop), type, 32, n, values);
}

/* Upper-case NET name for a short one: "utility" -> "_NET_WM_WINDOW_TYPE_UTILITY". */
static xcb_atom_t named(const char *prefix, const char *shortName, size_t length)
{
    char text[128];
    size_t at = (size_t)snprintf(text, sizeof text, "%s", prefix);
    /* Stopping one short of the buffer's size keeps room for the closing NUL. Only a to z change,
       so an underscore passes through: "skip_taskbar" becomes "SKIP_TASKBAR". */
    for (size_t i = 0; i < length && at + 1 < sizeof text; ++i)
        text[at++] = (char)(shortName[i] >= 'a' && shortName[i] <= 'z' ? shortName[i] - 32 : shortName[i]);
    text[at] = 0;
    return atom(text);
}

/* Fills out with the atoms of a comma-separated list, in the list's order, and returns how many
   there are, at most max. Empty names and "none" add nothing: "dock,,none,utility" gives two
   atoms. */
static int atoms_of(const char *list, const char *prefix, xcb_atom_t *out, int max)
{
    int n = 0;
    for (const char *p = list; *p && n < max;) {
        const char *end = strchr(p, ',');
        size_t length = end ? (size_t)(end - p) : strlen(p);
        /* The length is compared first because p is not cut at the comma: strncmp alone would also
           accept a longer word that merely begins with "none". */
        if (length == 4 && strncmp(p, "none", 4) == 0)
            ;
        else if (length == 12 && strncmp(p, "kde_override", 12) == 0)
            out[n++] = atom("_KDE_NET_WM_WINDOW_TYPE_OVERRIDE");
        else if (length)
            out[n++] = named(prefix, p, length);
        /* After a comma the next name starts one further on; after the last name p lands on the
           closing NUL, which ends the loop. */
        p = end ? end + 1 : p + length;
    }
    return n;
}

static int in_outline(const struct piece *p, int x, int y)
{
    if (plain)
        return 1;
    /* For a window 10 by 8, third is 3: the bars cover x 0 to 2 and 7 to 9, and the strip covers y
       6 and 7. outline_rects must divide the same way, or the painted colour and the applied shape
       would disagree. */
    const int third = p->w / 3;
    return x < third || x >= p->w - third || y >= p->h - p->h / 4;
}

/* Returns the number of rectangles written: one for a plain window, three for a comb, so r needs
   room for three. */
static int outline_rects(const struct piece *p, xcb_rectangle_t *r)
{
    if (plain) {
        r[0] = (xcb_rectangle_t){0, 0, (uint16_t)p->w, (uint16_t)p->h};
        return 1;
    }
    const int third = p->w / 3, strip = p->h / 4;
    r[0] = (xcb_rectangle_t){0, 0, (uint16_t)third, (uint16_t)p->h};
    r[1] = (xcb_rectangle_t){(int16_t)(p->w - third), 0, (uint16_t)third, (uint16_t)p->h};
    /* The middle takes whatever the division leaves over: a width of 11 gives bars of 3 and a
       strip of 5, with no gap between them. */
    r[2] = (xcb_rectangle_t){(int16_t)third, (int16_t)(p->h - strip), (uint16_t)(p->w - 2 * third), (uint16_t)strip};
    return 3;
}

static void paint(const struct piece *p, xcb_gcontext_t gc)
{
    /* Row by row, so that a request never outgrows the server's limit. */
    uint32_t *row = malloc((size_t)p->w * 4);
    for (int y = 0; y < p->h; ++y) {
        for (int x = 0; x < p->w; ++x) {
            /* Pixels inside get full alpha. Outside, the 0 of an argb window is fully transparent,
               while the other windows get opaque magenta. */
            if (in_outline(p, x, y))
                row[x] = 0xFF000000u | p->colour;
            else
                row[x] = argb ? 0 : 0xFFFF00FFu;
        }
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, p->id, gc, (uint16_t)p->w, 1, 0, (int16_t)y, 0,
                      depth, (uint32_t)p->w * 4, (const uint8_t *)row);
    }
    free(row);
}

static void find_visual(void)
{
    /* The root's own values are used unless argb asks for a window with an alpha channel. */
    visual = screen->root_visual;
    depth = screen->root_depth;
    colormap = screen->default_colormap;
    if (!argb)
        return;
    for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
        if (d.data->depth != 32)
            continue;
        for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
                visual = v.data->visual_id;
                depth = 32;
                /* A colormap belongs to one visual, so the screen's default one cannot serve a
                   window with this visual. */
                colormap = xcb_generate_id(c);
                xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap, screen->root, visual);
                return;
            }
        }
    }
    fprintf(stderr, "probe: no 32-bit visual\n");
    exit(1);
}

static xcb_window_t make_helper(void)
{
    /* Like a toolkit's client leader: 1x1, never mapped. */
    xcb_window_t w = xcb_generate_id(c);
    /* Uses the root's depth and visual rather than the chosen ones, so the helper is the same with
       or without argb. */
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, NULL);
    /* By convention a client leader names itself in this property, which is how a window manager
       recognises it. */
    set32(w, "WM_CLIENT_LEADER", XCB_ATOM_WINDOW, &w, 1);
    return w;
}

/* XCB_WINDOW_NONE is 0, so callers test the result as a truth value and set no property for it. */
static xcb_window_t pick(const char *which, xcb_window_t helper, xcb_window_t self)
{
    if (strcmp(which, "helper") == 0)
        return helper;
    if (strcmp(which, "self") == 0)
        return self;
    if (strcmp(which, "root") == 0)
        return screen->root;
    /* make runs in index order, so window 0 already has its id when a later window asks for it. */
    if (strcmp(which, "first") == 0)
        return pieces[0].id;
    if (strncmp(which, "0x", 2) == 0)
        return (xcb_window_t)strtoul(which, NULL, 16);
    return XCB_WINDOW_NONE;
}

/* Once a window is mapped, its state belongs to the window manager, and a client has to ask for a
   change instead of writing the property itself. */
static void send_state(xcb_window_t w, int add, const char *stateName)
{
    xcb_client_message_event_t m = {0};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = w;
    m.type = atom("_NET_WM_STATE");
    /* The first value is the action, 1 to add and 0 to remove; the second is the state. The third
       stays 0, as there is no second state, and the 1 in the fourth says the request comes from an
       ordinary application. */
    m.data.data32[0] = add ? 1 : 0;
    m.data.data32[1] = named("_NET_WM_STATE_", stateName, strlen(stateName));
    m.data.data32[3] = 1;
    /* Sent to the root with the substructure masks, because that is where a window manager listens
       for such requests. */
    xcb_send_event(c, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   (const char *)&m);
}

/* Creates one window and gives it its properties and shape, but does not map it: a window manager
   reads most of these when the window is first mapped. */
static void make(struct piece *p, int index, xcb_window_t helper)
{
    p->id = xcb_generate_id(c);
    /* Border pixel and colormap have to be given when the depth differs from the parent's, as it
       can with argb; the inherited defaults would make the creation fail. */
    uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT |
                    XCB_CW_EVENT_MASK | XCB_CW_COLORMAP;
    /* Structure events bring the map notice that main counts before it reports "ready". */
    uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS |
                      XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    if (strcmp(restack, "visibility") == 0)
        events |= XCB_EVENT_MASK_VISIBILITY_CHANGE;
    /* The server reads these in ascending order of the mask's bits, so they must keep this order:
       background, border, override-redirect, events, colormap. */
    const uint32_t values[] = {argb ? 0 : (0xFF000000u | p->colour), 0, (uint32_t)overrideRedirect, events,
                               colormap};
    xcb_create_window(c, depth, p->id, screen->root, (int16_t)p->x, (int16_t)p->y, (uint16_t)p->w,
                      (uint16_t)p->h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual, mask, values);

    char title[64];
    snprintf(title, sizeof title, "%s%d", name, index);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, p->id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        strlen(title), title);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, p->id, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                        strlen(title), title);
    /* The property holds two strings, instance and class, each with its own NUL. sizeof counts the
       literal's closing NUL too, giving 12 bytes. */
    const char wmClass[] = "probe\0Probe";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, p->id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof wmClass, wmClass);
    const uint32_t pid = (uint32_t)getpid();
    set32(p->id, "_NET_WM_PID", XCB_ATOM_CARDINAL, &pid, 1);
    /* Listing this protocol makes a close request arrive as a message, which the main loop reports
       as "close I" while the window stays open. */
    const xcb_atom_t protocols[] = {atom("WM_DELETE_WINDOW")};
    set32(p->id, "WM_PROTOCOLS", XCB_ATOM_ATOM, protocols, 1);

    xcb_atom_t list[16];
    int n = atoms_of(types, "_NET_WM_WINDOW_TYPE_", list, 16);
    /* With "none" the property is absent altogether, which is a different case for a window
       manager from any named type. */
    if (n)
        set32(p->id, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, list, n);
    /* Writing the states directly is allowed here because the window is not mapped yet. */
    n = atoms_of(states, "_NET_WM_STATE_", list, 16);
    if (n)
        set32(p->id, "_NET_WM_STATE", XCB_ATOM_ATOM, list, n);

    xcb_window_t owner = pick(transient, helper, p->id);
    if (owner)
        set32(p->id, "WM_TRANSIENT_FOR", XCB_ATOM_WINDOW, &owner, 1);
    xcb_window_t lead = pick(leader, helper, p->id);
    if (lead)
        set32(p->id, "WM_CLIENT_LEADER", XCB_ATOM_WINDOW, &lead, 1);

    /* WM_HINTS: flags, input, initial state, icon pixmap, icon window, icon x, y, mask, group. */
    uint32_t hints[9] = {0};
    hints[0] = 1u | 2u;                   /* InputHint | StateHint */
    hints[1] = noInput ? 0 : 1;
    hints[2] = 1;                         /* NormalState */
    xcb_window_t g = pick(group, helper, p->id);
    if (g) {
        hints[0] |= 64u;                  /* WindowGroupHint */
        hints[8] = g;
    }
    set32(p->id, "WM_HINTS", atom("WM_HINTS"), hints, 9);

    if (positionHints) {
        /* WM_NORMAL_HINTS: USPosition | PPosition | PSize | PMinSize | PMaxSize. */
        uint32_t size[18] = {0};
        size[0] = 1u | 4u | 8u | 16u | 32u;
        size[1] = (uint32_t)p->x;
        size[2] = (uint32_t)p->y;
        size[3] = (uint32_t)p->w;
        size[4] = (uint32_t)p->h;
        /* Equal minimum and maximum sizes tell the window manager that the window cannot be
           resized. */
        size[5] = size[7] = (uint32_t)p->w;
        size[6] = size[8] = (uint32_t)p->h;
        set32(p->id, "WM_NORMAL_HINTS", atom("WM_SIZE_HINTS"), size, 18);
    }
    if (motif) {
        /* flags = decorations | functions; functions = move; decorations = none. */
        const uint32_t hintsMotif[5] = {1u | 2u, 4u, 0, 0, 0};
        set32(p->id, "_MOTIF_WM_HINTS", atom("_MOTIF_WM_HINTS"), hintsMotif, 5);
    }
    /* This writes the same property as the motif option above, and comes later, so its values win
       when both are given. */
    if (motifFunctions >= 0) {
        /* A framed window with only these functions: move 4, minimise 8, maximise 16, close 32. */
        const uint32_t hintsMotif[5] = {1u | 2u, (uint32_t)motifFunctions, 0x1e, 0, 0};
        set32(p->id, "_MOTIF_WM_HINTS", atom("_MOTIF_WM_HINTS"), hintsMotif, 5);
    }
    if (bypass >= 0) {
        const uint32_t value = (uint32_t)bypass;
        set32(p->id, "_NET_WM_BYPASS_COMPOSITOR", XCB_ATOM_CARDINAL, &value, 1);
    }
    if (gtkFrame) {
        const uint32_t extents[4] = {0, 0, 0, 0};
        set32(p->id, "_GTK_FRAME_EXTENTS", XCB_ATOM_CARDINAL, extents, 4);
    }
    if (layer >= 0) {
        const uint32_t value = (uint32_t)layer;
        set32(p->id, "_WIN_LAYER", XCB_ATOM_CARDINAL, &value, 1);
    }
    /* A user time of 0 asks the window manager not to give the window the focus when it is mapped. */
    if (userTimeZero) {
        const uint32_t zero = 0;
        set32(p->id, "_NET_WM_USER_TIME", XCB_ATOM_CARDINAL, &zero, 1);
    }
    if (kdeNoShadow)
        xcb_delete_property(c, p->id, atom("_KDE_NET_WM_SHADOW"));
    xcb_rectangle_t r[3];
    const int rects = outline_rects(p, r);
    /* Four values a rectangle (x, y, width, height) and at most three rectangles, hence the 12. */
    if (opaqueRegion) {
        uint32_t region[12];
        for (int i = 0; i < rects; ++i) {
            region[i * 4] = (uint32_t)r[i].x;
            region[i * 4 + 1] = (uint32_t)r[i].y;
            region[i * 4 + 2] = r[i].width;
            region[i * 4 + 3] = r[i].height;
        }
        set32(p->id, "_NET_WM_OPAQUE_REGION", XCB_ATOM_CARDINAL, region, rects * 4);
    }
    /* The bounding shape cuts what is seen and the input shape cuts where presses land. With
       "input" alone the magenta stays visible while presses there go to whatever lies below. */
    if (!plain) {
        if (strcmp(shapes, "both") == 0 || strcmp(shapes, "bounding") == 0)
            xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED,
                                 p->id, 0, 0, (uint32_t)rects, r);
        if (strcmp(shapes, "both") == 0 || strcmp(shapes, "input") == 0)
            xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED,
                                 p->id, 0, 0, (uint32_t)rects, r);
    }
    printf("window %d 0x%x\n", index, p->id);
}

/* Gives -1 for the root and for other programs' windows; the restack code relies on that to tell
   them from its own. */
static int index_of(xcb_window_t w)
{
    for (int i = 0; i < count; ++i)
        if (pieces[i].id == w)
            return i;
    return -1;
}

static void raise_all(void)
{
    /* Each window goes above the ones before it, so the last one on the command line is asked to
       end on top. */
    const uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    for (int i = 0; i < count; ++i)
        xcb_configure_window(c, pieces[i].id, XCB_CONFIG_WINDOW_STACK_MODE, above);
    xcb_flush(c);
}

static double now(void)
{
    struct timespec t;
    /* The monotonic clock keeps the restack limit right when the system time is changed. */
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

/* The window's pixels from the window itself: under a compositor they are what the program
 * drew, whatever the compositor shows of them. */
static int dump(const char *id)
{
    c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "probe: cannot open the display\n");
        return 1;
    }
    /* Base 0 accepts both the 0x form that the window lines print and a plain decimal number. */
    const xcb_window_t w = (xcb_window_t)strtoul(id, NULL, 0);
    xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), NULL);
    if (!g) {
        fprintf(stderr, "probe: no window %s\n", id);
        return 1;
    }
    xcb_get_image_reply_t *image = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, g->width, g->height, ~0u), NULL);
    const size_t size = (size_t)g->width * g->height * 4;
    /* A window that cannot be read, such as an unmapped one, gives no reply. The length check
       turns away servers that hold fewer than 4 bytes a pixel, so the output always has the
       promised layout. */
    if (!image || (size_t)xcb_get_image_data_length(image) != size) {
        fprintf(stderr, "probe: window %s could not be read\n", id);
        return 1;
    }
    /* Written after the checks, so standard output stays empty on those failures. */
    printf("%d %d %d\n", g->width, g->height, g->depth);
    fwrite(xcb_get_image_data(image), 1, size, stdout);
    free(image);
    free(g);
    xcb_disconnect(c);
    return 0;
}

static void usage(void)
{
    /* Does not return: the parsing code calls it in the middle of an expression chain and relies
       on the exit. */
    fprintf(stderr,
            "usage: probe [--type T,...] [--transient none|helper|root|first|0xID] [--leader none|helper|self]\n"
            "             [--group none|helper|self] [--state S,...] [--state-message] [--above-after-map]\n"
            "             [--override-redirect] [--argb] [--shape both|bounding|input|none] [--motif]\n"
            "             [--bypass N] [--gtk-frame-extents] [--no-input] [--position-hints]\n"
            "             [--layer N] [--opaque-region] [--user-time-zero] [--restack visibility|map]\n"
            "             [--motif-functions N] [--plain] [--name NAME] X,Y,W,H[:RRGGBB] ...\n"
            "       probe --dump 0xID\n");
    exit(2);
}

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "--dump") == 0)
        return dump(argv[2]);
    /* Parsing ends before any window is made, so an option applies to all the windows, wherever it
       stands among them. */
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        const char *next = i + 1 < argc ? argv[i + 1] : NULL;
/* Keeps a pointer to the argument itself and skips it in the loop. The do-while form makes it a
   single statement, so that the else-if chain below still parses. */
#define VALUE(var) do { if (!next) usage(); var = next; ++i; } while (0)
        if (strcmp(a, "--type") == 0) VALUE(types);
        else if (strcmp(a, "--transient") == 0) VALUE(transient);
        else if (strcmp(a, "--leader") == 0) VALUE(leader);
        else if (strcmp(a, "--group") == 0) VALUE(group);
        else if (strcmp(a, "--state") == 0) VALUE(states);
        else if (strcmp(a, "--shape") == 0) VALUE(shapes);
        else if (strcmp(a, "--restack") == 0) VALUE(restack);
        else if (strcmp(a, "--name") == 0) VALUE(name);
        else if (strcmp(a, "--bypass") == 0) { if (!next) usage(); bypass = atoi(next); ++i; }
        else if (strcmp(a, "--layer") == 0) { if (!next) usage(); layer = atoi(next); ++i; }
        else if (strcmp(a, "--motif-functions") == 0) { if (!next) usage(); motifFunctions = atoi(next); ++i; }
        else if (strcmp(a, "--state-message") == 0) stateMessage = 1;
        else if (strcmp(a, "--above-after-map") == 0) aboveAfterMap = 1;
        else if (strcmp(a, "--override-redirect") == 0) overrideRedirect = 1;
        else if (strcmp(a, "--argb") == 0) argb = 1;
        else if (strcmp(a, "--motif") == 0) motif = 1;
        else if (strcmp(a, "--gtk-frame-extents") == 0) gtkFrame = 1;
        else if (strcmp(a, "--no-input") == 0) noInput = 1;
        else if (strcmp(a, "--position-hints") == 0) positionHints = 1;
        else if (strcmp(a, "--opaque-region") == 0) opaqueRegion = 1;
        else if (strcmp(a, "--user-time-zero") == 0) userTimeZero = 1;
        else if (strcmp(a, "--kde-no-shadow") == 0) kdeNoShadow = 1;
        else if (strcmp(a, "--plain") == 0) plain = 1;
        else if (a[0] == '-') usage();
        else {
            /* An argument that begins with '-' was taken as an option above, so a geometry cannot
               start with a negative X. */
            if (count == MaxWindows) usage();
            struct piece *p = &pieces[count];
            unsigned colour = 0x800000;
            /* Without a colour four values are read and the default above stands. */
            const int got = sscanf(a, "%d,%d,%d,%d:%x", &p->x, &p->y, &p->w, &p->h, &colour);
            /* At least 3 wide and 4 high, so that a third of the width and a quarter of the height
               are never 0 and no rectangle of the comb is empty. */
            if (got < 4 || p->w < 3 || p->h < 4) usage();
            p->colour = colour & 0xFFFFFF;
            ++count;
        }
#undef VALUE
    }
    if (!count)
        usage();
    /* Into a pipe, output would otherwise be held back in blocks, and a program waiting for
       "ready" would not see it in time. */
    setvbuf(stdout, NULL, _IOLBF, 0);

    c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "probe: cannot open the display\n");
        return 1;
    }
    screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    find_visual();
    /* Asks for news of the root's children, other programs' windows included, so that their
       mapping and restacking can be noticed. */
    if (strcmp(restack, "map") == 0) {
        const uint32_t events[] = {XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
        xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, events);
    }
    const xcb_window_t helper = make_helper();
    for (int i = 0; i < count; ++i)
        make(&pieces[i], i, helper);
    /* Mapping waits until every window is made, with its properties and shape already sent. */
    for (int i = 0; i < count; ++i)
        xcb_map_window(c, pieces[i].id);
    if (stateMessage) {
        for (int i = 0; i < count; ++i)
            for (const char *p = states; *p;) {
                const char *end = strchr(p, ',');
                size_t length = end ? (size_t)(end - p) : strlen(p);
                char one[64];
                snprintf(one, sizeof one, "%.*s", (int)length, p);
                /* Skips the same empty and "none" entries as atoms_of does. */
                if (length && strcmp(one, "none") != 0)
                    send_state(pieces[i].id, 1, one);
                p = end ? end + 1 : p + length;
            }
    }
    if (aboveAfterMap)
        for (int i = 0; i < count; ++i)
            send_state(pieces[i].id, 1, "above");
    xcb_flush(c);

    xcb_gcontext_t gcs[MaxWindows];
    for (int i = 0; i < count; ++i) {
        gcs[i] = xcb_generate_id(c);
        /* A graphics context works only with drawables of the depth it was made for, so each is
           made on the window it paints. */
        xcb_create_gc(c, gcs[i], pieces[i].id, 0, NULL);
    }
    /* owed means a raise is due but perhaps not yet allowed by the time limit; several causes
       before the next raise merge into one. */
    int mapped = 0, readyTold = 0, restacks = 0, owed = 0;
    double lastRestack = 0;
    struct pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {0, POLLIN, 0}};
    char line[256];
    size_t lineLength = 0;
    xcb_generic_event_t *held = NULL;      /* read while the requests went out */
    for (;;) {
        xcb_generic_event_t *e;
        while ((e = held ? held : xcb_poll_for_event(c))) {
            held = NULL;
            /* The top bit only marks events sent by another client, so it is masked off before
               comparing. Kind 0 is an error from an earlier request; it is reported and the loop
               goes on. */
            const uint8_t kind = e->response_type & 0x7F;
            if (kind == 0) {
                xcb_generic_error_t *error = (xcb_generic_error_t *)e;
                fprintf(stderr, "probe: X error %d on request %d.%d\n", error->error_code,
                        error->major_code, error->minor_code);
            } else if (kind == XCB_EXPOSE) {
                const int i = index_of(((xcb_expose_event_t *)e)->window);
                /* A count above 0 means more exposures of the same batch follow; as paint redraws
                   the whole window, once at the last one is enough. */
                if (i >= 0 && ((xcb_expose_event_t *)e)->count == 0)
                    paint(&pieces[i], gcs[i]);
            } else if (kind == XCB_MAP_NOTIFY) {
                xcb_map_notify_event_t *m = (xcb_map_notify_event_t *)e;
                const int i = index_of(m->window);
                /* When the root's events are selected too, mapping one of our windows is reported
                   twice, once through the window and once through the root. The first form alone
                   is counted, or "ready" would come too early. */
                if (i >= 0 && m->event == m->window)
                    ++mapped;
                else if (i < 0 && strcmp(restack, "map") == 0 && !m->override_redirect)
                    owed = 1;             /* another program's window came up */
            } else if (kind == XCB_CONFIGURE_NOTIFY && strcmp(restack, "map") == 0) {
                xcb_configure_notify_event_t *m = (xcb_configure_notify_event_t *)e;
                /* Our own windows are left out: raising them causes these same events, and each
                   raise would call for the next. */
                if (m->event == screen->root && index_of(m->window) < 0)
                    owed = 1;
            } else if (kind == XCB_VISIBILITY_NOTIFY) {
                xcb_visibility_notify_event_t *v = (xcb_visibility_notify_event_t *)e;
                const int i = index_of(v->window);
                printf("visibility %d %d\n", i, v->state);
                /* Partly covered counts as well as fully covered. */
                if (v->state != XCB_VISIBILITY_UNOBSCURED)
                    owed = 1;
            } else if (kind == XCB_BUTTON_PRESS) {
                xcb_button_press_event_t *b = (xcb_button_press_event_t *)e;
                printf("press %d %d %d %d\n", index_of(b->event), b->detail, b->root_x, b->root_y);
            } else if (kind == XCB_CLIENT_MESSAGE) {
                /* WM_DELETE_WINDOW: the desktop asks to close. */
                printf("close %d\n", index_of(((xcb_client_message_event_t *)e)->window));
            }
            free(e);
        }
        /* Ours go back on top, at most twenty times a second and never later than that, as a
         * program that keeps itself on top does. */
        int wait = -1;
        /* The first raise that falls due runs at once, since lastRestack starts at 0. */
        if (owed && now() - lastRestack >= 0.05) {
            raise_all();
            lastRestack = now();
            owed = 0;
            printf("restack %d\n", ++restacks);
        } else if (owed) {
            /* The time left in milliseconds, plus one so that poll does not wake just too early.
               With the last raise at 10.00 s and the clock at 10.02 s, it waits about 31 ms. */
            wait = (int)((lastRestack + 0.05 - now()) * 1000) + 1;
        }
        /* The flag keeps this to one line even if a window is unmapped and mapped again later,
           which raises the count further. */
        if (!readyTold && mapped >= count) {
            printf("ready\n");
            readyTold = 1;
        }
        /* Requests still in xcb's buffer would otherwise sit there while poll sleeps. */
        xcb_flush(c);
        if (xcb_connection_has_error(c))
            return 1;
        /* Sending, xcb also reads what the server sent meanwhile: poll would not see that. */
        if ((held = xcb_poll_for_queued_event(c)))
            continue;
        /* An interrupted wait simply starts the round again. */
        if (poll(fds, 2, wait) < 0)
            continue;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            /* One byte is held back for the NUL that strchr and strcmp need. */
            const ssize_t got = read(0, line + lineLength, sizeof line - 1 - lineLength);
            if (got <= 0) {
                /* poll ignores a negative descriptor; without this, the closed input would wake it
                   again and again. */
                fds[1].fd = -1;           /* no more commands; keep running */
                continue;
            }
            lineLength += (size_t)got;
            line[lineLength] = 0;
            char *end;
            /* One read may bring several commands or part of one; an unfinished line stays in the
               buffer until the rest arrives. */
            while ((end = strchr(line, '\n'))) {
                *end = 0;
                /* Leaving the program closes the connection, and the server then destroys the
                   windows. */
                if (strcmp(line, "quit") == 0)
                    return 0;
                if (strcmp(line, "raise") == 0)
                    raise_all();
                const size_t used = (size_t)(end + 1 - line);
                /* The extra byte moves the NUL along. From "raise\nqu", 8 bytes long, 6 are used
                   and "qu" remains with a length of 2. */
                memmove(line, line + used, lineLength - used + 1);
                lineLength -= used;
            }
            /* A full buffer without a newline is dropped. Otherwise the next read would have room
               for 0 bytes, return 0 and be taken for the end of the input. */
            if (lineLength >= sizeof line - 1)
                lineLength = 0;
        }
    }
}
