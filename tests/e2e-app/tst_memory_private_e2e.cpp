// The real program keeps its memory to itself: started as an ordinary user (uid 1001) whose shell allows
// core files, it sets its own core size limit to 0 and is not dumpable, so another process of the same user
// can neither read its memory nor its environment (the ptrace check) and a crash writes no core;
// QUILLVANE_ALLOW_CORE_DUMPS=1 leaves both as they were, for debugging.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace {
constexpr const char* kUser = "1001";

// Runs `command` with sh as uid 1001; returns its output.
QString asOtherUser(const QString& command, const QStringList& environment = {}) {
    QProcess shell;
    QStringList arguments{"--reuid=" + QString(kUser), "--regid=" + QString(kUser), "--clear-groups", "env"};
    arguments << environment << "sh"
              << "-c" << command;
    shell.start(QStringLiteral("setpriv"), arguments);
    shell.waitForFinished(30000);
    return QString::fromUtf8(shell.readAllStandardOutput() + shell.readAllStandardError());
}
} // namespace

class TestMemoryPrivate : public QObject {
    Q_OBJECT

private slots:
    void memoryIsPrivateUnlessAskedFor_data() {
        QTest::addColumn<QString>("allow");
        QTest::addColumn<bool>("open");
        QTest::newRow("default") << QString() << false;
        QTest::newRow("QUILLVANE_ALLOW_CORE_DUMPS=1") << "1" << true;
    }
    void memoryIsPrivateUnlessAskedFor() {
        if (::geteuid() != 0) {
            QSKIP("needs root to start the program as uid 1001 (as in CI)");
        }
        QFETCH(QString, allow);
        QFETCH(bool, open);
        QTemporaryDir home(QStringLiteral("/tmp/quillvane-private-XXXXXX")); // reachable by uid 1001
        QVERIFY(home.isValid());
        QVERIFY(QDir(home.path()).mkpath("run"));
        QVERIFY(QFile::setPermissions(home.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                       QFileDevice::ExeOwner));
        QVERIFY(::chown(qPrintable(home.path()), 1001, 1001) == 0);
        QVERIFY(::chown(qPrintable(home.filePath("run")), 1001, 1001) == 0);
        QStringList environment{"QUILLVANE=" QUILLVANE_PATH,
                                "HOME=" + home.path(),
                                "XDG_RUNTIME_DIR=" + home.filePath("run"),
                                "QT_QPA_PLATFORM=offscreen",
                                "QUILLVANE_BACKEND_URL=http://127.0.0.1:9",
                                "DBUS_SESSION_BUS_ADDRESS=disabled:"};
        if (!allow.isEmpty()) {
            environment << "QUILLVANE_ALLOW_CORE_DUMPS=" + allow;
        }
        // The user's shell allows core files; the program is stopped once it was looked at.
        const QString report = asOtherUser(
            "ulimit -c unlimited; cd \"$HOME\"; \"$QUILLVANE\" --hidden >/dev/null 2>&1 & app=$!; "
            "for i in $(seq 100); do grep -q 'Dictation coordinator started' "
            "\"$XDG_RUNTIME_DIR\"/quillvane/*.log "
            "2>/dev/null && break; sleep 0.1; done; "
            "grep 'Max core' /proc/$app/limits; "
            "if cat /proc/$app/environ >/dev/null 2>&1; then echo environ-readable; else echo "
            "environ-closed; fi; "
            "kill -TERM $app; wait $app",
            environment);
        const QString soft =
            report.section(QStringLiteral("Max core file size"), 1).simplified().section(' ', 0, 0);
        QVERIFY2(!soft.isEmpty(), qPrintable(report));
        QCOMPARE(soft, open ? QStringLiteral("unlimited") : QStringLiteral("0"));
        QVERIFY2(report.contains(open ? "environ-readable" : "environ-closed"), qPrintable(report));
    }
};

QTEST_GUILESS_MAIN(TestMemoryPrivate)
#include "tst_memory_private_e2e.moc"
