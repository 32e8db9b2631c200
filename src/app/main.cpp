// Quillvane: push-to-talk dictation for Linux desktops.
//
//   quillvane [--hidden] [--screenshot FILE] [--help] [--version]
//
// --hidden starts without showing the dashboard window (the tray icon, or "Settings", brings it up);
// --screenshot writes a PNG of the dashboard once start-up has settled.

#include "AppShell.h"
#include "AppUpdater.h"
#include "BrandAssets.h"
#include "DependencyContainer.h"
#include "EnvLoader.h"
#include "LaunchAtLoginManager.h"
#include "LibraryThreadFailures.h"
#include "OrderlyExit.h"
#include "OutOfMemory.h"
#include "PlatformServices.h"
#include "RecordingFiles.h"
#include "RuntimeDirectory.h"
#include "SessionBus.h"
#include "SessionBusExit.h"
#include "SingleInstance.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QIcon>
#include <QPixmap>
#include <QPointer>

#include <csignal>
#include <cstdio>

#include <sys/prctl.h>
#include <sys/resource.h>

namespace {

constexpr const char* kUsage = "Usage: quillvane [--hidden] [--screenshot FILE] [--help] [--version]";

void fileSizeLimitReached(int) {}

// The session token and the user's texts live in this process's memory: no core file is written when it
// crashes, and no other process of the user may attach to it or read its memory (which also makes its
// /proc entries root's). QUILLVANE_ALLOW_CORE_DUMPS=1 leaves both as the environment has them, for
// debugging. The hard limit stays, so that programs started from here (the browser) may raise theirs.
void keepMemoryPrivate() {
    if (qEnvironmentVariableIntValue("QUILLVANE_ALLOW_CORE_DUMPS") == 1) {
        return;
    }
    rlimit core{};
    if (getrlimit(RLIMIT_CORE, &core) == 0) {
        core.rlim_cur = 0;
        setrlimit(RLIMIT_CORE, &core);
    }
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}
} // namespace

int main(int argc, char** argv) {
    // Where memory or address space runs out, say so and end rather than abort or wait without a word.
    OutOfMemory::install();
    reportLibraryThreadFailuresAsOutOfMemory();
    keepMemoryPrivate();
    // A write past the process's file size limit (RLIMIT_FSIZE) fails with EFBIG and is reported like a
    // full disk, instead of the signal ending the program. Caught rather than ignored, so that the
    // programs the app starts get the default back.
    struct sigaction onFileSizeLimit {};
    onFileSizeLimit.sa_handler = fileSizeLimitReached;
    sigemptyset(&onFileSizeLimit.sa_mask);
    sigaction(SIGXFSZ, &onFileSizeLimit, nullptr);
    const QDateTime startedAt = QDateTime::currentDateTimeUtc();
    QApplication::setApplicationName(QStringLiteral("quillvane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quillvane"));
    QApplication::setApplicationVersion(AppUpdater::versionText());
    QApplication::setDesktopFileName(QStringLiteral("quillvane"));

    // The command line is answered before any window system is needed: --help, --version and a mistake
    // work without a display.
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Push-to-talk dictation"));
    // Not addHelpOption(): its --help-all would promise Qt's options, which are not listed here.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays help on commandline options."));
    parser.addOption(help);
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption hidden(QStringLiteral("hidden"),
                                    QStringLiteral("Start without showing the window."));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("Write a PNG of the dashboard after start-up."),
                                        QStringLiteral("file"));
    parser.addOption(hidden);
    parser.addOption(screenshot);
    // Qt's own options (-platform, -display, -style, a session manager's -session ...) are left for
    // QApplication, which takes them out of argv.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin", "display", "style",
                             "stylesheet", "session", "geometry", "qwindowgeometry", "title", "qwindowtitle",
                             "qwindowicon", "name", "fontengine"}) {
        QCommandLineOption qtOption(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        qtOption.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qtOption);
    }
    for (const char* name : {"reverse", "sync", "nograb", "dograb", "widgetcount"}) {
        QCommandLineOption qtFlag(QString::fromLatin1(name));
        qtFlag.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qtFlag);
    }
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    if (!parser.parse(arguments) || !parser.positionalArguments().isEmpty()) {
        const QString problem =
            parser.errorText().isEmpty()
                ? QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().constFirst())
                : parser.errorText();
        std::fprintf(stderr, "quillvane: %s\n%s\n", qPrintable(problem), kUsage);
        return 2;
    }
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        text.replace(QStringLiteral("<executable_name>"), QStringLiteral("quillvane"));
        std::fputs(qPrintable(text), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("quillvane %s\n", qPrintable(QApplication::applicationVersion()));
        return 0;
    }

    // Qt looks at whether accessibility is on only when the accessibility bus is first seen: with it off
    // then (a bus launcher started by the screen reader now starting, before it turns accessibility on),
    // the program would stay invisible to the reader until restarted. On X11 Qt joins whenever the
    // launcher runs at start anyway (it finds the bus on the root window), so join whenever it comes.
    if (!qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON")) {
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    }
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    // One instance per user: a later start brings the running one's window up and ends.
    SingleInstance instance;
    if (instance.claim() == SingleInstance::Role::Second) {
        const bool shown = instance.askRunningInstanceToShow();
        std::fprintf(stderr, shown ? "Quillvane is already running; showed its window\n"
                                   : "Quillvane is already running but did not answer\n");
        return shown ? 0 : 1;
    }
    // The desktop's facilities, built once: every service gets its part from here.
    const PlatformServices desktop = PlatformServices::forThisDesktop();
    // From here on a termination signal takes the orderly way, also during start-up.
    OrderlyExit::handleTerminationSignals(desktop);
    // The only instance: a recording older than this start is what a killed run left behind.
    RecordingFiles::sweepLeftovers(RuntimeDirectory::path(), startedAt);

    if (const auto icon = BrandAssets::appIcon()) {
        QApplication::setWindowIcon(QIcon(QPixmap::fromImage(*icon)));
    }
    // Before the container: every service it builds sees the overrides (the backend URL among them).
    EnvLoader::loadIfPresent();

    int status = 0;
    {
        AppUpdater updater; // first, as the other services may offer its check
        LaunchAtLoginManager launchAtLogin(UserDefaults::standard());
        ContainerPlatform platform;
        platform.refreshLaunchAtLogin = [&launchAtLogin] { launchAtLogin.refresh(); };
        DependencyContainer container(desktop, std::move(platform));
        AppShell shell(container, updater,
                       {!parser.isSet(hidden), parser.value(screenshot),
                        [&launchAtLogin] { launchAtLogin.refresh(); }, &launchAtLogin});
        instance.onShowRequested = [&shell] { shell.showDashboard(); };
        // GLib would end the process when the session bus goes away, dictation under way or not.
        SessionBusExit busExit(container.dictationCoordinator());
        SessionBus::watch([exit = QPointer<SessionBusExit>(&busExit)] {
            if (exit) {
                exit->busGone();
            }
        });
        // The exit path is wired once the bootstrap has started the audio backend (see OrderlyExit).
        shell.start([&desktop] { OrderlyExit::install(desktop); });
        OutOfMemory::setStarted();
        status = QApplication::exec();
        instance.onShowRequested = nullptr;
    } // services put their state back and drop their holds
    OrderlyExit::leave(status);
}
