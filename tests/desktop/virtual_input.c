/*
 * A pointer and a keyboard for a wlroots compositor that has no input device of its own (the
 * headless back end): one virtual pointer and one virtual keyboard, made once and kept while
 * this program runs, so that the seat does not gain and lose a device at every press.
 *
 * Usage: virtual_input WIDTH HEIGHT   (the output's size, for absolute motions)
 *
 * Once connected it writes "layer-shell yes" or "layer-shell no" (whether the compositor
 * offers layer surfaces), then "ready". It then reads lines from stdin and answers each with
 * "ok LINE" once the compositor has taken it:
 *   m X Y      the pointer to (X, Y)
 *   p BUTTON   a button pressed (numbered as X numbers them: 1 left, 2 middle, 3 right)
 *   r BUTTON   a button released
 *   k KEY      a key pressed and released (a Linux input key code: 1 Esc, 28 Enter, 108 Down)
 *
 * The two protocols are small enough to be described here rather than generated: the
 * requests are sent by their index with libwayland-client's marshalling.
 */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

static const struct wl_interface *no_types[8];

/* zwlr_virtual_pointer_v1, version 1 requests */
enum { POINTER_MOTION_ABSOLUTE = 1, POINTER_BUTTON = 2, POINTER_FRAME = 4 };
static const struct wl_message pointer_requests[] = {
    {"motion", "uff", no_types},       {"motion_absolute", "uuuuu", no_types},
    {"button", "uuu", no_types},       {"axis", "uuf", no_types},
    {"frame", "", no_types},           {"axis_source", "u", no_types},
    {"axis_stop", "uu", no_types},     {"axis_discrete", "uufi", no_types},
    {"destroy", "", no_types},
};
static const struct wl_interface pointer_interface = {
    "zwlr_virtual_pointer_v1", 1, 9, pointer_requests, 0, NULL};
static const struct wl_interface *create_pointer_types[] = {&wl_seat_interface,
                                                            &pointer_interface};
static const struct wl_message pointer_manager_requests[] = {
    {"create_virtual_pointer", "?on", create_pointer_types},
    {"destroy", "", no_types},
};
static const struct wl_interface pointer_manager_interface = {
    "zwlr_virtual_pointer_manager_v1", 1, 2, pointer_manager_requests, 0, NULL};

/* zwp_virtual_keyboard_v1, version 1 requests */
enum { KEYBOARD_KEYMAP = 0, KEYBOARD_KEY = 1 };
static const struct wl_message keyboard_requests[] = {
    {"keymap", "uhu", no_types},
    {"key", "uuu", no_types},
    {"modifiers", "uuuu", no_types},
    {"destroy", "", no_types},
};
static const struct wl_interface keyboard_interface = {
    "zwp_virtual_keyboard_v1", 1, 4, keyboard_requests, 0, NULL};
static const struct wl_interface *create_keyboard_types[] = {&wl_seat_interface,
                                                             &keyboard_interface};
static const struct wl_message keyboard_manager_requests[] = {
    {"create_virtual_keyboard", "on", create_keyboard_types},
};
static const struct wl_interface keyboard_manager_interface = {
    "zwp_virtual_keyboard_manager_v1", 1, 1, keyboard_manager_requests, 0, NULL};

struct offers {
    struct wl_seat *seat;
    struct wl_proxy *pointers, *keyboards;
    int layer_shell;
};

static void global(void *data, struct wl_registry *registry, uint32_t name,
                   const char *interface, uint32_t version) {
    struct offers *offers = data;
    (void)version;
    if (!strcmp(interface, "wl_seat") && !offers->seat)
        offers->seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    else if (!strcmp(interface, pointer_manager_interface.name))
        offers->pointers = wl_registry_bind(registry, name, &pointer_manager_interface, 1);
    else if (!strcmp(interface, keyboard_manager_interface.name))
        offers->keyboards = wl_registry_bind(registry, name, &keyboard_manager_interface, 1);
    else if (!strcmp(interface, "zwlr_layer_shell_v1"))
        offers->layer_shell = 1;
}

