// The clipboard outlives the application: a child process (ClipboardExitChild.cpp) owns the clipboard
// with the user's bytes, as a paste's restore leaves it, on a private X server where a stand-in clipboard
// manager (the owner of CLIPBOARD_MANAGER, here in the test) runs. When the child is ended by SIGTERM, the
// manager is asked to save (SAVE_TARGETS) before the child goes, and fetches the user's bytes from it.

#include "PrivateXServer.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>
#include <optional>
#include <utility>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

namespace {

// Keeps what the clipboard's owner offers when asked to, as a clipboard manager does: on a SAVE_TARGETS
// request it reads TARGETS and the text from the CLIPBOARD owner, then answers the requestor.
class FakeClipboardManager {
public:
    // Closing the connection ends the fake's ownership of CLIPBOARD_MANAGER, since the X server
    // destroys the connection's window, so the next row's server starts without a manager.
    ~FakeClipboardManager() {
        if (m_display) {
            XCloseDisplay(m_display);
        }
    }

    // Returns true only if this connection really became the owner of CLIPBOARD_MANAGER; false
    // also when the display cannot be opened, which leaves serve() and the destructor doing
    // nothing.
    bool start(const QByteArray& displayName) {
        // A requestor gone before its answer is an error that ends nothing, as in any clipboard manager.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        m_display = XOpenDisplay(displayName.constData());
        if (!m_display) {
            return false;
        }
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        m_manager = XInternAtom(m_display, "CLIPBOARD_MANAGER", False);
        m_clipboard = XInternAtom(m_display, "CLIPBOARD", False);
        m_saveTargets = XInternAtom(m_display, "SAVE_TARGETS", False);
        m_targets = XInternAtom(m_display, "TARGETS", False);
        m_utf8 = XInternAtom(m_display, "UTF8_STRING", False);
        m_property = XInternAtom(m_display, "FAKE_MANAGER_DATA", False);
        // Ownership is taken before the child starts or after its ready line, depending on the
        // row, which decides whether the restore's save can reach a manager.
        XSetSelectionOwner(m_display, m_manager, m_window, CurrentTime);
        return XGetSelectionOwner(m_display, m_manager) == m_window;
    }

    // Handles the requests that arrived (none before start()).
    void serve() {
        // XPending makes this drain only what has already arrived and never block, so the test
        // loop can call it on every poll.
        while (m_display && XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type != SelectionRequest || event.xselectionrequest.selection != m_manager) {
                continue;
            }
            const XSelectionRequestEvent request = event.xselectionrequest;
            // With answerLate set, the answer to the first save stays in m_late and is only sent
            // here, once a second request, the exit's save, has come in.
            if (m_late) {
                // The answer held back reaches its requestor just as the next request is served.
                XSendEvent(m_display, m_late->xselection.requestor, False, NoEventMask, &*m_late);
                XSync(m_display, False);
                m_late.reset();
            }
            bool kept = false;
            // Only SAVE_TARGETS is counted and served; any other target is answered with property
            // None, a refusal.
            if (request.target == m_saveTargets) {
                ++saveRequests;
                // TARGETS is read before the text, so targetsOffered reflects what the owner
                // listed even if the text fetch fails; saved changes only when the UTF8_STRING
                // fetch succeeds.
                const std::optional<QByteArray> list = fetch(m_targets);
                targetsOffered = list ? atomNames(*list) : QStringList();
                if (const std::optional<QByteArray> text = fetch(m_utf8)) {
                    kept = true;
                    saved = *text;
                }
            }
            XEvent answer{};
            answer.xselection.type = SelectionNotify;
            answer.xselection.requestor = request.requestor;
            answer.xselection.selection = request.selection;
            answer.xselection.target = request.target;
            // A requestor that named no property is answered on the target atom; an answer whose
            // text was not kept carries None, which a requestor reads as a failed save.
            answer.xselection.property = kept ? (request.property ? request.property : request.target) : None;
            answer.xselection.time = request.time;
            // std::exchange clears the flag as it reads it, so at most one answer per row is held
            // back.
            if (std::exchange(answerLate, false)) {
                m_late = answer;
                continue;
            }
            XSendEvent(m_display, request.requestor, False, NoEventMask, &answer);
            XFlush(m_display);
        }
    }

