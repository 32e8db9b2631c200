// The app's own share of a dictation, measured on the real program from outside it: the built quillvane,
// signed in against the stand-in backend on 127.0.0.1 (a session saved in the keyring), dictates N times
// into a real xterm on the session's X server. Each dictation holds Right Ctrl through XTest while a flite
// sentence plays into the virtual microphone, releases it once the recording holds the sentence, and
// waits for the text to arrive in the xterm, whose program (arrival_probe, in raw mode) notes when each
// read came.
//
// The app's share: from the XTest release to the xterm's program reading the text, minus the stand-in's
// own time on each request in between (from the request's body read whole to the answer's last byte
// written, which the stand-in prints with --timing). Everything else is the app's: building and sending
// the upload, reading the answer, the paste. Goal: a median of 15 ms at low load with 10 dictionary
// terms, 25 ms with 5,000 terms and 5,000 snippets (--knowledge 5000). Beside it the app's own figure
// from its latency line (release_to_paste_fetched_ms minus backend_ms; backend_ms runs from the upload's
// last byte handed to the connection to the answer read), which can claim less than what is seen from
// outside only by the time the bytes spend between the two processes, and the timestamps of the log lines
// between the release and the fetch, summed per step, to show where the time goes.
//
// Run inside scripts/test-session (it needs the X server, the virtual microphone and the keyring):
//   scripts/test-session build/bench/bench_real_dictation [COUNT] [--short] [--transcript] [--verbose]
//                                                         [--knowledge N]
// COUNT: dictations (default 50); --short: 3 dictations, for smoke runs; --transcript: the stand-in
// answers the sentence without recognising it (quicker; the app's share does not depend on it);
// --verbose: the log lines of each dictation between the release and the latency line; --knowledge N:
// the knowledge base holds N dictionary terms and N snippets (default 10 terms, no snippets), all of
// which go with every upload.
// QUILLVANE_BENCH_PROGRAM names another build of the program to measure instead (to compare two builds).
// The load average (uptime's) is printed before and after: other work on the machine shows in the figures.

#include "../tests/e2e-app/SpeakIntoRecording.h"
#include "../tests/services/audio/AudioTestTools.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

// Xlib after Qt.
#include "../tests/services/hotkeys/XTestInjector.h"

namespace {

const QString kSentence = QStringLiteral("we need more time to finish the project");
const QString kToken = QStringLiteral("bench-real-dictation-token");
const QStringList kTokenAttributes{"service", "app.quillvane.desktop", "account", "backend-session-token"};
const QString kTargetTitle = QStringLiteral("Bench dictation target");

void say(const QString& text) {
    std::fprintf(stdout, "%s\n", qPrintable(text));
    std::fflush(stdout);
}

[[noreturn]] void fail(const QString& text) {
    std::fprintf(stderr, "bench_real_dictation: %s\n", qPrintable(text));
    std::fflush(stderr);
    std::_Exit(1); // the orderly teardown of the processes is left to the test session
}

QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("?");
    }
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

quint16 freePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const double rank = p * double(values.size() - 1);
    const auto low = std::size_t(rank);
    const std::size_t high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (rank - double(low));
}

QString summary(const std::vector<double>& values) {
    if (values.empty()) {
        return QStringLiteral("-");
    }
    double sum = 0;
    for (double v : values) {
        sum += v;
    }
    return QStringLiteral("median %1  p90 %2  mean %3  min %4  max %5")
        .arg(percentile(values, 0.5), 6, 'f', 1)
        .arg(percentile(values, 0.9), 6, 'f', 1)
        .arg(sum / double(values.size()), 6, 'f', 1)
        .arg(*std::min_element(values.begin(), values.end()), 5, 'f', 0)
        .arg(*std::max_element(values.begin(), values.end()), 5, 'f', 0);
}

// The program's runtime log, read as it grows (a rotation starts it again from the top).
class LogTail {
public:
    explicit LogTail(QString path) : m_path(std::move(path)) {}
    QString grow() {
        QFile file(m_path);
        if (file.open(QIODevice::ReadOnly)) {
            if (file.size() < m_offset) {
                m_offset = 0;
            }
            file.seek(m_offset);
            const QByteArray more = file.readAll();
            m_offset += more.size();
            m_text += QString::fromUtf8(more);
        }
        return m_text;
    }
    qsizetype mark() { return grow().size(); }
    bool has(const QString& text, qsizetype from) { return grow().indexOf(text, from) >= 0; }
    QString since(qsizetype from) { return grow().mid(from); }

private:
    QString m_path;
    qint64 m_offset = 0;
    QString m_text;
};

