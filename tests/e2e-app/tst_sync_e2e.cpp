// Cloud sync on the real program that scripts/run starts beside the stand-in backend, with another
// computer of the same account writing the cloud in between. The program signs in through the stand-in's
// Apple flow; the other computer pulls, changes and pushes the stored configuration as a client does. Its
// addition and then its deletion appear on the running program's Dictionary page when the window is
// activated, without a restart, and the program's own syncs neither bring the deleted entry back nor
// drop the addition. Everything is read by accessible name on the accessibility bus.

#include "AtSpiClient.h"
#include "AudioTestMain.h"
#include "ProgramChecks.h"
#include "RunScript.h"
#include "WaitWhileRunning.h"

#include "../services/audio/AudioTestTools.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QWidget>

#include <csignal>
#include <sys/types.h>

// Xlib after Qt.
#include "../services/hotkeys/XTestInjector.h"
#include "ClickByName.h"

namespace {

QString storedSessionToken() {
    return audiotest::run("secret-tool", QStringList{"lookup"} + kTokenAttributes, 10000).output;
}

} // namespace

class TestSyncEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_run;
    QString m_log;
    quint16 m_port = 0;
    QString m_token;
    XTestInjector m_pointer;
    AtSpiClient m_accessibility;
    QNetworkAccessManager m_network;
    QWidget m_otherWindow; // the test's own window, to take the focus from the program's
    bool m_ready = false;

    bool logHas(const QString& text) {
        m_log += QString::fromUtf8(m_run.readAll());
        return m_log.contains(text);
    }

    QStringList showingNames() {
        const std::optional<AtSpiClient::Object> app =
            m_accessibility.application(QStringLiteral("quillvane"));
        return app ? m_accessibility.showingNames(*app) : QStringList();
    }

    // The stand-in's stored configuration of the signed-in account, as any client reads it.
    QJsonObject cloud() {
        QUrl url(QStringLiteral("http://127.0.0.1:%1/api/user/config").arg(m_port));
        url.setQuery(QUrlQuery{{QStringLiteral("session_token"), m_token}});
        QNetworkReply* reply = m_network.get(QNetworkRequest(url));
        if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000)) {
            return {};
        }
        reply->deleteLater();
        return QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("config")).toObject();
    }

    bool push(const QJsonObject& config) {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/api/user/config").arg(m_port)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        const QJsonObject envelope{{QStringLiteral("session_token"), m_token},
                                   {QStringLiteral("config"), config}};
        QNetworkReply* reply = m_network.post(request, QJsonDocument(envelope).toJson());
        const bool finished = QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000);
        reply->deleteLater();
        return finished && reply->error() == QNetworkReply::NoError;
    }

    static QStringList cloudTerms(const QJsonObject& config) {
        QStringList terms;
        for (const QJsonValue& entry : config.value(QStringLiteral("dictionary")).toArray()) {
            terms << entry.toObject().value(QStringLiteral("term")).toString();
        }
        terms.sort();
        return terms;
    }

    // The other computer: pulls, changes the dictionary, pushes.
    bool otherComputerEdits(const QStringList& add, const QStringList& remove) {
        QJsonObject config = cloud();
        QJsonArray dictionary;
        for (const QJsonValue& entry : config.value(QStringLiteral("dictionary")).toArray()) {
            if (!remove.contains(entry.toObject().value(QStringLiteral("term")).toString())) {
                dictionary.append(entry);
            }
        }
        for (const QString& term : add) {
            dictionary.append(QJsonObject{{QStringLiteral("term"), term}});
        }
        config.insert(QStringLiteral("dictionary"), dictionary);
        return push(config);
    }

    // The user turns to another window and back to the program's.
    void activateProgramWindow() {
        m_otherWindow.activateWindow();
        QTest::qWait(300);
        const QString app = firstLine("pgrep", {"-P", QString::number(m_run.processId()), "-x", "quillvane"});
        const QString window = firstLine("xdotool", {"search", "--onlyvisible", "--pid", app});
        audiotest::run("xdotool", {"windowactivate", window}, 5000);
    }

    // Activates the program's window every few seconds until `done` holds (at most a minute).
    bool activateUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 12; ++i) {
            activateProgramWindow();
            if (QTest::qWaitFor(done, 5000)) {
                return true;
            }
        }
        return false;
    }

