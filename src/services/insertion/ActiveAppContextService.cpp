/*
 * Builds a description of the window the user is dictating into: an application name, the window's
 * class, a trimmed title, a category found by keywords, and a debug string. currentContext asks
 * the window source for the frontmost window and resolves its name and title through fallbacks. It
 * then derives the category from all three strings. For a later retry it also records the window
 * id, its process id and the window manager's list of windows at that moment.
 */
#include "ActiveAppContextService.h"

#include "AppLogger.h"
#include "EditChord.h"
#include "TextUtilities.h"

namespace {
// Keywords are matched as lowercase substrings, so a keyword counts anywhere inside a word of the
// name, class or title, not only as a whole word.
QMap<QString, QStringList> makeCategoryKeywords() {
    return {
        {"code",
         {"xcode", "code", "visual studio", "vscode", "cursor", "zed", "sublime", "atom", "pycharm",
          "intellij", "vim", "emacs"}},
        {"browser", {"safari", "chrome", "firefox", "edge", "brave", "arc", "opera"}},
        {"office",
         {"word", "excel", "powerpoint", "outlook", "pages", "numbers", "keynote", "libreoffice", "soffice"}},
        {"communication",
         {"slack", "teams", "discord", "zoom", "telegram", "whatsapp", "messages", "mail", "thunderbird",
          "evolution", "geary", "kmail"}},
        {"terminal", {"terminal", "iterm", "warp", "ghostty", "alacritty"}},
        {"design", {"figma", "sketch", "photoshop", "illustrator", "canva"}},
        {"notes", {"notes", "obsidian", "notion", "bear", "typora"}},
        {"vdi",
         {"citrix", "vmware", "horizon", "remote desktop", "windows app", "remmina", "xfreerdp", "vncviewer",
          "krdc", "gnome-connections", "org.gnome.connections", "virt-viewer", "remote-viewer"}},
        {"finance", {"bloomberg", "reuters", "eikon", "factset", "tradingview"}},
    };
}
} // namespace

ActiveAppContextService::ActiveAppContextService(std::shared_ptr<FrontmostWindowSource> windows,
                                                 std::shared_ptr<DesktopEntryNames> names)
    : categoryKeywords(makeCategoryKeywords()), m_windows(std::move(windows)), m_names(std::move(names)) {}

// This order decides ties: detectCategory returns the first category with a match. Example: app
// "Firefox" with title "main.cpp - vim" gives the haystack "firefox firefox main.cpp - vim"; "vim"
// belongs to code, which is checked before browser, so the category is "code".
const QStringList& ActiveAppContextService::categoryOrder() {
    static const QStringList order{"code",   "browser", "office", "communication", "terminal",
                                   "design", "notes",   "vdi",    "finance"};
    return order;
}

// Without a window source or a frontmost window, the context holds the unknown placeholders, no
// ids and an empty windowsThen. A category is still computed, from the placeholder strings.
ActiveAppContext ActiveAppContextService::currentContext() {
    const std::optional<FrontmostWindow> front = m_windows ? m_windows->frontmostWindow() : std::nullopt;

    ActiveAppContext context;
    context.appName = front ? applicationName(*front) : unknownApplication;
    if (front && front->windowClass && !front->windowClass->isEmpty()) {
        context.bundleIdentifier = front->windowClass;
    }
    context.windowTitle = front ? frontmostWindowTitle(front).value_or(unknownWindow) : unknownWindow;
    context.category = detectCategory(context.appName, context.bundleIdentifier, context.windowTitle);
    context.debugDescription = buildDebugDescription(context.appName, context.category, context.windowTitle);
    if (front) {
        context.windowId = front->windowId;
        context.processId = front->processId;
        context.windowsThen = m_windows->managedWindows();
    }
    AppLogger::info(QStringLiteral("Active app context -> ") + context.logDescription());
    return context;
}

// Order of preference: the desktop entry's name (trimmed, and only if not blank), then the window
// class, then the instance name, then the unknown placeholder.
QString ActiveAppContextService::applicationName(const FrontmostWindow& window) {
    const QString windowClass = window.windowClass.value_or(QString());
    const QString instance = window.instanceName.value_or(QString());
    if (m_names) {
        if (auto name = m_names->nameForWindow(windowClass, instance);
            name && !Text::trimmed(*name).isEmpty()) {
            return Text::trimmed(*name);
        }
    }
    if (!windowClass.isEmpty()) {
        return windowClass;
    }
    return instance.isEmpty() ? unknownApplication : instance;
}

std::optional<QString>
ActiveAppContextService::frontmostWindowTitle(const std::optional<FrontmostWindow>& window) {
    if (!window) {
        return std::nullopt;
    }
    // Tries the focused window first, then the main window the source gives for it, then every
    // window of the same process. The first non-blank title wins.
    if (auto focused = title(window->windowId)) {
        return focused;
    }
    if (auto main = title(m_windows->mainWindow(window->windowId))) {
        return main;
    }
    if (window->processId) {
        if (auto any = titleForAnyWindow(*window->processId)) {
            return any;
        }
    }
    // A window without a process id is logged as pid=0.
    AppLogger::info(QStringLiteral("Window title unavailable for pid=") +
                    QString::number(window->processId.value_or(0)));
    return std::nullopt;
}

std::optional<QString> ActiveAppContextService::title(std::optional<quint64> window) {
    if (!window) {
        return std::nullopt;
    }
    const std::optional<QString> raw = m_windows->windowTitle(*window);
    if (!raw) {
        return std::nullopt;
    }
    // Trims before cutting so leading blanks do not use up the maxWindowTitleLength graphemes.
    // Trims again because the cut may end on a blank. An all-blank title returns nullopt so the
    // caller moves to its next fallback.
    const QString trimmed = Text::trimmed(Text::leadingGraphemes(Text::trimmed(*raw), maxWindowTitleLength));
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

std::optional<QString> ActiveAppContextService::titleForAnyWindow(qint64 processId) {
    for (quint64 window : m_windows->windowsOfProcess(processId)) {
        if (auto found = title(window)) {
            return found;
        }
    }
    return std::nullopt;
}

std::optional<QString> ActiveAppContextService::detectCategory(const QString& appName,
                                                               const std::optional<QString>& bundleIdentifier,
                                                               const QString& windowTitle) const {
    const QString haystack = appName.toLower() + QLatin1Char(' ') +
                             bundleIdentifier.value_or(QString()).toLower() + QLatin1Char(' ') +
                             windowTitle.toLower();
    // The terminal test only takes effect when the loop reaches "terminal". Keywords of earlier
    // categories still win: a terminal whose title contains "vim" is categorized as code.
    const bool terminal = EditChord::isTerminal(bundleIdentifier.value_or(QString()), appName);
    for (const QString& category : categoryOrder()) {
        if (terminal && category == QLatin1String("terminal")) {
            return category;
        }
        for (const QString& keyword : categoryKeywords.value(category)) {
            if (haystack.contains(keyword)) {
                return category;
            }
        }
    }
    return std::nullopt;
}

QString ActiveAppContextService::buildDebugDescription(const QString& appName,
                                                       const std::optional<QString>& category,
                                                       const QString& windowTitle) {
    // Matches logDescription's "(CATEGORY)" form, with the title appended after " - ".
    const QString label = category ? category->toUpper() : QStringLiteral("GENERAL");
    return appName + QStringLiteral(" (") + label + QStringLiteral(") - ") + windowTitle;
}
