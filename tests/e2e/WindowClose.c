/* What a window manager does when its close box is pressed: sends the window the
 * WM_DELETE_WINDOW message of its WM_PROTOCOLS. The virtual display runs no window manager, so
 * the tests send it themselves.
 *
 *   teskaro-e2e-window-close WINDOW_ID      (decimal, as xdotool prints it)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xcb/xcb.h>

static xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, (uint16_t)strlen(name), name), NULL);
    if (reply == NULL) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    free(reply);
    return atom;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s WINDOW_ID\n", argv[0]);
        return 2;
    }
    char* end = NULL;
    const unsigned long window = strtoul(argv[1], &end, 0);
    if (end == argv[1] || *end != '\0') {
        fprintf(stderr, "%s: not a window id: %s\n", argv[0], argv[1]);
        return 2;
    }
    xcb_connection_t* connection = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(connection)) {
        fprintf(stderr, "%s: no display\n", argv[0]);
        return 1;
    }
    xcb_client_message_event_t event;
    memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = (xcb_window_t)window;
    event.type = Atom(connection, "WM_PROTOCOLS");
    event.data.data32[0] = Atom(connection, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    /* Checked, so that the server has taken the message before this client leaves. */
    xcb_generic_error_t* error = xcb_request_check(
        connection, xcb_send_event_checked(connection, 0, (xcb_window_t)window,
                                           XCB_EVENT_MASK_NO_EVENT, (const char*)&event));
    xcb_disconnect(connection);
    if (error != NULL) {
        fprintf(stderr, "%s: the display refused the message (error %d)\n", argv[0],
                error->error_code);
        free(error);
        return 1;
    }
    return 0;
}