private slots:
    void initTestCase() {
        QVERIFY2(m_pointer.isOpen(), "no X display: run under scripts/test-session");
        QVERIFY(m_dir.isValid());
        QString error;
        QVERIFY2(m_accessibility.connect(&error), qPrintable(error));
        audiotest::run("secret-tool", QStringList{"clear"} + kTokenAttributes, 10000);
        m_otherWindow.setWindowTitle(QStringLiteral("Another application"));
        m_otherWindow.resize(200, 100);
        m_otherWindow.show();

        m_port = freePort();
        startRunScript(m_run, m_dir, m_port);
        QVERIFY(m_run.waitForStarted());
        QVERIFY2(waitWhileRunning(
                     m_run, [&] { return logHas("Dictation coordinator started"); }, 60000),
                 qPrintable(m_log.right(3000)));
        QVERIFY(ClickByName::click(m_accessibility, m_pointer, QStringLiteral("quillvane"),
                                   QStringLiteral("Sign in with Apple")));
        QTRY_VERIFY2_WITH_TIMEOUT(logHas("Apple-backed session established"), qPrintable(m_log.right(3000)),
                                  30000);
        QTRY_VERIFY_WITH_TIMEOUT(!(m_token = storedSessionToken()).isEmpty(), 10000);
        // The sign-in's sync has put this computer's settings in the cloud.
        QTRY_VERIFY_WITH_TIMEOUT(cloud().contains(QStringLiteral("settings")), 15000);
        m_ready = true;
    }

    void otherComputersEditsAppearWithoutARestart() {
        QVERIFY2(m_ready, "needs the signed-in program above");
        // The Dictionary page is open.
        const std::optional<AtSpiClient::Object> app =
            m_accessibility.application(QStringLiteral("quillvane"));
        QVERIFY(app);
        const std::optional<AtSpiClient::Object> tab =
            m_accessibility.findShowing(*app, QStringLiteral("page tab"), QStringLiteral("Dictionary"));
        QVERIFY2(tab, qPrintable(showingNames().join(" | ")));
        const QRect where = m_accessibility.screenExtents(*tab).value_or(QRect());
        m_pointer.moveTo(where.center().x(), where.center().y());
        QTest::qWait(150);
        m_pointer.button(1, true);
        QTest::qWait(60);
        m_pointer.button(1, false);
        QTRY_VERIFY_WITH_TIMEOUT(showingNames().contains(QStringLiteral("No custom words yet")), 10000);

        // The other computer adds two words.
        QVERIFY(otherComputerEdits({"Quibbit", "Zorblax"}, {}));
        QVERIFY2(activateUntil([&] {
                     const QStringList names = showingNames();
                     return names.contains(QStringLiteral("Quibbit")) &&
                            names.contains(QStringLiteral("Zorblax"));
                 }),
                 qPrintable(showingNames().join(" | ")));

        // Then it deletes one: it goes here too, and this computer's syncs do not bring it back.
        QVERIFY(otherComputerEdits({}, {"Zorblax"}));
        QVERIFY2(activateUntil([&] { return !showingNames().contains(QStringLiteral("Zorblax")); }),
                 qPrintable(showingNames().join(" | ")));
        QVERIFY(showingNames().contains(QStringLiteral("Quibbit")));
        QTest::qWait(2000); // any push of the program's would have landed
        QCOMPARE(cloudTerms(cloud()), QStringList{"Quibbit"});
        QVERIFY2(logHas("Knowledge base sync pull requested"), "the activation pulled");
    }

    void cleanupTestCase() {
        stopRunScript(m_run);
        audiotest::run("secret-tool", QStringList{"clear"} + kTokenAttributes, 10000);
    }
};

QUILLVANE_AUDIO_TEST_MAIN(TestSyncEndToEnd, QApplication)
#include "tst_sync_e2e.moc"
