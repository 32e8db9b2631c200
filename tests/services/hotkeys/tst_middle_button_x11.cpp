// The middle button over a real Tk text view that owns the PRIMARY selection, on a private X server: a
// hold that becomes a dictation inserts only the dictation at the caret (the view pastes nothing and takes
// no focus); a plain click is the view's own middle-click paste, once.

#include "../insertion/PrivateXServer.h"
#include "ClaimedPressCount.h"
#include "MouseTriggerService.h"
#include "RunTask.h"
#include "TestDesktop.h"
#include "TextInsertionService.h"
#include "X11WindowInspector.h"

#include <QApplication>
#include <QProcess>
#include <QTest>

#include "X11Display.h" // after Qt: Xlib's macros clash with Qt's names

#include <X11/extensions/XTest.h>

namespace {
// The Tk window (middle_button_target.tcl) in a child process, with the state it reports.
class TkTarget {
public:
    TkTarget() {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                if (line == "ready") {
                    m_ready = true;
                }
                const QList<QByteArray> fields = line.split(' ');
                if (fields.size() == 4 && fields[0] == "state") {
                    doc = QString::fromUtf8(QByteArray::fromBase64(fields[1]));
                    field = QString::fromUtf8(QByteArray::fromBase64(fields[2]));
                    focus = QString::fromLatin1(fields[3]);
                }
            }
        });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    ~TkTarget() {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool start() {
        m_process.start("wish", {MIDDLE_BUTTON_TARGET_PATH});
        return m_process.waitForStarted(10000) && QTest::qWaitFor([this] { return m_ready; }, 30000);
    }

    QString doc;
    QString field;
    QString focus;

private:
    QProcess m_process;
    bool m_ready = false;
};
} // namespace

class TestMiddleButtonX11 : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<X11Display> m_display;
    ClaimedPressCount m_presses{"tst_middle_button_x11"};

    void button(bool down) {
        if (down) {
            m_presses.made();
        }
        XTestFakeButtonEvent(m_display->display(), 2, down ? True : False, CurrentTime);
        XSync(m_display->display(), False);
    }

private slots:
    void initTestCase() {
        m_display = X11Display::open();
        QVERIFY2(m_display && m_display->hasXTest(), "no X display with XTest");
    }

    void holdDictatesAndClickPastesOnce() {
        TkTarget target;
        QVERIFY(target.start());
        X11WindowInspector windows(m_display.get());
        // (Tk sets no _NET_WM_PID: the window is known by its title.)
        const auto frontIsTarget = [&] {
            const auto front = windows.frontmostWindow();
            return front && windows.windowTitle(front->windowId) == QStringLiteral("middle-button-target");
        };
        QTRY_VERIFY_WITH_TIMEOUT(frontIsTarget(), 20000);
        QTRY_COMPARE(target.doc, QStringLiteral("abc def"));
        QCOMPARE(target.focus, QStringLiteral(".field"));

        MouseTriggerService service(MouseTriggerService::buttonMonitors(testDesktop().openInputMonitor));
        int pressed = 0, released = 0;
        service.eventHandler = [&](const MouseTriggerEvent& event) {
            if (event.kind == MouseTriggerEvent::Kind::Pressed) {
                m_presses.reported();
            }
            ++(event.kind == MouseTriggerEvent::Kind::Pressed ? pressed : released);
        };
        service.setMode(MouseTriggerMode::Dictation);

        // Over the start of the view's text (the view is at the top of the window).
        Window child = None;
        int x = 0, y = 0;
        XTranslateCoordinates(m_display->display(), windows.frontmostWindow()->windowId, m_display->root(), 6,
                              6, &x, &y, &child);
        XTestFakeMotionEvent(m_display->display(), -1, x, y, CurrentTime);
        XSync(m_display->display(), False);

        // A hold longer than a click: a dictation, pasted at the caret when the button is let go.
        button(true);
        QTRY_COMPARE(pressed, 1);
        QTest::qWait(int(MouseTriggerService::clickReplayLimit.count()) + 150); // the user holds it
        button(false);
        QTRY_COMPARE(released, 1);
        TextInsertionService insertion(testDesktop().keys, testDesktop().windows,
                                       testDesktop().clipboard.get());
        runTask(insertion.pasteText(QStringLiteral("dictated")));
        QTRY_COMPARE(target.field, QStringLiteral("dictated"));
        QCOMPARE(target.doc, QStringLiteral("abc def"));
        QCOMPARE(target.focus, QStringLiteral(".field"));

        // A click: the view's own paste of PRIMARY ("def") at the pointer, once.
        button(true);
        QTRY_COMPARE(pressed, 2);
        button(false);
        QTRY_COMPARE(released, 2);
        QTRY_COMPARE(target.doc, QStringLiteral("defabc def"));
        // Another click pastes once more: each click is replayed exactly once.
        button(true);
        button(false);
        QTRY_COMPARE(released, 3);
        QTRY_COMPARE(target.doc, QStringLiteral("defdefabc def"));
        QCOMPARE(target.field, QStringLiteral("dictated"));
    }
};

int main(int argc, char** argv) {
    PrivateXServer server;
    QString error;
    if (!server.start(true, &error)) {
        qCritical("cannot start the private X server: %s", qPrintable(error));
        return 1;
    }
    qputenv("DISPLAY", server.displayName());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestMiddleButtonX11 test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_middle_button_x11.moc"
