#pragma once

typedef struct _XDisplay Display;
typedef struct xcb_connection_t xcb_connection_t;

// The application's own X connection (Qt's), when it runs on one; Qt owns it (never close it) and reads its
// events. Requests that wait for nothing may be sent on it from the main thread.
Display* qtDisplay();
// The same connection as XCB sees it (one connection: Qt's Xlib display sits on it).
xcb_connection_t* qtXcbConnection();
