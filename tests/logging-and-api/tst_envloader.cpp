/*
 * Tests EnvLoader against real files in a fresh temporary tree for each test function. Each case
 * writes .env files or odd filesystem objects, points the working directory or an explicit path at
 * them, and calls loadEnvFile or loadIfPresent. It then checks the process environment, the
 * captured log lines and the loader's record of where values came from. Every variable a test
 * expects the loader to set carries kPrefix, so testVariables lists exactly what a load changed.
 * init requires that no such variable exists beforehand, and cleanup unsets them and restores the
 * starting directory.
 */
#include "AppLogger.h"
#include "EnvLoader.h"
#include "RuntimeLogCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <mutex>
#include <thread>

#include <fcntl.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Prefix shared by the variables the tests expect to be set. testVariables and cleanup find a
// test's own variables by it, so a test that sets other names must unset them itself.
const QString kPrefix = QStringLiteral("QUILLVANE_ENVTEST_");

// Every QUILLVANE_ENVTEST_ variable as "NAME=VALUE", sorted.
QStringList testVariables() {
    QStringList result;
    const auto environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : environment.keys()) {
        if (name.startsWith(kPrefix)) {
            result << name + QLatin1Char('=') + environment.value(name);
        }
    }
    // Sorting makes the comparison independent of the environment's order, so the expected lists
    // in the data functions are written in sorted order too.
    result.sort();
    return result;
}

// Creates any missing parent folders first. QVERIFY and QCOMPARE return from this helper, not from
// the calling test, so the calling test goes on after a failure is recorded here.
void writeFile(const QString& path, const QByteArray& contents) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(contents), contents.size());
}

// Info lines of the "runtime" category, captured on the calling thread.
std::mutex g_capturedMutex;
// Filled by captureRuntimeInfo and read back by loadFromWorkingDirectory. Both sides hold
// g_capturedMutex.
QStringList g_capturedInfo;

// Message handler that keeps only the text of info messages in the runtime category. Warnings,
// errors and other categories are dropped, so the comparison sees just the loader's info lines.
void captureRuntimeInfo(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtInfoMsg && qstrcmp(context.category, "runtime") == 0) {
        std::lock_guard lock(g_capturedMutex);
        g_capturedInfo << message;
    }
}

} // namespace

// Each slot checks one loader behaviour. m_tree is rebuilt for every test function, so files one
// test plants never reach the next.
class TestEnvLoader : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void parsing_data();
    void parsing();

    void candidateOrder_data();
    void candidateOrder();

    void onlyTheAppsVariablesAreSet();
    void controlCharactersAndNulsAreRefused();
    void loadsOnlyTheFirstExistingCandidate();
    void somethingElseNamedDotEnvIsPassedOver_data();
    void somethingElseNamedDotEnvIsPassedOver();
    void aFileThatComesAndGoesNeverEndsTheSearch();
    void logsWhenNoFileIsFound();
    void onlyTheUsersOwnFileIsRead_data();
    void onlyTheUsersOwnFileIsRead();

private:
    // Absolute path of this test's temporary tree. It is valid only between init and cleanup.
    QString root() const { return m_tree->path(); }
    QStringList loadFromWorkingDirectory(const QString& directory);

    // Lasts for the whole run and serves as XDG_RUNTIME_DIR, which initTestCase sets once.
    QTemporaryDir m_runtime;
    // Held by pointer so init can make a new temporary directory for each test and cleanup can
    // delete it together with everything inside.
    std::unique_ptr<QTemporaryDir> m_tree;
    // Working directory at start-up, restored by cleanup because several tests change into the
    // tree.
    QString m_originalDirectory;
};

void TestEnvLoader::initTestCase() {
    QVERIFY(m_runtime.isValid());
    // Keep the logger's file out of the user's own runtime folder.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    m_originalDirectory = QDir::currentPath();
}

void TestEnvLoader::init() {
    m_tree = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tree->isValid());
    // Refuses to start while a prefixed variable is present, since testVariables would then report
    // values that no load produced.
    QVERIFY(testVariables().isEmpty());
}

