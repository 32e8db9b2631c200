// The real program under a window manager (openbox) on a private X server of each screen size a user has,
// at each scale: once the window manager has framed the dashboard, the window with its frame lies inside
// the screen's work area. With a tray at each edge of the screen, a click on the tray icon opens the
// panel whole on the screen, beside the tray and clear of it, and it still does after the dashboard was
// opened from the panel's Settings button and closed by the window manager, again and again.

#include "AtSpiClient.h"
#include "PrivateXServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

quint16 closedLoopbackPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort(); // closed again when the probe goes: requests there fail at once
}

QList<long> cardinals(Display* display, Window window, const char* property) {
    QList<long> values;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 64, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        data) {
        for (unsigned long i = 0; i < count; ++i) {
            values << reinterpret_cast<long*>(data)[i];
        }
        XFree(data);
    }
    return values;
}

// The window's rectangle on the root window.
QRect rootRect(Display* display, Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
        return {};
    }
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return QRect(x, y, attributes.width, attributes.height);
}

// The viewable windows of process `pid` anywhere in the tree (the tray icon sits inside the tray's window).
void windowsOf(Display* display, Window window, long pid, QList<Window>& found) {
    const QList<long> owner = cardinals(display, window, "_NET_WM_PID");
    if (!owner.isEmpty() && owner.first() == pid && rootRect(display, window).isValid()) {
        found << window;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            windowsOf(display, children[i], pid, found);
        }
        XFree(children);
    }
}

struct Seen {
    QRect workArea;
    QList<QRect> frames; // each managed window of the process, its frame included
    QList<QRect> others; // its windows the window manager does not frame (the tray icon)
};

// Whether a tray owns the system tray selection of screen 0: the icon is embedded only in a tray that
// is there when the program starts (trayer takes a while to start on a loaded machine).
bool trayIsUp(const QByteArray& displayName) {
    Display* display = XOpenDisplay(displayName.constData());
    if (!display) {
        return false;
    }
    const bool owned = XGetSelectionOwner(display, XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False)) != 0;
    XCloseDisplay(display);
    return owned;
}

Seen look(const QByteArray& displayName, long pid) {
    Seen screen;
    Display* display = XOpenDisplay(displayName.constData());
    if (!display) {
        return screen;
    }
    const Window root = DefaultRootWindow(display);
    const QList<long> area = cardinals(display, root, "_NET_WORKAREA");
    if (area.size() >= 4) {
        screen.workArea = QRect(int(area[0]), int(area[1]), int(area[2]), int(area[3]));
    }
    QList<Window> windows;
    windowsOf(display, root, pid, windows);
    const QList<long> managed = cardinals(display, root, "_NET_CLIENT_LIST");
    for (const Window window : windows) {
        const QRect at = rootRect(display, window);
        if (!managed.contains(long(window))) {
            screen.others << at;
            continue;
        }
        const QList<long> extents = cardinals(display, window, "_NET_FRAME_EXTENTS"); // left right top bottom
        if (extents.size() == 4) {
            screen.frames << at.adjusted(-int(extents[0]), -int(extents[2]), int(extents[1]),
                                         int(extents[3]));
        } else {
            screen.frames << at;
        }
    }
    XCloseDisplay(display);
    return screen;
}

// Presses the keys (keysyms) together and lets them go, as a person does.
void chord(const QByteArray& displayName, std::initializer_list<KeySym> keys) {
    Display* display = XOpenDisplay(displayName.constData());
    if (!display) {
        return;
    }
    for (const KeySym key : keys) {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, CurrentTime);
    }
    for (auto key = std::rbegin(keys); key != std::rend(keys); ++key) {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, *key), False, 20);
    }
    XFlush(display);
    XCloseDisplay(display);
}

// The panel among the program's framed windows: the narrow one (the dashboard may be up too).
QRect panelOf(const Seen& seen) {
    for (const QRect& frame : seen.frames) {
        if (frame.width() <= 400) {
            return frame;
        }
    }
    return {};
}

QRect dashboardOf(const Seen& seen) {
    for (const QRect& frame : seen.frames) {
        if (frame.width() > 400) {
            return frame;
        }
    }
    return {};
}

// Runs xrandr on the private X server; true when it succeeded.
bool xrandr(const QByteArray& displayName, const QStringList& arguments) {
    return QProcess::execute(QStringLiteral("xrandr"),
                             QStringList{QStringLiteral("-display"), QString::fromLatin1(displayName)} +
                                 arguments) == 0;
}

