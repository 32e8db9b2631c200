#pragma once

class QWidget;

// Brings whatever takes the keyboard focus under `root` into view: every scrolling area around it scrolls
// (the innermost first) until the focused widget shows, whichever way the focus came (Tab from outside
// the page, an arrow key, a sheet that closed and gave the focus back) while the window is used from the
// keyboard. Qt scrolls an area only for Tab pressed inside it. Main thread only; the watcher belongs to
// `root`, a window.
void keepFocusInView(QWidget* root);