void TestEnvLoader::cleanup() {
    // Restores the directory before the tree is deleted, so the process never sits in a removed
    // folder.
    QDir::setCurrent(m_originalDirectory);
    for (const QString& assignment : testVariables()) {
        // The name is everything before the first equals sign. The value may itself hold equals
        // signs.
        qunsetenv(assignment.section(QLatin1Char('='), 0, 0).toUtf8().constData());
    }
    // Destroying the QTemporaryDir removes the tree and everything in it.
    m_tree.reset();
}

// Each row gives the variables to set before loading as NAME=VALUE, the raw file bytes, and the
// sorted prefixed variables expected afterwards.
void TestEnvLoader::parsing_data() {
    QTest::addColumn<QStringList>("preset");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QStringList>("expected");

    const QStringList none;
    QTest::newRow("plain assignment")
        << none << QByteArray("QUILLVANE_ENVTEST_A=1\n") << QStringList{"QUILLVANE_ENVTEST_A=1"};
    QTest::newRow("no final line feed")
        << none << QByteArray("QUILLVANE_ENVTEST_A=1") << QStringList{"QUILLVANE_ENVTEST_A=1"};
    QTest::newRow("blanks around name and value trimmed, inner kept")
        << none << QByteArray("  \tQUILLVANE_ENVTEST_A  =  two words \t\n")
        << QStringList{"QUILLVANE_ENVTEST_A=two words"};
    // For "QUILLVANE_ENVTEST_A = b=c =", the split happens at the first '='. Trimming then gives
    // the variable name and the value "b=c =".
    QTest::newRow("only the first equals sign splits")
        << none << QByteArray("QUILLVANE_ENVTEST_A = b=c =\n") << QStringList{"QUILLVANE_ENVTEST_A=b=c ="};
    QTest::newRow("name with nothing after the equals sign is empty")
        << none << QByteArray("QUILLVANE_ENVTEST_A=\nQUILLVANE_ENVTEST_B=   \n")
        << QStringList{"QUILLVANE_ENVTEST_A=", "QUILLVANE_ENVTEST_B="};
    QTest::newRow("empty name ignored") << none << QByteArray("=x\n   = y\n") << QStringList{};
    QTest::newRow("no equals sign ignored")
        << none << QByteArray("QUILLVANE_ENVTEST_A\nQUILLVANE_ENVTEST_B 1\n") << QStringList{};
    QTest::newRow("comments ignored")
        << none << QByteArray("# QUILLVANE_ENVTEST_A=1\n   #QUILLVANE_ENVTEST_B=2\n") << QStringList{};
    QTest::newRow("number sign inside a value kept")
        << none << QByteArray("QUILLVANE_ENVTEST_A=a#b # c\n") << QStringList{"QUILLVANE_ENVTEST_A=a#b # c"};
    QTest::newRow("double quotes removed, inner blanks kept")
        << none << QByteArray("QUILLVANE_ENVTEST_A=\" spaced \"\n")
        << QStringList{"QUILLVANE_ENVTEST_A= spaced "};
    QTest::newRow("single quotes removed")
        << none << QByteArray("QUILLVANE_ENVTEST_A='x y'\n") << QStringList{"QUILLVANE_ENVTEST_A=x y"};
    QTest::newRow("empty quotes give the empty string")
        << none << QByteArray("QUILLVANE_ENVTEST_A=\"\"\n") << QStringList{"QUILLVANE_ENVTEST_A="};
    QTest::newRow("only one pair of quotes removed")
        << none << QByteArray("QUILLVANE_ENVTEST_A=\"'x'\"\n") << QStringList{"QUILLVANE_ENVTEST_A='x'"};
    QTest::newRow("mismatched quotes kept")
        << none << QByteArray("QUILLVANE_ENVTEST_A=\"x'\nQUILLVANE_ENVTEST_B='x\"\n")
        << QStringList{"QUILLVANE_ENVTEST_A=\"x'", "QUILLVANE_ENVTEST_B='x\""};
    QTest::newRow("a lone quote kept")
        << none << QByteArray("QUILLVANE_ENVTEST_A=\"\nQUILLVANE_ENVTEST_B='\n")
        << QStringList{"QUILLVANE_ENVTEST_A=\"", "QUILLVANE_ENVTEST_B='"};
    QTest::newRow("no escapes, no expansion") << none << QByteArray("QUILLVANE_ENVTEST_A=\"$HOME\\n\"\n")
                                              << QStringList{"QUILLVANE_ENVTEST_A=$HOME\\n"};
    QTest::newRow("CR LF line ends") << none
                                     << QByteArray("QUILLVANE_ENVTEST_A=1\r\nQUILLVANE_ENVTEST_B=\"2\"\r\n")
                                     << QStringList{"QUILLVANE_ENVTEST_A=1", "QUILLVANE_ENVTEST_B=2"};
    QTest::newRow("Unicode line separator splits")
        << none << QByteArray("QUILLVANE_ENVTEST_A=1\xe2\x80\xa8QUILLVANE_ENVTEST_B=2")
        << QStringList{"QUILLVANE_ENVTEST_A=1", "QUILLVANE_ENVTEST_B=2"};
    QTest::newRow("UTF-8 value") << none << QByteArray("QUILLVANE_ENVTEST_A=caf\xc3\xa9\n")
                                 << QStringList{"QUILLVANE_ENVTEST_A=café"};
    QTest::newRow("first assignment wins")
        << none << QByteArray("QUILLVANE_ENVTEST_A=first\nQUILLVANE_ENVTEST_A=second\n")
        << QStringList{"QUILLVANE_ENVTEST_A=first"};
    // A variable set before the load is never overwritten, but the file's other names still apply,
    // as B shows.
    QTest::newRow("variable already set wins")
        << QStringList{"QUILLVANE_ENVTEST_A=outer"}
        << QByteArray("QUILLVANE_ENVTEST_A=file\nQUILLVANE_ENVTEST_B=file\n")
        << QStringList{"QUILLVANE_ENVTEST_A=outer", "QUILLVANE_ENVTEST_B=file"};
    QTest::newRow("variable already set to empty wins")
        << QStringList{"QUILLVANE_ENVTEST_A="} << QByteArray("QUILLVANE_ENVTEST_A=file\n")
        << QStringList{"QUILLVANE_ENVTEST_A="};
    // One invalid byte sequence anywhere rejects the whole file, so even the valid first line sets
    // nothing.
    QTest::newRow("not UTF-8: nothing set")
        << none << QByteArray("QUILLVANE_ENVTEST_A=1\n\xff\xfe\n") << QStringList{};
}

