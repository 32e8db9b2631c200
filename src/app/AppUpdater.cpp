/*
 * Checks the build's update feed for a newer build and tells the user. The constructor trims the
 * configuration, creates a network manager when given none, and queues one launch probe. Both the
 * probe and the on-demand check go through fetchFeed, which fetches the feed under a size limit
 * and a deadline and reads its first item with parseLatestAppcastEntry. The result then goes to
 * present, which shows it through the presenter or a message box. While a dialog is open or an
 * on-demand fetch runs, m_sessionInProgress blocks further checks, and the launch offer retries
 * until that session ends.
 */
#include "AppUpdater.h"

#include "AppLogger.h"
#include "BackendClient.h"
#include "BoundedAnswer.h"
#include "RequestDeadline.h"
#include "Scheduler.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringDecoder>
#include <qcoro/qcoronetworkreply.h>

#include <chrono>
#include <limits>

#ifndef QUILLVANE_UPDATE_FEED_URL
// An empty feed URL or key leaves the updater unconfigured, so it never makes a request.
#define QUILLVANE_UPDATE_FEED_URL ""
#endif
#ifndef QUILLVANE_UPDATE_PUBLIC_KEY
#define QUILLVANE_UPDATE_PUBLIC_KEY ""
#endif
#ifndef QUILLVANE_BUILD_NUMBER
#define QUILLVANE_BUILD_NUMBER 0
#endif
#ifndef QUILLVANE_VERSION_TEXT
#define QUILLVANE_VERSION_TEXT "0.0.0"
#endif

namespace {

// Tried in order by firstMatch: the namespaced tag first, then the bare one. Each list is built
// once, on first use.
const QStringList& buildPatterns() {
    static const QStringList list = {
        QStringLiteral("<(?:sparkle|ns0):version>([^<]+)</(?:sparkle|ns0):version>"),
        QStringLiteral("<version>([^<]+)</version>")};
    return list;
}

const QStringList& versionPatterns() {
    static const QStringList list = {
        QStringLiteral("<(?:sparkle|ns0):shortVersionString>([^<]+)</(?:sparkle|ns0):shortVersionString>"),
        QStringLiteral("<shortVersionString>([^<]+)</shortVersionString>")};
    return list;
}

// `<link>` is tried before the release-notes link, so an item carrying both opens its `<link>`.
const QStringList& releasePagePatterns() {
    static const QStringList list = {
        QStringLiteral("<link>([^<]+)</link>"),
        QStringLiteral("<(?:sparkle|ns0):releaseNotesLink>([^<]+)</(?:sparkle|ns0):releaseNotesLink>")};
    return list;
}

} // namespace

AppUpdater::Configuration AppUpdater::buildConfiguration() {
    return {QStringLiteral(QUILLVANE_UPDATE_FEED_URL), QStringLiteral(QUILLVANE_UPDATE_PUBLIC_KEY),
            qint64(QUILLVANE_BUILD_NUMBER)};
}

QString AppUpdater::versionText() {
    return QStringLiteral(QUILLVANE_VERSION_TEXT);
}

AppUpdater::AppUpdater(Configuration configuration, QNetworkAccessManager* network, QObject* parent)
    : QObject(parent), m_configuration(std::move(configuration)), m_network(network) {
    // Trimmed before the emptiness test, so a key of only spaces counts as absent.
    m_configuration.feedURL = m_configuration.feedURL.trimmed();
    m_configuration.publicKey = m_configuration.publicKey.trimmed();
    m_configured = !m_configuration.feedURL.isEmpty() && !m_configuration.publicKey.isEmpty();
    if (!m_configured) {
        AppLogger::info(
            QStringLiteral("Update checks disabled: no update feed URL or public key configured"));
        return;
    }
    // The manager created here is owned by the updater, through the QObject parent. One that is
    // passed in is used as given.
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
    }
    AppLogger::info(QStringLiteral("Update checks enabled"));
    emit canCheckForUpdatesChanged();
    // The probe still runs a turn of the event loop later, so a presenter set right after
    // construction is in place in time.
    queueInitialBackgroundCheckIfNeeded();
}

AppUpdater::~AppUpdater() = default;