static void global_remove(void *data, struct wl_registry *registry, uint32_t name) {
    (void)data, (void)registry, (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

/* The default keymap as text in a memory file, as the keyboard protocol takes it. */
static int send_keymap(struct wl_proxy *keyboard) {
    struct xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    struct xkb_keymap *keymap =
        context ? xkb_keymap_new_from_names(context, NULL, XKB_KEYMAP_COMPILE_NO_FLAGS) : NULL;
    char *text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : NULL;
    int ok = 0;
    if (text) {
        size_t size = strlen(text) + 1;
        int fd = memfd_create("keymap", MFD_CLOEXEC);
        if (fd >= 0 && write(fd, text, size) == (ssize_t)size) {
            wl_proxy_marshal_flags(keyboard, KEYBOARD_KEYMAP, NULL, 1, 0,
                                   (uint32_t)XKB_KEYMAP_FORMAT_TEXT_V1, fd, (uint32_t)size);
            ok = 1;
        }
        if (fd >= 0)
            close(fd);
        free(text);
    }
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return ok;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    uint32_t width = (uint32_t)strtoul(argv[1], NULL, 10);
    uint32_t height = (uint32_t)strtoul(argv[2], NULL, 10);
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "virtual_input: cannot connect to the compositor\n");
        return 1;
    }
    struct offers offers = {0};
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, &offers);
    wl_display_roundtrip(display);
    printf("layer-shell %s\n", offers.layer_shell ? "yes" : "no");
    fflush(stdout);
    if (!offers.seat || !offers.pointers || !offers.keyboards) {
        fprintf(stderr, "virtual_input: the compositor offers no %s\n",
                !offers.seat ? "seat" : !offers.pointers ? "virtual pointer" : "virtual keyboard");
        return 1;
    }
    struct wl_proxy *pointer = wl_proxy_marshal_flags(
        offers.pointers, 0, &pointer_interface, 1, 0, offers.seat, NULL);
    struct wl_proxy *keyboard = wl_proxy_marshal_flags(
        offers.keyboards, 0, &keyboard_interface, 1, 0, offers.seat, NULL);
    if (!send_keymap(keyboard)) {
        fprintf(stderr, "virtual_input: no keymap\n");
        return 1;
    }
    if (wl_display_roundtrip(display) < 0) {
        fprintf(stderr, "virtual_input: the compositor refused the devices\n");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);

    char line[128];
    uint32_t time = 1;
    while (fgets(line, sizeof line, stdin)) {
        char command = 0;
        int a = 0, b = 0;
        if (sscanf(line, " %c %d %d", &command, &a, &b) < 2)
            continue;
        time += 10;
        if (command == 'm') {
            wl_proxy_marshal_flags(pointer, POINTER_MOTION_ABSOLUTE, NULL, 1, 0, time,
                                   (uint32_t)a, (uint32_t)b, width, height);
            wl_proxy_marshal_flags(pointer, POINTER_FRAME, NULL, 1, 0);
        } else if ((command == 'p' || command == 'r') && a >= 1 && a <= 3) {
            /* BTN_LEFT, BTN_MIDDLE, BTN_RIGHT */
            static const uint32_t buttons[] = {0x110, 0x112, 0x111};
            wl_proxy_marshal_flags(pointer, POINTER_BUTTON, NULL, 1, 0, time, buttons[a - 1],
                                   (uint32_t)(command == 'p'));
            wl_proxy_marshal_flags(pointer, POINTER_FRAME, NULL, 1, 0);
        } else if (command == 'k' && a > 0) {
            wl_proxy_marshal_flags(keyboard, KEYBOARD_KEY, NULL, 1, 0, time, (uint32_t)a, 1u);
            wl_display_roundtrip(display);
            wl_proxy_marshal_flags(keyboard, KEYBOARD_KEY, NULL, 1, 0, time + 5, (uint32_t)a,
                                   0u);
        } else {
            continue;
        }
        if (wl_display_roundtrip(display) < 0) {
            fprintf(stderr, "virtual_input: the compositor went away\n");
            return 1;
        }
        printf("ok %s", line);
        fflush(stdout);
    }
    wl_display_disconnect(display);
    return 0;
}