void TestEnvLoader::parsing() {
    QFETCH(QStringList, preset);
    QFETCH(QByteArray, contents);
    QFETCH(QStringList, expected);

    for (const QString& assignment : preset) {
        // Section 0 is the name and section 1 onward is the rest, so a preset such as "A=" sets A
        // to an empty value rather than leaving it unset.
        qputenv(assignment.section(QLatin1Char('='), 0, 0).toUtf8().constData(),
                assignment.section(QLatin1Char('='), 1).toUtf8());
    }
    // The file is loaded by explicit path, so no candidate search takes part.
    const QString path = m_tree->filePath(QStringLiteral(".env"));
    writeFile(path, contents);

    EnvLoader::loadEnvFile(path);
    QCOMPARE(testVariables(), expected);
}

void TestEnvLoader::candidateOrder_data() {
    QTest::addColumn<QString>("workingDirectory");
    QTest::addColumn<QString>("executableDirectory");
    QTest::addColumn<bool>("withResourceFolder");
    QTest::addColumn<QStringList>("expected");

    // "@" stands for the temporary tree. The executable sits nine levels deep, so the eight passes
    // stop at @/a/b.
    const QString exe = QStringLiteral("@/a/b/c/d/e/f/g/h/bin");
    // Eight candidates: the .env in bin itself and then in each of its seven nearest ancestors,
    // deepest first.
    const QStringList exePasses{
        "@/a/b/c/d/e/f/g/h/bin/.env", "@/a/b/c/d/e/f/g/h/.env", "@/a/b/c/d/e/f/g/.env", "@/a/b/c/d/e/f/.env",
        "@/a/b/c/d/e/.env",           "@/a/b/c/d/.env",         "@/a/b/c/.env",         "@/a/b/.env",
    };
    // The working folder, then the folder one level above it.
    const QStringList working{"@/work/project/.env", "@/work/.env"};

    QTest::newRow("working folder, its parent, then the executable's folder and seven ancestors")
        << "@/work/project" << exe << false << working + exePasses;
    // Paths are expected in normalized form. "@/work/./other/../project/" resolves to
    // "@/work/project", and the trailing "./" on the executable folder drops away.
    QTest::newRow("dot and dot-dot components resolved")
        << "@/work/./other/../project/"
        << "@/a/b/c/d/e/f/g/h/bin/./" << false << working + exePasses;
    // The resource folder appears only in this row, for which candidateOrder creates it. Its .env
    // lies under share/quillvane beside bin and is placed between the working folder's two entries
    // and the executable's eight.
    QTest::newRow("resource folder after the working folder's candidates")
        << "@/work/project" << exe << true
        << working + QStringList{"@/a/b/c/d/e/f/g/h/share/quillvane/.env"} + exePasses;

    // With the working folder at @/a/b/c/d, its two entries come first, followed by the
    // executable's passes without those two and in their original order. A path shared by both
    // lists therefore appears once, at its first position.
    QStringList inside{"@/a/b/c/d/.env", "@/a/b/c/.env"};
    for (const QString& candidate : exePasses) {
        if (!inside.contains(candidate)) {
            inside << candidate;
        }
    }
    QTest::newRow("working folder inside the executable's ancestry listed once")
        << "@/a/b/c/d" << exe << false << inside;
    // From "/", the parent of the working folder is "/" again and the executable folder is also
    // "/", so all candidates collapse to "/.env".
    QTest::newRow("root: the step up from the root adds nothing") << "/"
                                                                  << "/" << false << QStringList{"/.env"};
}