void AppUpdater::setSessionInProgress(bool inProgress) {
    if (m_sessionInProgress == inProgress) {
        return;
    }
    // Signals only when canCheckForUpdates flips. While unconfigured it stays false, so toggling
    // the session emits nothing.
    const bool could = canCheckForUpdates();
    m_sessionInProgress = inProgress;
    if (could != canCheckForUpdates()) {
        emit canCheckForUpdatesChanged();
    }
}

std::optional<QUrl> AppUpdater::appcastFeedURL() const {
    // StrictMode with a required scheme turns away a bare host or path such as "feed.xml", which
    // has no scheme.
    const QUrl url(m_configuration.feedURL, QUrl::StrictMode);
    if (m_configuration.feedURL.isEmpty() || !url.isValid() || url.scheme().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

void AppUpdater::queueInitialBackgroundCheckIfNeeded() {
    if (m_hasQueuedInitialBackgroundCheck) {
        return;
    }
    // Set before scheduling, so a second call before the timer fires does not queue a second
    // probe.
    m_hasQueuedInitialBackgroundCheck = true;
    QPointer<AppUpdater> self(this);
    // The zero delay defers the probe until the event loop runs. The QPointer drops the call if
    // the updater was destroyed in the meantime.
    Scheduler::current().singleShot(std::chrono::milliseconds(0), [self] {
        if (self && self->m_configured) {
            self->checkForLaunchUpdate();
        }
    });
}

QCoro::Task<AppUpdater::Fetched> AppUpdater::fetchFeed(QUrl url) {
    QNetworkRequest request(url);
    // The 60 s transfer timeout covers a stalled transfer; the two-minute deadline below bounds
    // the whole request.
    request.setTransferTimeout(60 * 1000);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // The feed carries nothing of the user's: it may move to another server (a download mirror), never
    // from HTTPS to plain HTTP.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QPointer<QNetworkReply> reply = m_network->get(request);
    RequestDeadline deadline(reply, std::chrono::minutes(2));
    // A feed is a few kilobytes: one that runs past the backend's answer limit is refused as it arrives.
    BoundedAnswer answer(reply, BackendClient::maxAnswerBytes);
    // The QPointer clears if the reply is deleted while waiting, which the null check below
    // reports as abandoned.
    co_await qCoro(reply.data()).waitForFinished();
    deadline.cancel();
    Fetched fetched;
    if (!reply) {
        fetched.error = QStringLiteral("the request was abandoned");
        co_return fetched;
    }
    // Deferred deletion keeps the reply readable for the error checks below.
    reply->deleteLater();
    const QByteArray body = answer.take();
    // Checked before the deadline and the transfer error, so an oversize answer gets its own
    // message and the tooLong flag.
    if (answer.exceeded()) {
        fetched.error = QStringLiteral("its answer was longer than %1 MiB and was not read")
                            .arg(BackendClient::maxAnswerBytes / (1024 * 1024));
        fetched.tooLong = true;
        co_return fetched;
    }
    if (deadline.expired()) {
        fetched.error = deadline.message();
        co_return fetched;
    }
    // Only a failed transfer counts; an HTTP error page is read like any other body (and holds no item).
    if (reply->error() != QNetworkReply::NoError &&
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 0) {
        fetched.error = reply->errorString();
        co_return fetched;
    }
    // A 404 page reaches here with status 404. It holds no `<item>`, so entry is none and callers
    // report that the feed lists nothing readable.
    fetched.entry = parseLatestAppcastEntry(body);
    co_return fetched;
}

QCoro::Task<> AppUpdater::checkForLaunchUpdate() {
    const std::optional<QUrl> url = appcastFeedURL();
    if (!url) {
        co_return;
    }
    AppLogger::info(QStringLiteral("Running direct appcast launch update probe url=") + url->toString());
    QPointer<AppUpdater> self(this);
    // The updater may be destroyed during the fetch, so every member access afterwards waits for
    // the QPointer check.
    const Fetched fetched = co_await fetchFeed(*url);
    if (!self) {
        co_return;
    }
    if (!fetched.error.isEmpty()) {
        AppLogger::error(QStringLiteral("Launch update probe failed: ") + fetched.error);
        co_return;
    }
    if (!fetched.entry) {
        AppLogger::info(QStringLiteral("Launch update probe found no parseable appcast entry"));
        co_return;
    }
    const AppcastEntry& entry = *fetched.entry;
    const qint64 installed = installedBuildNumber();
    AppLogger::info(QStringLiteral("Launch update probe latest_version=%1 latest_build=%2 current_build=%3")
                        .arg(entry.version)
                        .arg(entry.build)
                        .arg(installed));
    // Only a strictly greater build is offered: build 42 against installed 42 logs "no newer
    // build".
    if (entry.build > installed) {
        presentLaunchUpdateIfPossible(0, entry);
    } else {
        AppLogger::info(QStringLiteral("Launch update probe found no newer build"));
    }
}

void AppUpdater::presentLaunchUpdateIfPossible(int retryCount, AppcastEntry entry) {
    if (!m_configured) {
        return;
    }
    // Emitted on every attempt, including the last one, which gives up.
    emit launchPresentationAttempted(retryCount);
    if (canCheckForUpdates()) {
        AppLogger::info(
            QStringLiteral("Presenting update offer from direct appcast probe version=%1 build=%2")
                .arg(entry.version)
                .arg(entry.build));
        present(entry, QStringLiteral("Quillvane %1 is available. You have build %2; the new build is %3.")
                           .arg(entry.version)
                           .arg(installedBuildNumber())
                           .arg(entry.build));
        return;
    }
    // Counts run 0 to 8, so there are at most nine attempts, and the last retry fires 8 × 500 ms =
    // 4 s after the first.
    if (retryCount < launchCheckRetryLimit) {
        QPointer<AppUpdater> self(this);
        Scheduler::current().singleShot(std::chrono::milliseconds(launchCheckRetryMilliseconds),
                                        [self, retryCount, entry] {
                                            if (self) {
                                                self->presentLaunchUpdateIfPossible(retryCount + 1, entry);
                                            }
                                        });
        return;
    }
    AppLogger::info(QStringLiteral("Skipping launch update UI after retries version=%1 build=%2")
                        .arg(entry.version)
                        .arg(entry.build));
}

void AppUpdater::checkForUpdates() {
    if (!canCheckForUpdates()) {
        return;
    }
    // The returned task is not awaited; it runs on until its fetch completes and the updater is
    // notified through self.
    runCheckOnDemand();
}

QCoro::Task<> AppUpdater::runCheckOnDemand() {
    const std::optional<QUrl> url = appcastFeedURL();
    if (!url) {
        co_return;
    }
    // Marks the session for the fetch, so a second "Check for Updates" is ignored until this one
    // reports.
    setSessionInProgress(true);
    QPointer<AppUpdater> self(this);
    const Fetched fetched = co_await fetchFeed(*url);
    if (!self) {
        co_return;
    }
    // Cleared before present, which marks the session again until the dialog is dismissed.
    setSessionInProgress(false);
    if (!fetched.error.isEmpty()) {
        AppLogger::error(QStringLiteral("Update check failed: ") + fetched.error);
        present(
            std::nullopt,
            fetched.tooLong
                ? QStringLiteral("The update feed sent an answer too long to be a feed: %1. Try again later.")
                      .arg(fetched.error)
                : QStringLiteral("Quillvane could not reach the update feed: %1. Check your network "
                                 "connection and try again.")
                      .arg(fetched.error));
    } else if (!fetched.entry) {
        AppLogger::info(QStringLiteral("Update check found no parseable appcast entry"));
        present(std::nullopt,
                QStringLiteral("The update feed lists no build Quillvane can read. Try again later."));
    } else if (fetched.entry->build > installedBuildNumber()) {
        present(fetched.entry,
                QStringLiteral("Quillvane %1 is available. You have build %2; the new build is %3.")
                    .arg(fetched.entry->version)
                    .arg(installedBuildNumber())
                    .arg(fetched.entry->build));
    } else {
        present(std::nullopt,
                QStringLiteral("You're up to date: Quillvane %1 (build %2) is the newest version.")
                    .arg(versionText())
                    .arg(installedBuildNumber()));
    }
}

void AppUpdater::present(const std::optional<AppcastEntry>& entry, const QString& message) {
    // The session stays in progress until `done` runs, so the launch offer keeps retrying and
    // on-demand checks stay disabled while any update dialog is open.
    setSessionInProgress(true);
    QPointer<AppUpdater> self(this);
    // The dialog can outlive the updater, so `done` goes through the QPointer.
    auto done = [self] {
        if (self) {
            self->setSessionInProgress(false);
        }
    };
    if (m_presenter) {
        m_presenter(entry, message, done);
    } else {
        presentWithMessageBox(entry, message, done);
    }
}

void AppUpdater::presentWithMessageBox(const std::optional<AppcastEntry>& entry, const QString& message,
                                       std::function<void()> done) {
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Quillvane Update"), message);
    // Deleted when closed; the finished handler runs before that, so clickedButton is still
    // readable.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Plain text, so the version text from the feed inside the message is never read as markup.
    box->setTextFormat(Qt::PlainText);
    QPushButton* open = nullptr;
    // Without an http(s) release page there is nothing to open, and a single OK button is shown.
    if (entry && entry->releasePage.isValid()) {
        open = box->addButton(QStringLiteral("Open Release Page"), QMessageBox::AcceptRole);
        box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
    } else {
        box->addButton(QMessageBox::Ok);
    }
    const QUrl page = entry ? entry->releasePage : QUrl();
    QObject::connect(box, &QMessageBox::finished, box, [box, open, page, done] {
        if (open && box->clickedButton() == open) {
            QDesktopServices::openUrl(page);
        }
        done();
    });
    // open() returns at once; the result comes through the finished signal.
    box->open();
}

std::optional<qint64> AppUpdater::parseBuildNumber(const QString& text) {
    // The regex allows only a sign and digits, so "1.2.0" and " 42 " give none before conversion
    // is tried.
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    if (!integer.match(text).hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    // toLongLong also fails on overflow: "9223372036854775808" passes the regex but gives none.
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<QString> AppUpdater::firstMatch(const QString& text, const QStringList& patterns) {
    // The first pattern that matches wins; patterns that do not compile are skipped.
    for (const QString& pattern : patterns) {
        const QRegularExpression expression(pattern);
        if (!expression.isValid()) {
            continue;
        }
        const QRegularExpressionMatch match = expression.match(text);
        // The capture checks make sure group 1 exists and took part in the match before it is
        // returned.
        if (match.hasMatch() && match.lastCapturedIndex() >= 1 && match.capturedStart(1) >= 0) {
            return match.captured(1).trimmed();
        }
    }
    return std::nullopt;
}

std::optional<AppcastEntry> AppUpdater::parseLatestAppcastEntry(const QByteArray& feed) {
    // Stateless strict decoding: any invalid UTF-8 byte sets the error, and the whole feed is
    // rejected.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(feed);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    // Only the first item is read; it is taken as the latest build.
    const qsizetype start = text.indexOf(QLatin1String("<item>"));
    if (start < 0) {
        return std::nullopt;
    }
    const QLatin1String closing("</item>");
    // The 6 skips the six characters of "<item>". For "<rss><item>…</item>", start is 5 and end is
    // the index of "</item>".
    const qsizetype end = text.indexOf(closing, start + 6);
    if (end < 0) {
        return std::nullopt;
    }
    // The slice runs from "<item>" through its closing tag. With start 5 and end 32, its length is
    // 32 + 7 − 5 = 34.
    const QString item = text.mid(start, end + closing.size() - start);
    const std::optional<QString> buildText = firstMatch(item, buildPatterns());
    if (!buildText || buildText->isEmpty()) {
        return std::nullopt;
    }
    const std::optional<qint64> build = parseBuildNumber(*buildText);
    if (!build) {
        AppLogger::info(
            QStringLiteral("Ignoring the update feed's first item: its build \"%1\" is not a whole number")
                .arg(*buildText));
        return std::nullopt;
    }
    AppcastEntry entry;
    entry.build = *build;
    // Without a version string, the build number stands as the version, so build 57 is shown as
    // "57".
    entry.version = firstMatch(item, versionPatterns()).value_or(QString::number(*build));
    // Only web pages are opened from a feed.
    if (const auto link = firstMatch(item, releasePagePatterns())) {
        const QUrl url(*link, QUrl::StrictMode);
        if (url.isValid() &&
            (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))) {
            entry.releasePage = url;
        }
    }
    return entry;
}
