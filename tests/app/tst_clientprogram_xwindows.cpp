/*
 * Drives another program's windows over one xcb connection, with blocking lookups and synthetic
 * events. A search starts from the root window that the constructor stores, resolves atoms by name
 * and reads properties of each child until one fits. The window id it returns is what the closing
 * and key-press methods take. Zero stands for "nothing" throughout, so a failed connection shows
 * as a zero root, to be checked before the rest is used.
 */
#include "tst_clientprogram_xwindows.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

const xcb_keysym_t ReturnKeysym = 0xff0d;

} // namespace

XWindows::XWindows(const QByteArray &display)
    : connection(xcb_connect(display.constData(), nullptr))
{
    // The setup is read only after the error check. The root is that of the first screen, whatever
    // screen number the display string names.
    if (!xcb_connection_has_error(connection))
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

XWindows::~XWindows()
{
    xcb_disconnect(connection);
}

bool XWindows::isValid() const
{
    return root != 0;
}

unsigned XWindows::atom(const char *name) const
{
    // The 0 (only_if_exists) makes the server create an unknown atom, so a result of 0 means that
    // the request failed.
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const unsigned value = reply ? reply->atom : 0;
    std::free(reply);
    return value;
}

unsigned XWindows::cardinal(unsigned window, unsigned property, unsigned type) const
{
    // Length 1 asks for a single 32-bit unit, so of a list only the first entry counts: types
    // DIALOG, NORMAL read as DIALOG. A missing property or one of another type comes back empty
    // and gives 0.
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, 1), nullptr);
    unsigned value = 0;
    if (reply && xcb_get_property_value_length(reply) >= 4)
        value = *static_cast<uint32_t *>(xcb_get_property_value(reply));
    std::free(reply);
    return value;
}

unsigned XWindows::findWindow(pid_t pid, unsigned type, unsigned owner) const
{
    const unsigned pidAtom = atom("_NET_WM_PID");
    const unsigned typeAtom = atom("_NET_WM_WINDOW_TYPE");
    xcb_query_tree_reply_t *tree =
        xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    if (!tree)
        return 0;
    unsigned found = 0;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    // Children come in stacking order from the bottom, so among several matches the lowest wins.
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
        const xcb_window_t window = children[i];
        // A window may vanish after the tree was read; its null reply then counts as not viewable.
        xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, window), nullptr);
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        if (!viewable || cardinal(window, pidAtom, XCB_ATOM_CARDINAL) != unsigned(pid)
            || cardinal(window, typeAtom, XCB_ATOM_ATOM) != type)
            continue;
        if (owner && cardinal(window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW) != owner)
            continue;
        found = window;
    }
    std::free(tree);
    return found;
}

unsigned XWindows::mainWindow(pid_t pid) const
{
    return findWindow(pid, atom("_NET_WM_WINDOW_TYPE_NORMAL"), 0);
}

unsigned XWindows::dialogOver(pid_t pid, unsigned owner) const
{
    return findWindow(pid, atom("_NET_WM_WINDOW_TYPE_DIALOG"), owner);
}

void XWindows::close(unsigned window)
{
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers to the client that created the window, whatever
    // events it selected.
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char *>(&event));
    xcb_flush(connection);
}

void XWindows::pressReturn(unsigned window)
{
    const xcb_setup_t *setup = xcb_get_setup(connection);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t *mapping = xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, uint8_t(count)),
        nullptr);
    if (!mapping)
        return;
    const xcb_keysym_t *keysyms = xcb_get_keyboard_mapping_keysyms(mapping);
    xcb_keycode_t keycode = 0;
    // The table is flat, keysyms_per_keycode entries for each keycode: with a minimum of 8 and 7
    // per keycode, index 196 gives 8 + 196 / 7 = 36.
    for (int i = 0; i < count * mapping->keysyms_per_keycode && !keycode; ++i) {
        if (keysyms[i] == ReturnKeysym)
            keycode = xcb_keycode_t(setup->min_keycode + i / mapping->keysyms_per_keycode);
    }
    std::free(mapping);
    for (const uint8_t type : {uint8_t(XCB_KEY_PRESS), uint8_t(XCB_KEY_RELEASE)}) {
        xcb_key_press_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = type;
        event.detail = keycode;
        event.root = root;
        event.event = window;
        event.same_screen = 1;
        xcb_send_event(connection, 0, window,
                       type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS
                                             : XCB_EVENT_MASK_KEY_RELEASE,
                       reinterpret_cast<const char *>(&event));
    }
    // Sending only queues the events, and no reply is awaited here that would push them out.
    xcb_flush(connection);
}