void TestEnvLoader::candidateOrder() {
    QFETCH(QString, workingDirectory);
    QFETCH(QString, executableDirectory);
    QFETCH(bool, withResourceFolder);
    QFETCH(QStringList, expected);

    // Replaces '@' with the temporary tree's path. The lambda takes its string by value, so the
    // caller's string is not modified in place.
    const auto resolve = [this](QString path) { return path.replace(QLatin1Char('@'), root()); };
    if (withResourceFolder) {
        // Creates the resource folder so that the loader finds it. Rows without the flag must not
        // have this folder.
        QVERIFY(QDir().mkpath(root() + QStringLiteral("/a/b/c/d/e/f/g/h/share/quillvane")));
    }
    for (QString& path : expected) {
        path = resolve(path);
    }
    // candidatePaths takes both folders as arguments, so the test needs no real executable at
    // these paths.
    QCOMPARE(EnvLoader::candidatePaths(resolve(workingDirectory), resolve(executableDirectory)), expected);
}

void TestEnvLoader::onlyTheAppsVariablesAreSet() {
    // Names the app reads are set; anything else (a stray .env in the home folder) is left alone and
    // named, without its value, in one line.
    const QList<QByteArray> allowed{"QUILLVANE_ENVTEST_A",        "QUILLVANE_ENVTEST_B",
                                    "GOOGLE_CLIENT_SECRETS_FILE", "MICROSOFT_CLIENT_ID",
                                    "MICROSOFT_TENANT_ID",        "MICROSOFT_REDIRECT_URI"};
    // These names are expected to be refused: PATH, a preload name, a lower-case name, the prefix
    // with an extra leading letter, the bare prefix, and a name one word off an allowed one.
    const QList<QByteArray> refused{"PATH",
                                    "LD_PRELOAD",
                                    "quillvane_test_lower",
                                    "XQUILLVANE_ENVTEST_C",
                                    "QUILLVANE_",
                                    "MICROSOFT_CLIENT_SECRET"};
    QByteArray contents;
    for (const QByteArray& name : allowed + refused) {
        // Each value is "value-of-" plus the lower-cased name, so every check can rebuild what it
        // expects.
        contents += name + "=value-of-" + name.toLower() + "\n";
    }
    // A repeated refused name must still appear only once in the log line.
    contents += "LD_PRELOAD=again\n"; // named once
    const QString path = m_tree->filePath(QStringLiteral(".env"));
    writeFile(path, contents);
    // PATH is set in a normal run, so the check is that the file leaves its value unchanged, not
    // that PATH is absent.
    const QByteArray pathBefore = qgetenv("PATH");
    // Skips the two prefixed names, which init already checked, and PATH, which is expected to be
    // set.
    for (const QByteArray& name : allowed.mid(2) + refused.mid(1)) {
        QVERIFY2(!qEnvironmentVariableIsSet(name.constData()), name.constData());
    }
    // Unsets the unprefixed names on every exit, because cleanup clears only prefixed ones.
    const auto restore = qScopeGuard([&] {
        for (const QByteArray& name : allowed.mid(2) + refused.mid(1)) {
            qunsetenv(name.constData());
        }
    });

    // Captures log lines from this point on. The expected entries below take the form "LEVEL
    // message".
    RuntimeLogCapture log;
    EnvLoader::loadEnvFile(path);

    for (const QByteArray& name : allowed) {
        QCOMPARE(qgetenv(name.constData()), "value-of-" + name.toLower());
    }
    QCOMPARE(qgetenv("PATH"), pathBefore);
    for (const QByteArray& name : refused.mid(1)) {
        QVERIFY2(!qEnvironmentVariableIsSet(name.constData()), name.constData());
    }
    // The refused names appear in file order, comma-separated, with no values.
    QCOMPARE(log.entries(), QStringList{"INFO Ignored .env variables the app does not read "
                                        "names=PATH,LD_PRELOAD,quillvane_test_lower,XQUILLVANE_ENVTEST_C,"
                                        "QUILLVANE_,MICROSOFT_CLIENT_SECRET"});
}

