// Who gets the text of a paste: the window it is for, and nobody else. Another client that keeps asking
// for the clipboard (as clipboard managers do), a window that grabbed the keyboard (as a password prompt
// does), and Debian's clipboard managers as installed (CopyQ, Parcellite, Clipman) all get nothing of it,
// and a paste the target did not take fails instead of passing for delivered. The target's requests are
// answered at once, whatever loop the main thread runs.

#ifdef INSERTION_X11_WITHOUT_XRES
#define INSERTION_X11_XVFB_ARGUMENTS                                                                         \
    { "-extension", "X-Resource" }
#endif

#include "ClipboardRestorer.h"
#include "InsertionTestSupport.h"
#include "RunTask.h"
#include "RuntimeLogCapture.h"
#include "TestDesktop.h"
#include "TextInsertionService.h"

#include <QClipboard>
#include <QMimeData>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include "SelectionOffer.h"
#include "X11Display.h"
#include "X11WindowInspector.h"

namespace {

// A client of its own that asks for the clipboard's text every few milliseconds (clipboard_probe watch).
class Snooper {
public:
    Snooper() {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                if (line.startsWith("data ")) {
                    m_seen << QString::fromUtf8(QByteArray::fromBase64(line.mid(5)));
                } else if (line == "watching") {
                    m_watching = true;
                }
            }
        });
        m_process.start(CLIPBOARD_PROBE_PATH, {"watch", "3"});
    }
    ~Snooper() {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool waitUntilWatching() {
        return QTest::qWaitFor([this] { return m_watching; }, 10000);
    }
    const QStringList& seen() const { return m_seen; }

private:
    QProcess m_process;
    QStringList m_seen;
    bool m_watching = false;
};

// Everything the clipboard's owner hands a client that is not the target: its text, read from the X server.
// With `windowPid`, the probe's window carries that _NET_WM_PID ("self": its own).
QString clipboardTextSeenByAnotherClient(const QString& windowPid = {}) {
    QProcess probe;
    if (!windowPid.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("CLIPBOARD_PROBE_WM_PID", windowPid);
        probe.setProcessEnvironment(environment);
    }
    probe.start(CLIPBOARD_PROBE_PATH, {"read"});
    if (!QTest::qWaitFor([&] { return probe.state() == QProcess::NotRunning; }, 10000)) {
        probe.kill();
        probe.waitForFinished();
        return QStringLiteral("(timed out)");
    }
    for (const QByteArray& line : probe.readAllStandardOutput().split('\n')) {
        if (line.startsWith("data UTF8_STRING ")) {
            return QString::fromUtf8(QByteArray::fromBase64(line.mid(17)));
        }
    }
    return {};
}

const QString kDictated = QStringLiteral("a private sentence for one window");

// Another X connection of this process, with a window of its own.
struct OwnConnection {
    Display* display = XOpenDisplay(nullptr);
    Window window =
        display ? XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0) : None;
    OwnConnection() {
        if (display) {
            XSync(display, False);
        }
    }
    ~OwnConnection() {
        if (display) {
            XCloseDisplay(display);
        }
    }
    OwnConnection(const OwnConnection&) = delete;
    OwnConnection& operator=(const OwnConnection&) = delete;
};

// Whether the X server says which process each client is (the X-Resource extension).
#ifdef INSERTION_X11_WITHOUT_XRES
constexpr bool kServerKnowsClients = false;
#else
constexpr bool kServerKnowsClients = true;
#endif

} // namespace

class TestPasteRecipientsX11 : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<X11Display> m_display;
    std::shared_ptr<X11WindowInspector> m_windows;

