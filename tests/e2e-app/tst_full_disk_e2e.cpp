// A full disk under the real program: its data folder is a small tmpfs, filled by another file while the
// user types a note. The note's page says the text is not saved yet; once the file is removed, the text
// reaches notes.json: on the program's own retry, and when the program is ended at once (SIGTERM).
//
// On the services of scripts/test-session; mounting needs root (as in CI). The backend address answers
// nothing (not needed here).

#include "AtSpiClient.h"
#include "ProgramLog.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

#include "ClickByName.h" // Xlib last

namespace {

const QString kApplication = QStringLiteral("quillvane");
const QString kTyped = QStringLiteral("bread and cheese");
const QString kNotSavedYet = QStringLiteral("Not saved yet");

// The body of the first note in the notes file; empty when there is none.
QString storedBody(const QString& notesFile) {
    QFile file(notesFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QJsonArray notes = QJsonDocument::fromJson(file.readAll()).array();
    return notes.isEmpty() ? QString() : notes.first().toObject().value(QStringLiteral("body")).toString();
}

} // namespace

class TestFullDiskEndToEnd : public QObject {
    Q_OBJECT

    AtSpiClient m_accessibility;
    XTestInjector m_pointer;

    QStringList shownNames() {
        const auto app = m_accessibility.application(kApplication);
        return app ? m_accessibility.showingNames(*app) : QStringList();
    }
    bool showsNotSavedYet() {
        for (const QString& name : shownNames()) {
            if (name.startsWith(kNotSavedYet)) {
                return true;
            }
        }
        return false;
    }

    bool click(const QString& role, const QString& name) {
        return ClickByName::clickObject(m_accessibility, m_pointer, kApplication, role, name);
    }

private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariable("DISPLAY").isEmpty(), "no X display: run under scripts/test-session");
        if (::geteuid() != 0) {
            QSKIP("needs root to mount a small tmpfs (as in CI)");
        }
        QVERIFY(m_pointer.isOpen());
        QString error;
        QVERIFY2(m_accessibility.connect(&error), qPrintable(error));
    }

    void noteTypedOnAFullDiskIsSavedOnceThereIsRoom_data() {
        QTest::addColumn<bool>("quitAtOnce");
        QTest::newRow("the program's own retry") << false;
        QTest::newRow("SIGTERM as soon as there is room") << true;
    }

    void noteTypedOnAFullDiskIsSavedOnceThereIsRoom() {
        QFETCH(bool, quitAtOnce);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString data = root.filePath("data");
        QVERIFY(QDir().mkpath(data));
        QCOMPARE(QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=512k,mode=0700", "tmpfs", data}), 0);
        const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {"-l", data}); });
        const QString notesFile = data + "/quillvane/notes.json";
        const QString filler = data + "/filler";

        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name :
             {"QUILLVANE_BACKEND_LOCAL_URL", "QUILLVANE_BACKEND_REMOTE_URL", "QUILLVANE_APP_ENV"}) {
            environment.remove(name);
        }
        environment.insert("QUILLVANE_BACKEND_URL", "http://127.0.0.1:9");
        environment.insert("XDG_CONFIG_HOME", root.filePath("config"));
        environment.insert("XDG_DATA_HOME", data);
        environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        environment.remove("QT_QPA_PLATFORM");
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.setWorkingDirectory(root.path());
        app.start(BUILD_DIR "/bin/quillvane", {});
        QVERIFY(app.waitForStarted());
        ProgramLog log(app);
        const auto stop = qScopeGuard([&] {
            if (app.state() != QProcess::NotRunning) {
                app.kill();
                app.waitForFinished(5000);
            }
        });

        // A new note, written while there is room.
        QVERIFY2(click("page tab", "Notes"), log.tail().constData());
        QVERIFY2(click(ClickByName::kPushButton, "New Note"), log.tail().constData());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(notesFile).size() > 0, 10000);
        QCOMPARE(storedBody(notesFile), QString());

        // Another file takes the rest of the disk; the user types.
        QProcess::execute("dd", {"if=/dev/zero", "of=" + filler, "bs=4k", "status=none"});
        QVERIFY(QFileInfo(filler).size() > 0);
        QVERIFY2(click("text", "Note text"), log.tail().constData());
        QCOMPARE(QProcess::execute("xdotool", {"type", "--delay", "40", kTyped}), 0);
        QTRY_VERIFY2_WITH_TIMEOUT(showsNotSavedYet(), qPrintable(shownNames().join(" | ")), 20000);
        QCOMPARE(storedBody(notesFile), QString());

        // Room again.
        QVERIFY(QFile::remove(filler));
        if (quitAtOnce) {
            QVERIFY(::kill(pid_t(app.processId()), SIGTERM) == 0);
            QVERIFY2(app.waitForFinished(30000), "still running 30 s after SIGTERM");
            QCOMPARE(storedBody(notesFile), kTyped);
        } else {
            // The retry comes within its longest interval (30 s) of the last failure.
            QTRY_COMPARE_WITH_TIMEOUT(storedBody(notesFile), kTyped, 45000);
            QTRY_VERIFY2_WITH_TIMEOUT(!showsNotSavedYet(), qPrintable(shownNames().join(" | ")), 10000);
        }
    }
};

QTEST_GUILESS_MAIN(TestFullDiskEndToEnd)
#include "tst_full_disk_e2e.moc"