// The environment ends a name at its first NUL: "QUILLVANE_<NUL>LOG" would set a variable named
// "QUILLVANE_" for every program the app starts. A name with any control character is refused, and so is
// a value that a NUL would cut short; the log shows the names with their control characters escaped.
void TestEnvLoader::controlCharactersAndNulsAreRefused() {
    const QString path = m_tree->filePath(QStringLiteral(".env"));
    // The explicit length of 124 keeps the embedded NUL bytes; without it the literal would end at
    // the first NUL. The string is split after \x01 because a following 'E' would otherwise be
    // read as part of the hex escape.
    writeFile(path, QByteArray("QUILLVANE_\0LOG=verbose\n"
                               "QUILLVANE_\x01"
                               "ENVTEST_A=1\n"
                               "QUILLVANE_ENVTEST_A\x7f=2\n"
                               "QUILLVANE_ENVTEST_B=cut\0short\n"
                               "QUILLVANE_ENVTEST_C=kept\n",
                               124));
    // Only C is expected to be set. The guard unsets it on any exit.
    const auto restore = qScopeGuard([] { qunsetenv("QUILLVANE_ENVTEST_C"); });
    RuntimeLogCapture log;
    EnvLoader::loadEnvFile(path);

    QCOMPARE(qgetenv("QUILLVANE_ENVTEST_C"), QByteArray("kept"));
    QVERIFY(!qEnvironmentVariableIsSet("QUILLVANE_ENVTEST_B"));
    QVERIFY(!qEnvironmentVariableIsSet("QUILLVANE_ENVTEST_A"));
    // Walks the raw environment to check that neither the cut-short name "QUILLVANE_" nor a name
    // containing the \x01 byte was set under any value.
    for (char** entry = environ; *entry; ++entry) {
        const QByteArray assignment(*entry);
        QVERIFY2(!assignment.startsWith("QUILLVANE_=") && !assignment.startsWith("QUILLVANE_\x01"),
                 assignment.constData());
    }
    // The line naming the NUL-bearing value comes first, then the line naming the refused names.
    // In the expected text, "\\x00" is a literal backslash sequence showing the escaped control
    // character.
    QCOMPARE(log.entries(),
             QStringList(
                 {"INFO Ignored .env variables whose value holds a NUL character names=QUILLVANE_ENVTEST_B",
                  "INFO Ignored .env variables the app does not read names=QUILLVANE_\\x00LOG,"
                  "QUILLVANE_\\x01ENVTEST_A,QUILLVANE_ENVTEST_A\\x7f"}));
}