    bool answerLate = false; // the next answer waits for the request after it
    // Counts every SAVE_TARGETS request, including ones whose text could not be fetched.
    int saveRequests = 0;
    QStringList targetsOffered;
    QByteArray saved;

private:
    // Asks the CLIPBOARD owner to write the target into FAKE_MANAGER_DATA on the fake's window and
    // waits up to five seconds, polling the connection in 20 ms slices, for the matching
    // SelectionNotify; nullopt on timeout, refusal or unreadable data.
    std::optional<QByteArray> fetch(Atom target) {
        // Deleting first keeps a value left from an earlier fetch from being read as this one's.
        XDeleteProperty(m_display, m_window, m_property);
        XConvertSelection(m_display, m_clipboard, target, m_property, m_window, CurrentTime);
        XFlush(m_display);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        XEvent event;
        while (!XCheckTypedWindowEvent(m_display, m_window, SelectionNotify, &event)) {
            if (std::chrono::steady_clock::now() > deadline) {
                return std::nullopt;
            }
            pollfd descriptor{ConnectionNumber(m_display), POLLIN, 0};
            poll(&descriptor, 1, 20);
        }
        if (event.xselection.property == None) {
            return std::nullopt;
        }
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        // The length is in 32-bit units, so up to 4 MiB is read; passing True deletes the property
        // after reading.
        if (XGetWindowProperty(m_display, m_window, m_property, 0, 1 << 20, True, AnyPropertyType, &type,
                               &format, &count, &remaining, &data) != Success ||
            !data) {
            return std::nullopt;
        }
        QByteArray bytes;
        // Xlib hands back format-32 items as longs, eight bytes each on 64-bit systems; narrowing
        // each to four bytes lets atomNames step by 4, so three target atoms become 12 bytes.
        if (format == 32) {
            for (unsigned long i = 0; i < count; ++i) {
                const quint32 item = static_cast<quint32>(reinterpret_cast<unsigned long*>(data)[i]);
                bytes.append(reinterpret_cast<const char*>(&item), sizeof item);
            }
        } else {
            bytes = QByteArray(reinterpret_cast<const char*>(data), int(count));
        }
        XFree(data);
        return bytes;
    }

    // Any trailing bytes short of a full atom are ignored, and atoms the server cannot name are
    // skipped rather than listed.
    QStringList atomNames(const QByteArray& list) {
        QStringList names;
        for (qsizetype offset = 0; offset + 4 <= list.size(); offset += 4) {
            quint32 atom = 0;
            memcpy(&atom, list.constData() + offset, sizeof atom);
            if (char* name = XGetAtomName(m_display, atom)) {
                names << QString::fromLatin1(name);
                XFree(name);
            }
        }
        return names;
    }

    Display* m_display = nullptr;
    std::optional<XEvent> m_late;
    Window m_window = None;
    Atom m_manager = None, m_clipboard = None, m_saveTargets = None, m_targets = None, m_utf8 = None,
         m_property = None;
};

// Absent never starts the fake; FromTheStart owns the selection before the child runs; AfterReady
// takes it only after the ready line; AnswersLate runs from the start but holds back its first
// answer.
enum class Manager { Absent, FromTheStart, AfterReady, AnswersLate };

} // namespace

// Needed so Manager can be a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(Manager)

class TestClipboardHandOff : public QObject {
    Q_OBJECT

    PrivateXServer m_x;
    QTemporaryDir m_runtime;
    QProcess m_child;

    // Yields an empty string when the log cannot be opened, so the log checks below fail and print
    // it.
    QString childLog(const QString& path) const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private slots:
    // Each row gets a fresh private X server, so no clipboard owner or manager carries over
    // between rows.
    void init() {
        QVERIFY(m_runtime.isValid());
        QString error;
        QVERIFY2(m_x.start(false, &error), qPrintable(error));
    }

    // Kills a child left running by a failed check before the X server it uses is stopped.
    void cleanup() {
        if (m_child.state() != QProcess::NotRunning) {
            m_child.kill();
            m_child.waitForFinished(5000);
        }
        m_x.stop();
    }