private slots:
    void initTestCase() {
        m_display = X11Display::open();
        QVERIFY2(m_display, "no X display");
        m_windows = std::make_shared<X11WindowInspector>(m_display.get());
    }

    void init() {
        if (!kServerKnowsClients &&
            QByteArray(QTest::currentTestFunction()) != "whoCountsAsTheTargetsProgram") {
            QSKIP("run on a server with the X-Resource extension");
        }
    }

    void cleanup() {
        QTRY_VERIFY_WITH_TIMEOUT(!testDesktop().clipboard->hasPendingRestore(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_windows->frontmostWindow(), 10000);
    }

    // Another client asks for the clipboard every 3 ms while the paste runs: the target gets the text,
    // the other client only ever gets the user's own clipboard.
    void onlyTheTargetGetsTheText() {
        TargetProcess target(INSERTION_TARGET_PATH);
        QVERIFY(startWithUserClipboard(target, *m_windows));
        Snooper snooper;
        QVERIFY(snooper.waitUntilWatching());
        QTRY_COMPARE_WITH_TIMEOUT(snooper.seen().value(0), kUserText, 10000);

        RuntimeLogCapture log;
        TextInsertionService service(testDesktop().keys, m_windows, testDesktop().clipboard.get());
        runTask(service.pasteText(kDictated));
        QTRY_COMPARE_WITH_TIMEOUT(target.text(), kDictated, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!testDesktop().clipboard->hasPendingRestore(), 10000);
        verifyUserClipboard(target);
        QTest::qWait(100);
        QVERIFY2(!snooper.seen().contains(kDictated), qPrintable(snooper.seen().join(" | ")));
        QVERIFY(log.lines().filter("Refused the offered text on CLIPBOARD").size() == 1);
    }

    // The target's request reaches our connection while the main thread runs a loop that only processes
    // what is there and never sleeps (as a wait for a condition does), and a call of ours that waits for a
    // reply reads it into Xlib's queue first, where the socket no longer shows it. It is answered all the
    // same. (It waited until the connection next received something, seconds later; the target's toolkit,
    // which pairs answers with requests by window alone, then took it for its next request's and pasted
    // nothing.)
    void aRequestIsAnsweredWhileTheLoopNeverSleeps() {
        const OwnConnection connection;
        QVERIFY(connection.display);
        Display* requestor = connection.display;
        const Window window = connection.window;

        SelectionOfferer* offers = testDesktop().clipboard->offers();
        QVERIFY(offers);
        SelectionOfferer::Target target;
        target.window = window;
        const auto offer = offers->offer(SelectionOffer::Selection::Clipboard, kDictated, target);
        QVERIFY(offer);

        const Atom clipboard = XInternAtom(requestor, "CLIPBOARD", False);
        const Atom utf8 = XInternAtom(requestor, "UTF8_STRING", False);
        const Atom property = XInternAtom(requestor, "QUILLVANE_TEST_PASTE", False);
        XConvertSelection(requestor, clipboard, utf8, property, window, CurrentTime);
        XSync(requestor, False);   // the server has passed the request on to the offering connection
        QVERIFY(offer->isOwned()); // a round trip there: the request is read into Xlib's queue

        XEvent answer{};
        const bool answered = QTest::qWaitFor(
            [&] { return XCheckTypedWindowEvent(requestor, window, SelectionNotify, &answer); }, 3000);
        QVERIFY2(answered, "the request was left in the queue");
        QCOMPARE(answer.xselection.property, property);
        QCOMPARE(offer->fetchCount(), 1);
        offer->withdraw();
    }

    // The text is for a window of this process. Another X connection of the same process gets it (alacritty
    // and LibreOffice ask from another connection than their window's, with no _NET_WM_PID there); another
    // program gets nothing, whatever _NET_WM_PID its window shows, its own or the target's.
    //
    // Built as tst_paste_recipients_noxres_x11, on a server without the X-Resource extension, which cannot
    // say whose a connection is: there the window's _NET_WM_PID is all there is, and only a window naming
    // the target's process gets the text (another connection of the target's, with no _NET_WM_PID, does not).
    void whoCountsAsTheTargetsProgram_data() {
        QTest::addColumn<QString>("requestor"); // "own connection", or the probe's window's _NET_WM_PID
        QTest::addColumn<bool>("given");
        QTest::newRow("another connection of the target's process")
            << "own connection" << kServerKnowsClients;
        QTest::newRow("another program, its window naming itself") << "self" << false;
        QTest::newRow("another program, its window naming the target's process")
            << QString::number(QCoreApplication::applicationPid()) << !kServerKnowsClients;
    }
    void whoCountsAsTheTargetsProgram() {
        QFETCH(QString, requestor);
        QFETCH(bool, given);
        const OwnConnection targetConnection;
        QVERIFY(targetConnection.display);
        const Window targetWindow = targetConnection.window;

        SelectionOfferer* offers = testDesktop().clipboard->offers();
        QVERIFY(offers);
        SelectionOfferer::Target target;
        target.window = targetWindow;
        target.processId = QCoreApplication::applicationPid();
        const auto offer = offers->offer(SelectionOffer::Selection::Clipboard, kDictated, target);
        QVERIFY(offer);
        const auto withdraw = qScopeGuard([&offer] { offer->withdraw(); });

        QString received;
        if (requestor == QLatin1String("own connection")) {
            const OwnConnection connection;
            QVERIFY(connection.display);
            Display* other = connection.display;
            const Window window = connection.window;
            const Atom property = XInternAtom(other, "QUILLVANE_TEST_PASTE", False);
            XConvertSelection(other, XInternAtom(other, "CLIPBOARD", False),
                              XInternAtom(other, "UTF8_STRING", False), property, window, CurrentTime);
            XSync(other, False);
            XEvent answer{};
            QVERIFY(QTest::qWaitFor(
                [&] { return XCheckTypedWindowEvent(other, window, SelectionNotify, &answer); }, 5000));
            if (answer.xselection.property == property) {
                Atom type = None;
                int format = 0;
                unsigned long count = 0, remaining = 0;
                unsigned char* data = nullptr;
                XGetWindowProperty(other, window, property, 0, 1 << 16, True, AnyPropertyType, &type, &format,
                                   &count, &remaining, &data);
                if (data) {
                    received = QString::fromUtf8(reinterpret_cast<const char*>(data), int(count));
                    XFree(data);
                }
            }
        } else {
            received = clipboardTextSeenByAnotherClient(requestor);
        }
        QCOMPARE(received, given ? kDictated : QString());
        // (The probe reads every text target it is offered: one fetch each.)
        if (given && requestor != QLatin1String("own connection")) {
            QVERIFY(offer->fetchCount() >= 1);
        } else {
            QCOMPARE(offer->fetchCount(), given ? 1 : 0);
        }
        QCOMPARE(offer->refusalCount(), given ? 0 : 1);
    }

    // A window that grabbed the keyboard gets the paste keys but not the text; the window the text was for
    // gets nothing either, so the paste fails (the caller keeps the words for Retry).
    void aWindowThatGrabsTheKeyboardGetsNothing() {
        TargetProcess prompt(INSERTION_TARGET_PATH);
        QVERIFY(prompt.start({"--title", "Choose password for new keyring"}));
        QVERIFY(waitUntilFrontmost(*m_windows, prompt));
        TargetProcess target(INSERTION_TARGET_PATH);
        QVERIFY(startWithUserClipboard(target, *m_windows));
        const quint64 targetWindow = m_windows->frontmostWindow()->windowId;
        QCOMPARE(prompt.request("grab"), QByteArray("done"));
        // The case is a grab while another window is in front. Under load the window manager has been seen
        // to hand the front back to the prompt around its grab (the paste then was the prompt's, as it is
        // for whatever window is in front): the target is put in front again.
        const auto targetInFront = [&] {
            const auto front = m_windows->frontmostWindow();
            return front && front->processId == target.pid();
        };
        if (!QTest::qWaitFor(targetInFront, 2000)) {
            qWarning("The prompt's grab left the target behind it; activating the target again");
            QVERIFY(m_windows->requestActivation(targetWindow));
            QVERIFY(QTest::qWaitFor(targetInFront, 10000));
        }

        TextInsertionService service(testDesktop().keys, m_windows, testDesktop().clipboard.get());
        const auto error = expectFailure<TextInsertionError>(service.pasteText(kDictated));
        QCOMPARE(error.kind(), TextInsertionError::Kind::PasteNotTaken);
        QVERIFY(prompt.keys().contains("ctrl+v")); // the keys went to the prompt...
        QCOMPARE(prompt.text(), QString());        // ...which got nothing to paste
        QCOMPARE(target.text(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!testDesktop().clipboard->hasPendingRestore(), 10000);
        verifyUserClipboard(target);
    }

    // Debian 12's clipboard managers as they are installed (no settings of ours): none keeps the text, and
    // none makes the target paste something else (some take the clipboard back when they find it empty).
    void clipboardManagersAsInstalled_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("CopyQ") << "copyq" << QStringList{"--start-server"};
        QTest::newRow("Parcellite") << "parcellite" << QStringList{"-n"};
        QTest::newRow("Clipman") << "xfce4-clipman" << QStringList{};
    }
    void clipboardManagersAsInstalled() {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QProcessEnvironment environment = environmentWithHome(home.path());
        QProcess manager;
        manager.setProcessEnvironment(environment);
        manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        manager.start(program, arguments);
        QVERIFY2(manager.waitForStarted(10000), qPrintable(program));
        const auto stop = qScopeGuard([&] {
            manager.terminate();
            if (!manager.waitForFinished(5000)) {
                manager.kill();
                manager.waitForFinished();
            }
        });
        QTest::qWait(1500); // its clipboard watch starts after its window

        TargetProcess target(INSERTION_TARGET_PATH);
        QVERIFY(startWithUserClipboard(target, *m_windows));
        QTest::qWait(500);
        TextInsertionService service(testDesktop().keys, m_windows, testDesktop().clipboard.get());
        runTask(service.pasteText(kDictated));
        QTRY_COMPARE_WITH_TIMEOUT(target.text(), kDictated, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!testDesktop().clipboard->hasPendingRestore(), 10000);
        // Whoever owns the clipboard now (the user's content, or a manager's copy of it) serves the user's
        // text, for a while after too.
        for (int check = 0; check < 5; ++check) {
            QCOMPARE(clipboardTextSeenByAnotherClient(), kUserText);
            QTest::qWait(200);
        }
        if (program == QLatin1String("copyq")) {
            QProcess history;
            history.setProcessEnvironment(environment);
            history.start("copyq", {"eval", "--",
                                    "var s = ''; for (var i = 0; i < size(); ++i) "
                                    "s += str(read(i)) + '\\n'; s"});
            QVERIFY(QTest::qWaitFor([&] { return history.state() == QProcess::NotRunning; }, 20000));
            const QByteArray rows = history.readAllStandardOutput();
            QVERIFY2(!rows.contains(kDictated.toUtf8()), rows.constData());
            QProcess exit;
            exit.setProcessEnvironment(environment);
            exit.start("copyq", {"exit"});
            (void)QTest::qWaitFor([&] { return exit.state() == QProcess::NotRunning; }, 10000);
        }
    }
};

INSERTION_X11_TEST_MAIN(TestPasteRecipientsX11)
#include "tst_paste_recipients_x11.moc"