// Runs the start-up search from directory and returns the runtime-category info lines it logged.
// The previous message handler is restored before returning, so later tests log normally.
QStringList TestEnvLoader::loadFromWorkingDirectory(const QString& directory) {
    {
        std::lock_guard lock(g_capturedMutex);
        g_capturedInfo.clear();
    }
    // Wrapped in a lambda because QVERIFY returns on failure and this function must return a
    // value. The failure is still recorded.
    [&] { QVERIFY(QDir::setCurrent(directory)); }();
    const QtMessageHandler previous = qInstallMessageHandler(captureRuntimeInfo);
    EnvLoader::loadIfPresent();
    qInstallMessageHandler(previous);
    // The copy that is returned is taken under the lock.
    std::lock_guard lock(g_capturedMutex);
    return g_capturedInfo;
}

// Both the project .env and the parent's .env exist. Only the nearer one is expected to be read,
// so C from the parent stays unset and A stays "own".
void TestEnvLoader::loadsOnlyTheFirstExistingCandidate() {
    const QString project = root() + QStringLiteral("/work/project");
    writeFile(project + QStringLiteral("/.env"), "QUILLVANE_ENVTEST_A=own\nQUILLVANE_ENVTEST_B=own\n");
    writeFile(root() + QStringLiteral("/work/.env"),
              "QUILLVANE_ENVTEST_A=parent\nQUILLVANE_ENVTEST_C=parent\n");

    const QStringList logged = loadFromWorkingDirectory(project);

    QCOMPARE(testVariables(), (QStringList{"QUILLVANE_ENVTEST_A=own", "QUILLVANE_ENVTEST_B=own"}));
    // Exactly one info line is expected, naming the file that was read.
    QCOMPARE(logged, QStringList{QStringLiteral("Loaded environment overrides from ") + project +
                                 QStringLiteral("/.env")});
    // Where each came from, while it holds what the file gave it.
    QCOMPARE(EnvLoader::fileThatSet(QStringLiteral("QUILLVANE_ENVTEST_A")),
             project + QStringLiteral("/.env"));
    // C was never set, so it has no source file.
    QCOMPARE(EnvLoader::fileThatSet(QStringLiteral("QUILLVANE_ENVTEST_C")), QString());
    // Once a variable no longer holds the file's value, fileThatSet is expected to return an empty
    // string.
    qputenv("QUILLVANE_ENVTEST_B", "changed");
    QCOMPARE(EnvLoader::fileThatSet(QStringLiteral("QUILLVANE_ENVTEST_B")), QString());
}

void TestEnvLoader::somethingElseNamedDotEnvIsPassedOver_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("problem");
    QTest::newRow("folder") << "folder"
                            << "is a folder, not a regular file";
    QTest::newRow("named pipe") << "fifo"
                                << "is a named pipe, not a regular file";
    QTest::newRow("link to /dev/zero") << "zero"
                                       << "is a device, not a regular file";
    // 2 × 1024³ bytes is expected to show as 2.0 GB, so sizes are reported in 1024-based units
    // with one decimal.
    QTest::newRow("2 GB sparse file") << "huge"
                                      << "is 2.0 GB, more than the 1.0 MB it may hold";
    QTest::newRow("not UTF-8") << "latin1"
                               << "is not UTF-8 text";
    // Group write permission alone is expected to get the file refused, even though it is the
    // user's own.
    QTest::newRow("the user's own, writable by the group (umask 002)")
        << "0664"
        << "can be changed by other users (mode 0664)";
}