    void userClipboardGoesToTheManagerBeforeTheEnd_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<Manager>("manager");
        QTest::addColumn<bool>("savedAtOnce"); // handed over as soon as the user's bytes were back
        QTest::newRow("restored, manager started later") << "restored" << Manager::AfterReady << false;
        QTest::newRow("restored, manager running") << "restored" << Manager::FromTheStart << true;
        // Its answer to the save asked at the restore comes only while the way out's save is served.
        QTest::newRow("restored, manager answers late") << "restored" << Manager::AnswersLate << true;
        QTest::newRow("quit while the restore waits") << "pending" << Manager::FromTheStart << false;
        QTest::newRow("no manager") << "restored" << Manager::Absent << false;
    }

    void userClipboardGoesToTheManagerBeforeTheEnd() {
        QFETCH(QString, mode);
        QFETCH(Manager, manager);
        QFETCH(bool, savedAtOnce);
        FakeClipboardManager fake;
        if (manager == Manager::FromTheStart || manager == Manager::AnswersLate) {
            QVERIFY(fake.start(m_x.displayName()));
            fake.answerLate = manager == Manager::AnswersLate;
        }

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", QString::fromLatin1(m_x.displayName()));
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("XDG_RUNTIME_DIR", m_runtime.path());
        m_child.setProcessEnvironment(environment);
        // The child's stderr shows up in the test output while its stdout stays readable for the
        // ready line.
        m_child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_child.start(QStringLiteral(CLIPBOARD_EXIT_CHILD_PATH), {mode});
        QVERIFY(m_child.waitForStarted(20000));
        QByteArray output;
        // The fake answers only inside serve(), so every wait on the child goes through this loop,
        // which also gathers the child's stdout as it arrives.
        const auto serveUntil = [&](const std::function<bool()>& done, int ms) {
            return QTest::qWaitFor(
                [&] {
                    fake.serve();
                    output += m_child.readAllStandardOutput();
                    return done();
                },
                ms);
        };
        QVERIFY(serveUntil([&] { return output.contains('\n') || m_child.state() == QProcess::NotRunning; },
                           30000));
        QVERIFY2(output.startsWith("ready "), output.constData());
        // Skips the six characters of "ready " to keep the runtime log path the child printed.
        const QString logPath = QString::fromUtf8(output.trimmed().mid(6));

        // Clearing saved here means the final comparison can only pass if the exit path handed the
        // bytes over again.
        if (savedAtOnce) {
            QVERIFY(serveUntil([&] { return fake.saveRequests > 0; }, 10000));
            QCOMPARE(fake.saved, QByteArray("the user's own words"));
            fake.saved.clear();
        } else if (manager == Manager::FromTheStart) {
            // In the pending row the clipboard holds our pasted text, so after 300 ms nothing may
            // have been offered to the manager.
            QTest::qWait(300);
            fake.serve();
            QCOMPARE(fake.saveRequests, 0); // our own pasted text is never handed over
        }
        if (manager == Manager::AfterReady) {
            QVERIFY(fake.start(m_x.displayName()));
        }
        // The baseline lets the final check demand exactly one more save request, made by the exit
        // path.
        const int requestsBefore = fake.saveRequests;

        // A normal exit with status 0 after SIGTERM shows the signal went through the orderly exit
        // rather than killing the child.
        QCOMPARE(::kill(pid_t(m_child.processId()), SIGTERM), 0);
        QVERIFY(serveUntil([&] { return m_child.state() == QProcess::NotRunning; }, 20000));
        QCOMPARE(m_child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_child.exitCode(), 0);
        const QString log = childLog(logPath);
        if (manager == Manager::Absent) {
            QVERIFY2(log.contains("No clipboard manager runs"), qPrintable(log));
            return;
        }
        // For AnswersLate this also proves the held-back answer did not stop the exit's own save
        // from being served.
        QCOMPARE(fake.saveRequests, requestsBefore + 1);
        QVERIFY2(fake.targetsOffered.contains("UTF8_STRING"), qPrintable(fake.targetsOffered.join(' ')));
        QCOMPARE(fake.saved, QByteArray("the user's own words"));
        QVERIFY2(log.contains("Handed the clipboard to the clipboard manager"), qPrintable(log));
    }
};

QTEST_GUILESS_MAIN(TestClipboardHandOff)
#include "tst_clipboard_handoff.moc"
