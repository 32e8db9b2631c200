// The real program's command line without any display: --help, --version and a mistake are answered
// before a window system is looked for.

#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void answersWithoutADisplay_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("standardOutput");
        QTest::addColumn<QString>("standardError");

        QTest::newRow("help") << QStringList{"--help"} << 0 << "--screenshot <file>" << QString();
        QTest::newRow("short help") << QStringList{"-h"} << 0 << "Usage: quillvane" << QString();
        QTest::newRow("version") << QStringList{"--version"} << 0 << "quillvane " << QString();
        QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << QString()
                                        << "Unknown option 'bogus'.\nUsage: quillvane [--hidden]";
        QTest::newRow("missing value")
            << QStringList{"--screenshot"} << 2 << QString() << "Missing value after '--screenshot'.\nUsage:";
        QTest::newRow("stray argument")
            << QStringList{"extra"} << 2 << QString() << "unexpected argument 'extra'\nUsage:";
        // Qt's own options stay Qt's: no complaint about them.
        QTest::newRow("qt option") << QStringList{"-platform", "offscreen", "--version"} << 0 << "quillvane "
                                   << QString();
    }

    void answersWithoutADisplay() {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, standardOutput);
        QFETCH(QString, standardError);

        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Every route to a display is removed, so a program that looked for a window system before
        // answering would fail here; a pass shows the answer comes first.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            environment.remove(QString::fromLatin1(name));
        }
        program.setProcessEnvironment(environment);
        // QUILLVANE_PATH has to expand to a string literal, since QStringLiteral only accepts one.
        program.start(QStringLiteral(QUILLVANE_PATH), arguments);
        // The thirty-second limit turns a program that hangs, for instance one waiting on a
        // display, into a failed row instead of a stalled run.
        QVERIFY(program.waitForFinished(30000));
        const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        // NormalExit rules out a crash, which would otherwise leave an exit code that means
        // nothing.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        // On a wrong code the message shows the code that came back and standard error, so the
        // cause is visible in the log.
        QVERIFY2(program.exitCode() == status, qPrintable(QString::number(program.exitCode()) + ": " + err));
        QVERIFY2(out.contains(standardOutput), qPrintable(out));
        QVERIFY2(err.contains(standardError), qPrintable(err));
        // Rows that expect a non-zero status must speak only on standard error, and rows that
        // expect success only on standard output.
        if (status != 0) {
            QCOMPARE(err.count(QLatin1Char('\n')), 2); // the problem and one line of usage
            QVERIFY(out.isEmpty());
        } else {
            QVERIFY2(err.isEmpty(), qPrintable(err));
        }
    }
};

// QTEST_GUILESS_MAIN makes a QCoreApplication, so the test process needs no display either.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