// Whatever the first candidate is, it sets nothing, never blocks the start and is passed over: the next
// candidate is read. The user is told of a file of the user's own that was not read.
void TestEnvLoader::somethingElseNamedDotEnvIsPassedOver() {
    QFETCH(QString, kind);
    QFETCH(QString, problem);
    const QString project = root() + QStringLiteral("/work/project");
    const QString path = project + QStringLiteral("/.env");
    QVERIFY(QDir().mkpath(project));
    if (kind == "folder") {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == "fifo") {
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    } else if (kind == "zero") {
        // A symbolic link: the expected reason names the device it points to, not the link itself.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else if (kind == "latin1") {
        writeFile(path, "QUILLVANE_ENVTEST_A=caf\xe9\n");
    } else if (kind == "0664") {
        writeFile(path, "QUILLVANE_ENVTEST_A=group\n");
        // chmod runs after writing because the file was created under the process umask.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0664) == 0);
    } else {
        writeFile(path, "QUILLVANE_ENVTEST_A=huge\n");
        // Extends the file to 2 × 1024³ bytes without writing them, past the 1.0 MB limit.
        QVERIFY(QFile::resize(path, 2LL * 1024 * 1024 * 1024));
    }
    const QString parent = root() + QStringLiteral("/work/.env");
    // The fallback one level up, which every row expects to be read.
    writeFile(parent, "QUILLVANE_ENVTEST_A=parent\n");

    QVERIFY(QDir::setCurrent(project));
    RuntimeLogCapture log;
    EnvLoader::loadIfPresent();

    QCOMPARE(testVariables(), QStringList{"QUILLVANE_ENVTEST_A=parent"});
    // One error naming the passed-over path and its reason, then the info line for the file that
    // was read.
    QCOMPARE(log.entries(), (QStringList{"ERROR Ignored the environment file " + path + ": it " + problem,
                                         "INFO Loaded environment overrides from " + parent}));
    // The link to /dev/zero is root's: the user's own only when the test runs as root.
    const bool own = QFileInfo(path).ownerId() == ::geteuid();
    // refusedOwnFiles holds sentences for the user. A passed-over file is expected to appear there
    // only when its owner is the effective user.
    QCOMPARE(EnvLoader::refusedOwnFiles().contains(path + " was not read: it " + problem + "."), own);
}

// Another user creates and deletes a file in a shared folder above the working folder, over and over: one
// that vanished between the look and the read is passed over like any other, and the user's own .env
// further up is read every time.
void TestEnvLoader::aFileThatComesAndGoesNeverEndsTheSearch() {
    const QString project = root() + QStringLiteral("/work/project");
    QVERIFY(QDir().mkpath(project));
    writeFile(root() + QStringLiteral("/work/.env"), "QUILLVANE_ENVTEST_A=parent\n");
    // Refused whenever it is there (writable by anyone), so only its coming and going matters.
    const QByteArray flipping = QFile::encodeName(project + QStringLiteral("/.env"));
    const QByteArray made = QFile::encodeName(project + QStringLiteral("/.env.new"));
    std::atomic<bool> stop{false};
    // The racing thread creates the file under a temporary name, makes it writable by anyone,
    // renames it into place and deletes it, so the .env path keeps appearing and disappearing.
    std::thread other([&] {
        while (!stop) {
            const int fd = ::open(made.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
            if (fd >= 0) {
                ::fchmod(fd, 0666);
                ::close(fd);
                ::rename(made.constData(), flipping.constData());
                ::unlink(flipping.constData());
            }
        }
    });
    // Stops and joins the thread on any exit, including a failed check, so the thread never
    // outlives the tree it writes into.
    const auto join = qScopeGuard([&] {
        stop = true;
        other.join();
    });
    QVERIFY(QDir::setCurrent(project));
    RuntimeLogCapture log;
    int missed = 0;
    // 2000 starts raise the chance of landing between the loader's look at the file and its read.
    for (int start = 0; start < 2000; ++start) {
        qunsetenv("QUILLVANE_ENVTEST_A");
        EnvLoader::loadIfPresent();
        // The bool adds 0 or 1, counting the starts that ended without A set to "parent".
        missed += qgetenv("QUILLVANE_ENVTEST_A") != "parent";
    }
    QCOMPARE(missed, 0);
}

void TestEnvLoader::logsWhenNoFileIsFound() {
    const QString project = root() + QStringLiteral("/work/project");
    QVERIFY(QDir().mkpath(project));
    // Uses the test executable's real folder, so a stray .env near the test binary would be found.
    const QStringList candidates = EnvLoader::candidatePaths(project, QCoreApplication::applicationDirPath());
    for (const QString& candidate : candidates) {
        if (QFileInfo::exists(candidate)) {
            // The test skips instead of failing, because the outcome depends on files outside the
            // tree.
            QSKIP(qPrintable(QStringLiteral("a .env file lies near the test executable: ") + candidate));
        }
    }

    const QStringList logged = loadFromWorkingDirectory(project);

    QCOMPARE(testVariables(), QStringList{});
    // Exactly one info line is expected when no candidate exists.
    QCOMPARE(logged, QStringList{QStringLiteral("No .env file found at start-up")});
}

void TestEnvLoader::onlyTheUsersOwnFileIsRead_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("problem"); // why the file above the working folder is passed over
    QTest::newRow("another user's, in a shared folder") << "foreign"
                                                        << "it belongs to another user (uid 65534)";
    // The test fills %1 with the shared folder's path.
    QTest::newRow("the user's own, in a folder others can change")
        << "own in shared"
        << "it lies in the folder %1, which other users can change (mode 1777)";
    QTest::newRow("the user's own, writable by others") << "0666"
                                                        << "it can be changed by other users (mode 0666)";
}