struct LogLine {
    QDateTime at;
    QString message;
};

QList<LogLine> parseLines(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^\\[([^\\]]+)\\] \\[[A-Z]+\\] (.*)$"),
                                            QRegularExpression::MultilineOption);
    QList<LogLine> lines;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        lines.append({QDateTime::fromString(match.captured(1), Qt::ISODateWithMs), match.captured(2)});
    }
    return lines;
}

// A log message's step name: its words up to the first field or number.
QString stepName(const QString& message) {
    QStringList words;
    for (const QString& word : message.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (word.contains(QLatin1Char('=')) || word.contains(QLatin1Char(':')) || word.front().isDigit() ||
            words.size() == 6) {
            break;
        }
        words << word;
    }
    return words.join(QLatin1Char(' '));
}

qint64 field(const QString& line, const QString& name) {
    const QRegularExpression pattern(QLatin1Char(' ') + name + QStringLiteral("=(-?\\d+)"));
    const auto match = pattern.match(line);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

qint64 monotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The first read of the target's program after `after` (arrival_probe's "<ns> <bytes>" lines), or -1.
qint64 arrivalAfter(const QString& timesPath, qint64 after) {
    QFile file(timesPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        const qint64 at = line.split(' ').value(0).toLongLong();
        if (at > after) {
            return at;
        }
    }
    return -1;
}

// The stand-in's side of the requests whose bodies it read between `from` and `to` (its --timing lines:
// "answered METHOD PATH head_read_ns=N body_read_ns=N answered_ns=N").
struct StandinSide {
    double ownMs = 0;        // from each body read whole to its answer written: the stand-in's own time
    qint64 firstHeadAt = -1; // the first request's head in
    qint64 firstBodyAt = -1; // and its body
    qint64 lastAnsweredAt = -1;
    QStringList paths;
};

StandinSide standinBetween(const QByteArray& output, qint64 from, qint64 to) {
    StandinSide side;
    for (const QByteArray& raw : output.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (!line.startsWith(QLatin1String("answered "))) {
            continue;
        }
        const qint64 read = field(line, QStringLiteral("body_read_ns"));
        const qint64 answered = field(line, QStringLiteral("answered_ns"));
        if (read >= from && answered <= to) {
            side.ownMs += double(answered - read) / 1e6;
            if (side.firstHeadAt < 0) {
                side.firstHeadAt = field(line, QStringLiteral("head_read_ns"));
                side.firstBodyAt = read;
            }
            side.lastAnsweredAt = answered;
            side.paths.append(line.section(QLatin1Char(' '), 2, 2));
        }
    }
    return side;
}