// Asks the window manager to move the program's wide window (the dashboard) to `at`, as a person
// dragging it there does.
void moveDashboard(const QByteArray& displayName, long pid, const QPoint& at) {
    Display* display = XOpenDisplay(displayName.constData());
    if (!display) {
        return;
    }
    for (const long window : cardinals(display, DefaultRootWindow(display), "_NET_CLIENT_LIST")) {
        const QList<long> owner = cardinals(display, Window(window), "_NET_WM_PID");
        if (!owner.isEmpty() && owner.first() == pid && rootRect(display, Window(window)).width() > 400) {
            XMoveWindow(display, Window(window), at.x(), at.y());
        }
    }
    XFlush(display);
    XCloseDisplay(display);
}

void click(const QByteArray& displayName, const QPoint& at) {
    Display* display = XOpenDisplay(displayName.constData());
    if (!display) {
        return;
    }
    XTestFakeMotionEvent(display, -1, at.x(), at.y(), CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, 20);
    XFlush(display);
    XCloseDisplay(display);
}

QString describe(const QList<QRect>& rects) {
    QStringList parts;
    for (const QRect& rect : rects) {
        parts
            << QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
    }
    return parts.join(QLatin1String("; "));
}

} // namespace

class TestWindowFitX11 : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    std::unique_ptr<PrivateXServer> m_x;
    std::unique_ptr<QProcess> m_app;
    std::unique_ptr<QProcess> m_tray;

    void startX(const char* screen) {
        m_x = std::make_unique<PrivateXServer>();
        QString error;
        QVERIFY2(m_x->start(true, &error, screen), qPrintable(error));
    }

    void startApp(const QString& scale, const QStringList& arguments) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", QString::fromLatin1(m_x->displayName()));
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("QT_SCALE_FACTOR", scale);
        environment.insert("XDG_RUNTIME_DIR", m_home.filePath("runtime"));
        environment.insert("XDG_CONFIG_HOME", m_home.filePath("config"));
        environment.insert("XDG_DATA_HOME", m_home.filePath("data"));
        environment.insert("XDG_CACHE_HOME", m_home.filePath("cache"));
        environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        environment.insert("QUILLVANE_BACKEND_URL",
                           QStringLiteral("http://127.0.0.1:%1").arg(closedLoopbackPort()));
        m_app = std::make_unique<QProcess>();
        m_app->setProcessEnvironment(environment);
        m_app->setWorkingDirectory(m_home.path());
        m_app->setProcessChannelMode(QProcess::ForwardedChannels);
        m_app->start(QStringLiteral(QUILLVANE_PATH), arguments);
        QVERIFY(m_app->waitForStarted(20000));
    }

    void startTray(const QString& edge, const QString& align) {
        m_tray = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", QString::fromLatin1(m_x->displayName()));
        m_tray->setProcessEnvironment(environment);
        m_tray->start(QStringLiteral("trayer"),
                      {"--edge", edge, "--align", align, "--widthtype", "request", "--height", "24",
                       "--SetDockType", "true", "--SetPartialStrut", "true", "--expand", "true"});
        QVERIFY(m_tray->waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(trayIsUp(m_x->displayName()) || m_tray->state() != QProcess::Running, 20000);
        QVERIFY2(m_tray->state() == QProcess::Running, m_tray->readAllStandardError().constData());
    }

    // Where the program's showing push button of that name lies inside `within`, as a screen reader finds
    // it; empty until it is there.
    QRect buttonIn(const QString& name, const QRect& within) {
        const std::optional<AtSpiClient::Object> app =
            m_accessibility.application(QStringLiteral("quillvane"));
        if (!app) {
            return {};
        }
        for (const auto& [label, button] :
             m_accessibility.showingOfRole(*app, QStringLiteral("push button"))) {
            if (label == name) {
                const QRect at = m_accessibility.screenExtents(button).value_or(QRect());
                if (within.contains(at)) {
                    return at;
                }
            }
        }
        return {};
    }

    // Where the program itself has its wide window (the dashboard), as it tells a screen reader: it
    // follows the X server's word on the window's place; empty until it is on the bus.
    QRect placeTheProgramKnows() {
        const std::optional<AtSpiClient::Object> app =
            m_accessibility.application(QStringLiteral("quillvane"));
        if (!app) {
            return {};
        }
        for (const auto& [label, frame] : m_accessibility.showingOfRole(*app, QStringLiteral("frame"))) {
            const QRect at = m_accessibility.screenExtents(frame).value_or(QRect());
            if (at.width() > 400) {
                return at;
            }
        }
        return {};
    }

    QString buttonsShown() {
        const std::optional<AtSpiClient::Object> app =
            m_accessibility.application(QStringLiteral("quillvane"));
        if (!app) {
            return QStringLiteral("(not on the accessibility bus)");
        }
        QStringList names;
        for (const auto& [label, button] :
             m_accessibility.showingOfRole(*app, QStringLiteral("push button"))) {
            names << label + QLatin1Char(' ') +
                         describe({m_accessibility.screenExtents(button).value_or(QRect())});
        }
        return names.join(QLatin1String(", "));
    }

    AtSpiClient m_accessibility;

private slots:
    void initTestCase() {
        // A window may go while the tree is walked (a popup closing): its requests fail, nothing more.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        QVERIFY(m_home.isValid());
        QDir(m_home.path()).mkpath("runtime");
        QFile::setPermissions(m_home.filePath("runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void cleanup() {
        for (QProcess* process : {m_app.get(), m_tray.get()}) {
            if (process && process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(10000)) {
                    process->kill();
                    process->waitForFinished(5000);
                }
            }
        }
        m_app.reset();
        m_tray.reset();
        m_x.reset();
    }

    void windowFitsTheWorkArea_data() {
        QTest::addColumn<QByteArray>("screen");
        QTest::addColumn<QString>("scale");
        for (const char* screen : {"1280x800x24", "1920x1080x24"}) {
            for (const char* scale : {"1", "1.25", "1.5", "2"}) {
                QTest::addRow("%s at %s", screen, scale) << QByteArray(screen) << QString::fromLatin1(scale);
            }
        }
    }
    void windowFitsTheWorkArea() {
        QFETCH(QByteArray, screen);
        QFETCH(QString, scale);
        startX(screen.constData());
        startApp(scale, {});
        const long pid = long(m_app->processId());
        Seen seen;
        // Framed (openbox sets the extents as it manages the window), then settled inside the work area.
        QTRY_VERIFY_WITH_TIMEOUT(!(seen = look(m_x->displayName(), pid)).frames.isEmpty(), 20000);
        QTRY_VERIFY2_WITH_TIMEOUT(
            (seen = look(m_x->displayName(), pid)).workArea.contains(seen.frames.first()),
            qPrintable(describe(seen.frames) + QStringLiteral(" outside ") + describe({seen.workArea})),
            5000);
        // And it stays there.
        QTest::qWait(500);
        seen = look(m_x->displayName(), pid);
        QVERIFY2(seen.frames.size() == 1 && seen.workArea.contains(seen.frames.first()),
                 qPrintable(describe(seen.frames) + QStringLiteral(" outside ") + describe({seen.workArea})));
    }

    // A tray (trayer) along each edge of a 1280 x 800 screen, its icons at that edge's far end.
    void trayPanelOpensOnTheScreen_data() {
        QTest::addColumn<QString>("edge");
        QTest::addColumn<QString>("align");
        QTest::newRow("top right") << "top"
                                   << "right";
        QTest::newRow("top left") << "top"
                                  << "left";
        QTest::newRow("bottom right") << "bottom"
                                      << "right";
        QTest::newRow("left, bottom") << "left"
                                      << "right";
        QTest::newRow("right, bottom") << "right"
                                       << "right";
    }
    void trayPanelOpensOnTheScreen() {
        QFETCH(QString, edge);
        QFETCH(QString, align);
        startX("1280x800x24");
        startTray(edge, align);
        startApp(QStringLiteral("1"), {QStringLiteral("--hidden")});
        const long pid = long(m_app->processId());
        Seen seen;
        // The icon, embedded in the tray.
        QTRY_VERIFY_WITH_TIMEOUT(!(seen = look(m_x->displayName(), pid)).others.isEmpty(), 20000);
        const QRect icon = seen.others.first();
        const QRect screen(0, 0, 1280, 800);
        QVERIFY2(screen.contains(icon), qPrintable(describe({icon})));
        click(m_x->displayName(), icon.center());
        // The panel: the narrow window (the dashboard may be up too, for the permissions sheet when no
        // sound server answers).
        QTRY_VERIFY_WITH_TIMEOUT(panelOf(seen = look(m_x->displayName(), pid)).isValid(), 10000);
        QTest::qWait(300);
        const QRect panel = panelOf(look(m_x->displayName(), pid));
        QVERIFY2(screen.contains(panel) && !panel.intersects(icon),
                 qPrintable(QStringLiteral("panel %1, icon %2").arg(describe({panel}), describe({icon}))));
        // Beside the tray, on the side away from its edge.
        if (edge == QLatin1String("top")) {
            QVERIFY2(panel.top() > icon.bottom(), qPrintable(describe({panel, icon})));
        } else if (edge == QLatin1String("bottom")) {
            QVERIFY2(panel.bottom() < icon.top(), qPrintable(describe({panel, icon})));
        } else if (edge == QLatin1String("left")) {
            QVERIFY2(panel.left() > icon.right(), qPrintable(describe({panel, icon})));
        } else {
            QVERIFY2(panel.right() < icon.left(), qPrintable(describe({panel, icon})));
        }
    }

    // Two monitors side by side, the dashboard on the right one, mostly; that monitor goes (unplugged,
    // or switched off): the dashboard comes back whole onto the one left, as the X server places it.
    void dashboardComesBackWhenItsMonitorGoes() {
        QString error;
        QVERIFY2(m_accessibility.connect(&error), qPrintable(error));
        startX("2400x1080x24");
        const QRect left(0, 0, 1300, 1080);
        QVERIFY(xrandr(m_x->displayName(), {"--setmonitor", "left", "1300/344x1080/286+0+0", "screen"}));
        QVERIFY(xrandr(m_x->displayName(), {"--setmonitor", "right", "1100/291x1080/286+1300+0", "none"}));
        startApp(QStringLiteral("1"), {});
        const long pid = long(m_app->processId());
        Seen seen;
        QTRY_VERIFY_WITH_TIMEOUT(!dashboardOf(seen = look(m_x->displayName(), pid)).isEmpty(), 20000);
        // Moved until both the X server and the program itself have it there: a request that reached the
        // window manager before it had placed the window is asked again.
        QRect known;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (moveDashboard(m_x->displayName(), pid, QPoint(1192, 200)),
             dashboardOf(seen = look(m_x->displayName(), pid)).left() > 1100 &&
                 (known = placeTheProgramKnows()).left() > 1100),
            qPrintable(describe(seen.frames) + QStringLiteral(", the program's own: ") + describe({known})),
            20000);

        QVERIFY(xrandr(m_x->displayName(), {"--delmonitor", "right"}));
        QTRY_VERIFY2_WITH_TIMEOUT(
            left.contains(dashboardOf(seen = look(m_x->displayName(), pid))),
            qPrintable(describe(seen.frames) + QStringLiteral(" not inside ") + describe({left})), 10000);
    }

    // The panel's Settings button opens the dashboard; the window manager closes it (Alt+F4), which
    // hides it. Each time after, a click on the tray icon opens the panel: the X server maps it.
    void trayIconOpensThePanelAfterTheDashboardClosed() {
        QString error;
        QVERIFY2(m_accessibility.connect(&error), qPrintable(error));
        startX("1280x800x24");
        startTray(QStringLiteral("top"), QStringLiteral("right"));
        startApp(QStringLiteral("1"), {QStringLiteral("--hidden")});
        const long pid = long(m_app->processId());
        Seen seen;
        QTRY_VERIFY_WITH_TIMEOUT(!(seen = look(m_x->displayName(), pid)).others.isEmpty(), 20000);
        const QRect icon = seen.others.first();
        for (int round = 1; round <= 4; ++round) {
            click(m_x->displayName(), icon.center());
            QRect panel;
            QTRY_VERIFY2_WITH_TIMEOUT(
                (panel = panelOf(look(m_x->displayName(), pid))).isValid(),
                qPrintable(QStringLiteral("round %1: no panel after a click on the icon, "
                                          "the program's windows: %2")
                               .arg(round)
                               .arg(describe(look(m_x->displayName(), pid).frames))),
                10000);
            QRect settings;
            QTRY_VERIFY2_WITH_TIMEOUT(
                !(settings = buttonIn(QStringLiteral("Settings"), panel)).isEmpty(),
                qPrintable(QStringLiteral("round %1: no Settings button in the panel at %2; "
                                          "the program's buttons: %3")
                               .arg(round)
                               .arg(describe({panel}), buttonsShown())),
                20000);
            click(m_x->displayName(), settings.center());
            QTRY_VERIFY_WITH_TIMEOUT(dashboardOf(look(m_x->displayName(), pid)).isValid() &&
                                         !panelOf(look(m_x->displayName(), pid)).isValid(),
                                     10000);
            QTest::qWait(300); // openbox gives it the focus
            chord(m_x->displayName(), {XK_Alt_L, XK_F4});
            QTRY_VERIFY_WITH_TIMEOUT(look(m_x->displayName(), pid).frames.isEmpty(), 10000);
            QCOMPARE(m_app->state(), QProcess::Running);
        }
    }
};

QTEST_GUILESS_MAIN(TestWindowFitX11)

#include "tst_window_fit_x11.moc"
