#pragma once

typedef struct _XDisplay Display;

// The application's own X connection (Qt's), when it runs on one; Qt owns it (never close it) and reads its
// events. Requests that wait for nothing may be sent on it from the main thread.
Display* qtDisplay();