// A knowledge base of `count` dictionary terms and as many snippets, in the store's file format.
QByteArray knowledgeBase(int count) {
    QJsonArray terms, snippets;
    for (int i = 0; i < count; ++i) {
        terms.append(QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                 {"term", QStringLiteral("Quillterm%1").arg(i)},
                                 {"note", QStringLiteral("a product name")}});
    }
    for (int i = 0; i < (count > 10 ? count : 0); ++i) {
        snippets.append(QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                    {"title", QStringLiteral("signature %1").arg(i)},
                                    {"value", QStringLiteral("Kind regards, the team of desk %1").arg(i)}});
    }
    return QJsonDocument(QJsonObject{{"snippets", snippets}, {"dictionary", terms}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int count = 50;
    bool fixedTranscript = false;
    bool verbose = false;
    int knowledge = 10;
    const QStringList arguments = app.arguments().mid(1);
    for (qsizetype a = 0; a < arguments.size(); ++a) {
        const QString& argument = arguments[a];
        bool number = false;
        const int value = argument.toInt(&number);
        if (number && value > 0) {
            count = value;
        } else if (argument == QLatin1String("--short")) {
            count = 3;
        } else if (argument == QLatin1String("--transcript")) {
            fixedTranscript = true;
        } else if (argument == QLatin1String("--verbose")) {
            verbose = true;
        } else if (argument == QLatin1String("--knowledge") && a + 1 < arguments.size()) {
            knowledge = arguments[++a].toInt();
        } else {
            fail(QStringLiteral("usage: bench_real_dictation [COUNT] [--short] [--transcript] [--verbose] "
                                "[--knowledge N]"));
        }
    }
    XTestInjector keys;
    if (!keys.isOpen() || qEnvironmentVariable("QUILLVANE_TEST_MIC_SINK").isEmpty()) {
        fail(QStringLiteral("run it inside scripts/test-session"));
    }
    QTemporaryDir dir;
    QString error;
    const QString clip = dir.filePath(QStringLiteral("clip.wav"));
    if (!audiotest::makeSpeech(kSentence, dir.filePath("raw.wav"), dir.filePath("speech.wav"), &error) ||
        !speaking::padWithSilence(dir.filePath("speech.wav"), clip, &error)) {
        fail(error);
    }

    // A session the stand-in knows, saved where the program looks for it.
    QProcess store;
    store.start(QStringLiteral("secret-tool"), QStringList{"store", "--label=Quillvane session", "xdg:schema",
                                                           "app.quillvane.desktop.Secret"} +
                                                   kTokenAttributes);
    store.waitForStarted();
    store.write(kToken.toUtf8());
    store.closeWriteChannel();
    if (!store.waitForFinished(15000) || store.exitCode() != 0) {
        fail(QStringLiteral("secret-tool store failed: ") + QString::fromUtf8(store.readAllStandardError()));
    }

    const quint16 port = freePort();
    QProcess standin;
    standin.setProcessChannelMode(QProcess::MergedChannels);
    QStringList standinArguments{"--host",          "127.0.0.1", "--port",  QString::number(port),
                                 "--session-token", kToken,      "--timing"};
    if (fixedTranscript) {
        standinArguments << "--transcript" << kSentence;
    }
    standin.start(QStringLiteral(STANDIN_PATH), standinArguments);
    QByteArray standinOutput;
    if (!QTest::qWaitFor([&] { return (standinOutput += standin.readAll()).contains("listening"); }, 15000)) {
        fail(QStringLiteral("the stand-in did not start: ") + QString::fromUtf8(standinOutput));
    }

    // The target: an xterm whose program hands every pasted byte to a file at once, noting when it came.
    const QString received = dir.filePath(QStringLiteral("received.txt"));
    const QString arrivals = dir.filePath(QStringLiteral("arrivals.txt"));
    QFile(received).open(QIODevice::WriteOnly);
    QProcess xterm;
    xterm.start(QStringLiteral("xterm"), {"-T", kTargetTitle, "-e", "sh", "-c",
                                          QStringLiteral("stty raw -echo; exec '%1' '%2' '%3'")
                                              .arg(QStringLiteral(ARRIVAL_PROBE_PATH), received, arrivals)});
    if (!xterm.waitForStarted()) {
        fail(QStringLiteral("xterm did not start"));
    }
    const auto activateTarget = [&] {
        return QTest::qWaitFor(
            [&] {
                return audiotest::run(
                           "xdotool",
                           {"search", "--name", "^" + kTargetTitle + "$", "windowactivate", "--sync"}, 5000)
                    .ok;
            },
            15000);
    };
    if (!activateTarget()) {
        fail(QStringLiteral("the xterm did not come to the front"));
    }

    // The knowledge base every upload carries.
    QDir().mkpath(dir.filePath(QStringLiteral("data/quillvane")));
    QFile knowledgeFile(dir.filePath(QStringLiteral("data/quillvane/knowledge-base.json")));
    if (!knowledgeFile.open(QIODevice::WriteOnly) || knowledgeFile.write(knowledgeBase(knowledge)) < 0) {
        fail(QStringLiteral("could not write the knowledge base"));
    }
    knowledgeFile.close();

    QProcess quillvane;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QUILLVANE_BACKEND_URL", QStringLiteral("http://127.0.0.1:%1").arg(port));
    environment.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    environment.insert("XDG_DATA_HOME", dir.filePath("data"));
    environment.remove("QT_QPA_PLATFORM");
    quillvane.setProcessEnvironment(environment);
    quillvane.setProcessChannelMode(QProcess::MergedChannels);
    quillvane.setStandardOutputFile(dir.filePath("quillvane.out"));
    // QUILLVANE_BENCH_PROGRAM: another build of the program, to compare.
    const QString program = qEnvironmentVariable("QUILLVANE_BENCH_PROGRAM", QStringLiteral(QUILLVANE_PATH));
    say(QStringLiteral("program: ") + program);
    quillvane.start(program, {QStringLiteral("--hidden")});
    if (!quillvane.waitForStarted()) {
        fail(QStringLiteral("quillvane did not start"));
    }
    LogTail log(QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath("quillvane/quillvane-runtime.log"));
    const qsizetype startMark = 0;
    if (!QTest::qWaitFor([&] { return log.has("Loaded session token from secure store", startMark); },
                         60000)) {
        fail(QStringLiteral("the program did not load its session:\n") + log.since(0).right(3000));
    }
    if (!activateTarget()) {
        fail(QStringLiteral("the xterm did not come back to the front"));
    }
    QTest::qWait(500);

    const QString loadBefore = loadAverage();
    say(QStringLiteral("dictations: %1 into xterm; stand-in %2; knowledge base: %3 terms, %4 snippets; "
                       "load average before: %5")
            .arg(count)
            .arg(fixedTranscript ? QStringLiteral("answering a fixed transcript")
                                 : QStringLiteral("recognising the speech"))
            .arg(knowledge)
            .arg(knowledge > 10 ? knowledge : 0)
            .arg(loadBefore));

    std::vector<double> outside, outsideTotal, standinTime, toHead, headToBody, answerToArrival, share, total,
        backend, insert, history, audioLoad;
    QMap<QString, std::vector<double>> steps; // per step: ms from the line before it
    QMap<QString, int> stepOrder;
    int failures = 0;
    for (int i = 1; i <= count; ++i) {
        const qsizetype from = log.mark();
        const qint64 receivedBefore = QFileInfo(received).size();
        keys.press(XK_Control_R);
        const auto started = [&] {
            return log.has(QStringLiteral("Dictation recording active"), from) &&
                   (log.has(QStringLiteral("No other application is playing sound"), from) ||
                    log.has(QStringLiteral("Muted system audio for dictation"), from));
        };
        if (!QTest::qWaitFor(started, 10000)) {
            keys.release(XK_Control_R);
            fail(QStringLiteral("the recording did not start:\n") + log.since(from));
        }
        const bool spoken = speaking::speakInto(speaking::recordingPath(log.since(from)), clip, &error);
        keys.release(XK_Control_R); // synchronous: the X server has the release when it returns
        const qint64 releasedAt = monotonicNs();
        if (!spoken) {
            fail(error);
        }
        const auto ended = [&] {
            return log.has(QStringLiteral("Latency transcription_pipeline"), from) ||
                   log.has(QStringLiteral("Transcript paste failed"), from) ||
                   log.has(QStringLiteral("Dictation stop/transcribe failed"), from);
        };
        if (!QTest::qWaitFor(ended, 30000)) {
            fail(QStringLiteral("no outcome within 30 s:\n") + log.since(from));
        }
        const QString lines = log.since(from);
        static const QRegularExpression latencyPattern(
            QStringLiteral("Latency transcription_pipeline [^\n]*"));
        const QString latency = latencyPattern.match(lines).captured(0);
        if (latency.isEmpty()) {
            ++failures;
            say(QStringLiteral("#%1 failed:\n%2").arg(i).arg(lines));
            activateTarget();
            continue;
        }
        if (!QTest::qWaitFor([&] { return QFileInfo(received).size() > receivedBefore; }, 5000)) {
            fail(QStringLiteral("the xterm received nothing:\n") + lines);
        }
        const qint64 arrivedAt = arrivalAfter(arrivals, releasedAt);
        standinOutput += standin.readAll();
        const StandinSide side = standinBetween(standinOutput, releasedAt, arrivedAt);
        const double standinMs = side.ownMs;
        const QStringList& served = side.paths;
        if (arrivedAt < 0 || served.isEmpty()) {
            fail(QStringLiteral("no arrival or no stand-in answer between the release and the arrival"));
        }
        const double releaseToArrival = double(arrivedAt - releasedAt) / 1e6;
        outside.push_back(releaseToArrival - standinMs);
        outsideTotal.push_back(releaseToArrival);
        standinTime.push_back(standinMs);
        toHead.push_back(double(side.firstHeadAt - releasedAt) / 1e6);
        headToBody.push_back(double(side.firstBodyAt - side.firstHeadAt) / 1e6);
        answerToArrival.push_back(double(arrivedAt - side.lastAnsweredAt) / 1e6);
        const double fetched = double(field(latency, "release_to_paste_fetched_ms"));
        const double backendMs = double(field(latency, "backend_ms"));
        share.push_back(fetched - backendMs);
        total.push_back(fetched);
        backend.push_back(backendMs);
        insert.push_back(double(field(latency, "insert_ms")));
        history.push_back(double(field(latency, "history_ms")));
        audioLoad.push_back(double(field(latency, "audio_load_ms")));

        // Where the time went: each line from the release to the latency line, timed from the one before.
        const QList<LogLine> parsed = parseLines(lines);
        qsizetype first = -1;
        for (qsizetype k = 0; k < parsed.size(); ++k) {
            if (parsed[k].message.startsWith(QLatin1String("Dictation stop requested"))) {
                first = k;
            }
        }
        if (first >= 0) {
            for (qsizetype k = first + 1; k < parsed.size(); ++k) {
                const QString name = stepName(parsed[k].message);
                steps[name].push_back(double(parsed[k - 1].at.msecsTo(parsed[k].at)));
                stepOrder.insert(name, std::min(stepOrder.value(name, int(k - first)), int(k - first)));
                if (verbose) {
                    say(QStringLiteral("    +%1 %2")
                            .arg(parsed[k - 1].at.msecsTo(parsed[k].at), 4)
                            .arg(parsed[k].message.left(140)));
                }
                if (parsed[k].message.startsWith(QLatin1String("Latency "))) {
                    break;
                }
            }
        }
        say(QStringLiteral("#%1 app %2 ms seen from outside (release to arrival %3, stand-in %4 on %5); "
                           "by its log %6 (release to fetch %7, backend %8, insert %9, history %10)")
                .arg(i, 3)
                .arg(releaseToArrival - standinMs, 6, 'f', 1)
                .arg(releaseToArrival, 6, 'f', 1)
                .arg(standinMs, 6, 'f', 1)
                .arg(served.join(QLatin1Char(',')))
                .arg(fetched - backendMs, 4)
                .arg(fetched)
                .arg(backendMs)
                .arg(field(latency, "insert_ms"))
                .arg(field(latency, "history_ms")));
        // The user's clipboard is put back a little after the paste; the next press comes later, as a
        // person's would.
        QTest::qWait(700);
    }
    const QString loadAfter = loadAverage();

    say(QString());
    say(QStringLiteral("app share seen from outside, ms:           ") + summary(outside));
    say(QStringLiteral("release to arrival in the xterm, ms:       ") + summary(outsideTotal));
    say(QStringLiteral("stand-in's own time, ms:                   ") + summary(standinTime));
    say(QStringLiteral("  release to the request's head in, ms:    ") + summary(toHead));
    say(QStringLiteral("  head to the body read whole, ms:         ") + summary(headToBody));
    say(QStringLiteral("  last answer out to arrival, ms:          ") + summary(answerToArrival));
    say(QStringLiteral("app share by its log (fetch - backend), ms:") + summary(share));
    say(QStringLiteral("release to fetch, ms:                      ") + summary(total));
    say(QStringLiteral("backend, ms:                               ") + summary(backend));
    say(QStringLiteral("audio load, ms:                            ") + summary(audioLoad));
    say(QStringLiteral("insert (paste to fetch), ms:               ") + summary(insert));
    say(QStringLiteral("history, ms:                               ") + summary(history));
    say(QStringLiteral("log steps from the release (ms since the line before):"));
    QList<QString> names = steps.keys();
    std::sort(names.begin(), names.end(),
              [&](const QString& a, const QString& b) { return stepOrder.value(a) < stepOrder.value(b); });
    for (const QString& name : names) {
        say(QStringLiteral("  %1  n=%2  %3")
                .arg(name, -44)
                .arg(steps[name].size(), 3)
                .arg(summary(steps[name])));
    }
    say(QStringLiteral("failed dictations: %1 of %2; load average before %3, after %4")
            .arg(failures)
            .arg(count)
            .arg(loadBefore, loadAfter));

    quillvane.terminate();
    if (!quillvane.waitForFinished(20000)) {
        quillvane.kill();
        quillvane.waitForFinished();
    }
    xterm.terminate();
    xterm.waitForFinished(5000);
    standin.terminate();
    standin.waitForFinished(10000);
    audiotest::run("secret-tool", QStringList{"clear"} + kTokenAttributes, 10000);
    return failures == 0 && !share.empty() ? 0 : 1;
}