// A .env above the working folder that someone else made or may change sets nothing, with a log line, and
// the search goes on as if it were not there. "The user" is whoever runs the
// test: under root (as in CI) root's files are the user's, and the other user is uid 65534, who writes
// the file itself into the shared folder.
void TestEnvLoader::onlyTheUsersOwnFileIsRead() {
    QFETCH(QString, kind);
    QFETCH(QString, problem);
    // Writing a file as uid 65534 through setpriv needs root.
    if (kind == "foreign" && ::geteuid() != 0) {
        QSKIP("needs root to act as another user (as in CI)");
    }
    // root/shared (world-writable and sticky, as /tmp is) holds the planted file; root/shared/work is the
    // user's working folder.
    QVERIFY(::chmod(QFile::encodeName(root()).constData(), 0755) == 0);
    const QString shared = root() + QStringLiteral("/shared");
    const QString work = shared + QStringLiteral("/work");
    QVERIFY(QDir().mkpath(work));
    const QString planted = shared + QStringLiteral("/.env");
    const QByteArray plantedText = "QUILLVANE_ENVTEST_A=planted\n";
    if (kind == "foreign") {
        // 01777: writable by everyone, with the sticky bit set, like /tmp.
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
        // setpriv switches to uid and gid 65534 with no extra groups and runs sh, which writes the
        // line with printf. The text and the target path are passed as the positional arguments $1
        // and $2 rather than pasted into the script.
        QCOMPARE(QProcess::execute(QStringLiteral("setpriv"),
                                   {"--reuid=65534", "--regid=65534", "--clear-groups", "--", "sh", "-c",
                                    "printf '%s\\n' \"$1\" > \"$2\"", "sh",
                                    QString::fromUtf8(plantedText.trimmed()), planted}),
                 0);
        struct stat info {};
        QVERIFY(::stat(QFile::encodeName(planted).constData(), &info) == 0);
        // Confirms the file really belongs to the other user before the loader sees it.
        QCOMPARE(info.st_uid, uid_t(65534));
    } else {
        // In the remaining rows the file is the user's own, and either its mode or its folder's
        // mode lets others change it.
        writeFile(planted, plantedText);
        if (kind == "0666") {
            QVERIFY(::chmod(QFile::encodeName(planted).constData(), 0666) == 0);
        } else {
            QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
        }
    }
    QVERIFY(QDir::setCurrent(work));
    const QStringList candidates = EnvLoader::candidatePaths(work, QCoreApplication::applicationDirPath());
    // The planted file must be the second candidate, right after the absent .env in the working
    // folder, or the test would be checking the wrong path.
    QCOMPARE(candidates.mid(0, 2), (QStringList{work + "/.env", planted}));

    RuntimeLogCapture log;
    EnvLoader::loadIfPresent();

    // Nothing from the planted file is set.
    QCOMPARE(testVariables(), QStringList{});
    // Only error lines are compared, since the info lines depend on what lies near the executable.
    QCOMPARE(log.entriesStartingWith(QStringLiteral("ERROR ")),
             QStringList{"ERROR Ignored the environment file " + planted + ": " + problem.arg(shared)});
}

QTEST_GUILESS_MAIN(TestEnvLoader)
#include "tst_envloader.moc"
