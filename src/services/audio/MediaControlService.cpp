#include "MediaControlService.h"

#include "AppLogger.h"
#include "DesktopStateGuard.h"
#include "MutedStreamsRecord.h"
#include "OutputMuteControl.h"

#include <QCoreApplication>

#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include <cerrno>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// "2 playback streams (Firefox, mpv)": what the log may say about streams.
QString describe(const QList<PlaybackStream>& streams) {
    QStringList names;
    for (const PlaybackStream& stream : streams) {
        const QString name = stream.appName.isEmpty() ? QStringLiteral("unnamed") : stream.appName;
        if (!names.contains(name))
            names << name;
    }
    return QString::number(streams.size()) +
           (streams.size() == 1 ? QStringLiteral(" playback stream (")
                                : QStringLiteral(" playback streams (")) +
           names.join(QStringLiteral(", ")) + QStringLiteral(")");
}

// The same stream: a server index is not given to another stream while the server runs, and the run of the
// server (where known), the owner and the name tell a stream of a restarted server apart.
bool sameStream(const PlaybackStream& a, const PlaybackStream& b) {
    return a.index == b.index && a.ownerPid == b.ownerPid && a.appName == b.appName &&
           (a.server == b.server || a.server == 0 || b.server == 0);
}

bool sameOwner(const PlaybackStream& a, const PlaybackStream& b) {
    return a.ownerPid == b.ownerPid && a.appName == b.appName;
}

bool containsStream(const QList<PlaybackStream>& streams, const PlaybackStream& stream) {
    return std::any_of(streams.begin(), streams.end(),
                       [&stream](const PlaybackStream& s) { return sameStream(s, stream); });
}

// A stream as the server numbered it on one connection of ours: what "seen" means.
quint64 sighting(const PlaybackStream& stream) {
    return (quint64(stream.connection) << 32) | stream.index;
}

// The Linux call that gives a descriptor which becomes readable when the process ends (5.3 and later).
int openProcessHandle(qint64 pid) {
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

} // namespace

// Lives on the service's worker thread, where mute(), restore(), lookAgain() and restoreLeftovers() run.
// restoreForExit() may run on another thread: every operation holds the mutex for its whole length, so
// they still run one at a time.
//
// What is ours (m_muted) is what this service muted itself, and the streams that came up muted in our stead
// (the sound server starts an application's next stream with the mute it saved for the application: ours),
// as long as they stand as we left them: a stream someone else unmuted meanwhile is no longer ours, and a
// mute set later is theirs. New streams are judged when first seen, which is why the server's changes are
// watched from the first mute until nothing is ours. The mutes the server saves for the next streams are
// forgotten as soon as they are saved, so that streams rarely start muted in our stead at all.
class MediaControlWorker : public QObject {
public:
    MediaControlWorker(MediaControlService::OutputFactory openOutput, DesktopStateGuard& guard)
        : m_openOutput(std::move(openOutput)), m_guard(guard) {}
    ~MediaControlWorker() override {
        if (m_writerHandle >= 0)
            ::close(m_writerHandle);
    }

    void mute();
    void restore();
    void restoreForExit();
    void restoreLeftovers();
    void lookAgain();
    // On the worker thread: no more looks at an earlier run's record.
    void stopWatchingWriter();

private:
    struct Outcome {
        QList<PlaybackStream> restored; // unmuted now, or found unmuted already
        QList<PlaybackStream> ended;    // no longer playing: forgotten
        QList<PlaybackStream> failed;   // still muted

        // "1 playback stream (Music); ended meanwhile: 1 playback stream (Video)"
        QString summary() const {
            QStringList parts;
            if (!restored.isEmpty())
                parts << describe(restored);
            if (!ended.isEmpty())
                parts << QStringLiteral("ended meanwhile: ") + describe(ended);
            return parts.join(QStringLiteral("; "));
        }
    };

    void follow(const QList<PlaybackStream>& current, Outcome& outcome);
    void giveBack(Outcome& outcome);
    bool forgetSavedMutes();
    bool settle(Outcome& outcome, bool giveBackNow);
    void ended(const PlaybackStream& stream, Outcome& outcome);
    void afterwards();
    void keepWatching();
    void keepRecord();
    void holdForExit();
    void lookAgainWhenEnded(qint64 writerPid);
    OutputMuteControl& output();
    void logOutputFailure();

    std::mutex m_mutex;
    MediaControlService::OutputFactory m_openOutput;
    DesktopStateGuard& m_guard;
    std::unique_ptr<OutputMuteControl> m_output; // opened on the worker thread, where it is used
    MutedStreamsRecord m_record;
    const qint64 m_ownPid = QCoreApplication::applicationPid();
    bool m_closed = false;        // after restoreForExit(): mutes do nothing
    bool m_restoreWanted = false; // a restore was asked for, and no mute since
    bool m_watching = false;      // the mute control tells lookAgain() of the server's changes
    bool m_recorded = false;      // the record is ours to keep
    std::atomic<bool> m_lookPending{false};
    DesktopStateGuard::Hold m_hold; // held while something is ours
    QList<PlaybackStream> m_muted;  // ours, muted as we left them
    // Ours that ended, while the server may still keep our mute for their application's next stream: the
    // look that found them has the server forget it.
    QList<PlaybackStream> m_unforgotten;
    // Ours that ended: a stream first seen muted under one of their keys or owners took our mute over.
    QList<PlaybackStream> m_gone;
    QList<PlaybackStream> m_endedUnsaid;            // ended since the log last said so
    QSet<quint64> m_seen;                           // every stream listed since the first mute (sighting())
    std::unique_ptr<QSocketNotifier> m_writerWatch; // an earlier run's process, whose record waits
    int m_writerHandle = -1;
};

OutputMuteControl& MediaControlWorker::output() {
    if (!m_output)
        m_output = m_openOutput();
    return *m_output;
}

void MediaControlWorker::logOutputFailure() {
    AppLogger::error(QStringLiteral("Audio mute request to the sound server failed: ") +
                     output().lastErrorText());
}

// The record follows what is ours: written while there is any, deleted when there is none (never one
// this process has not written or taken over: another run's record waits for its run to end).
void MediaControlWorker::keepRecord() {
    if (m_muted.isEmpty() && m_unforgotten.isEmpty()) {
        if (m_recorded && !m_record.remove())
            AppLogger::error(QStringLiteral("Could not delete the record of muted streams"));
        m_recorded = false;
        return;
    }
    QString why;
    m_recorded = true;
    if (!m_record.write(m_muted + m_unforgotten, &why))
        AppLogger::error(QStringLiteral("Could not keep the record of muted streams: ") + why);
}

// Brings m_muted up to `current`: ours that still stand muted are kept (as listed now), ours that ended go
// to the outcome and to m_unforgotten, ours someone unmuted count as given back, and streams seen for the
// first time that came up muted in place of ours (under the saved entry or from the owner of one of ours)
// become ours.
void MediaControlWorker::follow(const QList<PlaybackStream>& current, Outcome& outcome) {
    const QList<PlaybackStream> known = m_muted + m_gone;
    const auto inOurStead = [&known](const PlaybackStream& stream) {
        return std::any_of(known.begin(), known.end(), [&stream](const PlaybackStream& ours) {
            return (!stream.restoreKey.isEmpty() && stream.restoreKey == ours.restoreKey) ||
                   sameOwner(stream, ours);
        });
    };
    QList<PlaybackStream> standing;
    for (const PlaybackStream& ours : std::as_const(m_muted)) {
        const auto now = std::find_if(current.begin(), current.end(),
                                      [&ours](const PlaybackStream& s) { return sameStream(s, ours); });
        if (now == current.end()) {
            ended(ours, outcome);
        } else if (!now->muted) {
            outcome.restored << *now; // unmuted meanwhile, by the user or another program
        } else {
            standing << *now;
        }
    }
    for (const PlaybackStream& stream : current) {
        if (m_seen.contains(sighting(stream)))
            continue;
        m_seen.insert(sighting(stream));
        if (stream.muted && stream.ownerPid > 0 && stream.ownerPid != m_ownPid &&
            !containsStream(standing, stream) && inOurStead(stream))
            standing << stream;
    }
    m_muted = standing;
}

// Unmutes what is ours.
void MediaControlWorker::giveBack(Outcome& outcome) {
    QList<PlaybackStream> failed;
    for (const PlaybackStream& stream : std::as_const(m_muted)) {
        switch (output().setStreamMuted(stream.index, false)) {
        case OutputMuteControl::Result::Done:
            outcome.restored << stream;
            break;
        case OutputMuteControl::Result::NoSuchStream:
            ended(stream, outcome);
            break;
        case OutputMuteControl::Result::Failed:
            logOutputFailure();
            failed << stream;
            break;
        }
    }
    m_muted = failed;
    outcome.failed = failed;
}

void MediaControlWorker::ended(const PlaybackStream& stream, Outcome& outcome) {
    outcome.ended << stream;
    m_endedUnsaid << stream;
    m_gone << stream;
    if (!stream.restoreKey.isEmpty())
        m_unforgotten << stream;
}

// A sound server saves the mute we set on a stream for its application's next stream (a new track, the
// stream made again after a restart of the server, the next start of the program) and keeps it across
// its own restarts: it is made to forget it at once, and again whenever it may have saved it again (a
// change of the stream), so that no stream ever starts muted by us. True when it forgot the saved mute
// of a stream of ours that ended.
bool MediaControlWorker::forgetSavedMutes() {
    QStringList keys;
    for (const PlaybackStream& stream : m_muted + m_unforgotten) {
        if (!stream.restoreKey.isEmpty() && !keys.contains(stream.restoreKey))
            keys << stream.restoreKey;
    }
    if (keys.isEmpty())
        return false;
    // Called after the server has listed the streams: a server that answers that and refuses this keeps
    // no such state to forget (it would refuse again), so what ended is not kept for another try.
    const bool forgotten = output().forgetSavedMute(keys) == OutputMuteControl::Result::Done;
    if (!forgotten)
        logOutputFailure();
    const bool endedOnes = !m_unforgotten.isEmpty();
    m_unforgotten.clear();
    return forgotten && endedOnes;
}

// Lists the streams and follows them; when `giveBackNow`, gives back what is ours and has the server forget
// the mutes it saved for the next streams. False when the streams could not be listed.
bool MediaControlWorker::settle(Outcome& outcome, bool giveBackNow) {
    const QList<PlaybackStream> before = m_muted;
    // A stream that started between the list and the server's forgetting took our mute over too: once the
    // server has forgotten, one more list finds it.
    for (int round = 0; round < 2; ++round) {
        const std::optional<QList<PlaybackStream>> current = output().playbackStreams();
        if (!current) {
            logOutputFailure();
            if (giveBackNow)
                outcome.failed = m_muted;
            return round > 0;
        }
        follow(*current, outcome);
        if (giveBackNow)
            giveBack(outcome);
        if (!forgetSavedMutes() || !giveBackNow)
            break;
    }
    // The log names them in the order they were muted.
    const auto rank = [&before](const PlaybackStream& stream) {
        const auto at = std::find_if(before.begin(), before.end(),
                                     [&stream](const PlaybackStream& s) { return sameStream(s, stream); });
        return at - before.begin();
    };
    std::stable_sort(outcome.restored.begin(), outcome.restored.end(),
                     [&rank](const PlaybackStream& a, const PlaybackStream& b) { return rank(a) < rank(b); });
    return true;
}

// Once nothing is ours: no hold, no record, nothing watched, nothing remembered.
void MediaControlWorker::afterwards() {
    keepRecord();
    if (m_muted.isEmpty() && m_unforgotten.isEmpty()) {
        m_hold.release();
        m_seen.clear();
        m_gone.clear();
        m_endedUnsaid.clear();
    }
    keepWatching();
}

void MediaControlWorker::mute() {
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return;
    m_restoreWanted = false;

    const std::optional<QList<PlaybackStream>> streams = output().playbackStreams();
    if (!streams) {
        logOutputFailure();
        AppLogger::info(QStringLiteral("Unable to read system mute state"));
        return;
    }
    Outcome followed;
    follow(*streams, followed);
    // Other processes' streams on the speakers only: ours carry the cues, a stream without an owner is the
    // sound server's own (a loopback), and one into another sink may be what feeds the microphone. Streams
    // muted by us already keep our mute; the user's stay alone.
    QList<PlaybackStream> toMute, mutedByUser;
    for (const PlaybackStream& stream : *streams) {
        if (stream.ownerPid <= 0 || stream.ownerPid == m_ownPid || !stream.toDefaultOutput ||
            containsStream(m_muted, stream))
            continue;
        (stream.muted ? mutedByUser : toMute) << stream;
    }
    if (toMute.isEmpty()) {
        forgetSavedMutes();
        afterwards();
        if (!m_muted.isEmpty())
            return; // our mute still stands and nothing new plays
        AppLogger::info(mutedByUser.isEmpty()
                            ? QStringLiteral("No other application is playing sound")
                            : QStringLiteral("System audio already muted: ") + describe(mutedByUser));
        return;
    }

    // Recorded before the first request: whatever ends the process from here on, the next start knows
    // what to unmute.
    const QList<PlaybackStream> before = m_muted;
    m_muted += toMute;
    keepRecord();
    QList<PlaybackStream> muted, failed;
    for (PlaybackStream stream : toMute) {
        stream.muted = true;
        switch (output().setStreamMuted(stream.index, true)) {
        case OutputMuteControl::Result::Done:
            muted << stream;
            break;
        case OutputMuteControl::Result::NoSuchStream:
            break; // it ended meanwhile
        case OutputMuteControl::Result::Failed:
            logOutputFailure();
            failed << stream;
            break;
        }
    }
    m_muted = before + muted;
    forgetSavedMutes();
    if (!failed.isEmpty())
        AppLogger::error(QStringLiteral("Failed to set system mute state to true: ") + describe(failed));
    if (!m_muted.isEmpty())
        holdForExit();
    afterwards();
    if (muted.isEmpty())
        return;
    QString line = QStringLiteral("Muted system audio for dictation: ") + describe(muted);
    if (!mutedByUser.isEmpty())
        line += QStringLiteral("; left alone, muted already: ") + describe(mutedByUser);
    AppLogger::info(line);
}

void MediaControlWorker::restore() {
    std::lock_guard lock(m_mutex);
    m_restoreWanted = true;
    if (m_muted.isEmpty() && m_unforgotten.isEmpty())
        return;
    Outcome outcome;
    settle(outcome, true);
    // What ended before, while we dictated, is said here, with the rest.
    outcome.ended = m_endedUnsaid;
    m_endedUnsaid.clear();
    afterwards();
    if (!outcome.failed.isEmpty())
        AppLogger::error(QStringLiteral("Failed to set system mute state to false: ") +
                         describe(outcome.failed));
    if (!outcome.restored.isEmpty() || !outcome.ended.isEmpty())
        AppLogger::info(QStringLiteral("Restored system audio after dictation: ") + outcome.summary());
}

// The server answers again, or a playback stream appeared, changed or ended: ours are followed, and given
// back when a restore is due.
void MediaControlWorker::lookAgain() {
    std::lock_guard lock(m_mutex);
    m_lookPending = false;
    if (m_closed || (m_muted.isEmpty() && m_unforgotten.isEmpty()))
        return;
    Outcome outcome;
    if (!settle(outcome, m_restoreWanted))
        return;
    if (m_restoreWanted) {
        outcome.ended = m_endedUnsaid;
        m_endedUnsaid.clear();
    }
    afterwards();
    if (m_restoreWanted && (!outcome.restored.isEmpty() || !outcome.ended.isEmpty()))
        AppLogger::info(QStringLiteral("Restored system audio after dictation: ") + outcome.summary());
}

void MediaControlWorker::restoreForExit() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    if (!m_muted.isEmpty() || !m_unforgotten.isEmpty()) {
        Outcome outcome;
        settle(outcome, true);
        if (!outcome.failed.isEmpty())
            AppLogger::error(QStringLiteral("Failed to set system mute state to false: ") +
                             describe(outcome.failed));
        if (!outcome.restored.isEmpty() || !outcome.ended.isEmpty())
            AppLogger::info(QStringLiteral("Restored system audio after dictation: ") + outcome.summary());
    }
    afterwards();
    // Nobody is left to try again: what failed stays in the record for the next start.
    m_hold.release();
}

// While anything is ours, the server's changes are watched: new streams are judged when they appear, a
// stream that ends has its saved mute forgotten at once, and what a restore could not give back yet (the
// server was away) is given back as soon as it can be.
void MediaControlWorker::keepWatching() {
    const bool wanted = !m_closed && (!m_muted.isEmpty() || !m_unforgotten.isEmpty());
    if (wanted == m_watching)
        return;
    m_watching = wanted;
    if (!wanted) {
        output().watch({});
        return;
    }
    output().watch([this] {
        if (m_lookPending.exchange(true))
            return; // one look covers every change until it runs
        QMetaObject::invokeMethod(
            this, [this] { lookAgain(); }, Qt::QueuedConnection);
    });
}

void MediaControlWorker::stopWatchingWriter() {
    m_writerWatch.reset();
    if (m_writerHandle >= 0) {
        ::close(m_writerHandle);
        m_writerHandle = -1;
    }
}

void MediaControlWorker::restoreLeftovers() {
    std::lock_guard lock(m_mutex);
    stopWatchingWriter();
    if (m_closed)
        return; // the exit has given back what was ours; the next start looks at the rest
    QString why;
    const std::optional<MutedStreamsRecord::Contents> contents = m_record.read(&why);
    if (!contents) {
        if (!why.isEmpty()) {
            AppLogger::error(QStringLiteral("Ignoring an unreadable record of muted streams: ") + why);
            m_record.remove();
        }
        return;
    }
    if (MutedStreamsRecord::writerIsRunning(*contents)) {
        if (contents->writerPid == m_ownPid)
            return; // our own
        AppLogger::info(QStringLiteral("Muted streams recorded by a running process left alone: ") +
                        describe(contents->streams));
        lookAgainWhenEnded(contents->writerPid);
        return;
    }
    // Ours now: given back here, or as soon as the server is back, by the exit, or by the next start.
    m_recorded = true;
    for (const PlaybackStream& stream : contents->streams) {
        if (!containsStream(m_muted, stream))
            m_muted << stream;
    }
    m_restoreWanted = true;
    Outcome outcome;
    settle(outcome, true);
    m_endedUnsaid.clear();
    if (!m_muted.isEmpty() && !m_closed)
        holdForExit();
    afterwards();
    if (!outcome.failed.isEmpty())
        AppLogger::error(QStringLiteral("Failed to set system mute state to false: ") +
                         describe(outcome.failed));
    if (!outcome.restored.isEmpty() || !outcome.ended.isEmpty()) {
        AppLogger::info(QStringLiteral("Restored system audio left muted by an earlier run: ") +
                        outcome.summary());
    }
}

// The record of a run that still runs (a second instance, or one that has just been killed and not yet
// reaped) is looked at again when that process ends.
void MediaControlWorker::lookAgainWhenEnded(qint64 writerPid) {
    m_writerHandle = openProcessHandle(writerPid);
    if (m_writerHandle >= 0) {
        m_writerWatch = std::make_unique<QSocketNotifier>(m_writerHandle, QSocketNotifier::Read);
        QObject::connect(m_writerWatch.get(), &QSocketNotifier::activated, this, [this] {
            m_writerWatch->setEnabled(false);
            QMetaObject::invokeMethod(
                this, [this] { restoreLeftovers(); }, Qt::QueuedConnection);
        });
        return;
    }
    // Without process handles (kernels before 5.3): a look every few seconds, while that run lasts.
    QTimer::singleShot(std::chrono::seconds(5), this, [this] { restoreLeftovers(); });
}

void MediaControlWorker::holdForExit() {
    if (!m_hold.isHeld()) {
        m_hold = m_guard.hold(QStringLiteral("output mute"), DesktopStateGuard::Needs::Nothing,
                              [this] { restoreForExit(); });
    }
}

MediaControlService::MediaControlService(OutputFactory openOutput, DesktopStateGuard& guard, QObject* parent)
    : QObject(parent), m_worker(new MediaControlWorker(std::move(openOutput), guard)) {
    m_thread.setObjectName(QStringLiteral("app.quillvane.desktop.media-control"));
    m_worker->moveToThread(&m_thread);
    m_thread.start();
}

MediaControlService::~MediaControlService() {
    flush();
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker] { worker->stopWatchingWriter(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    m_worker->restoreForExit(); // a mute without its restore must not outlive the service
    delete m_worker;            // its thread has ended: nothing else touches it now
}

void MediaControlService::muteIfNeeded() {
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker] { worker->mute(); }, Qt::QueuedConnection);
}

void MediaControlService::restoreMuteStateIfNeeded() {
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker] { worker->restore(); }, Qt::QueuedConnection);
}

void MediaControlService::restoreLeftoverMutes() {
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker] { worker->restoreLeftovers(); }, Qt::QueuedConnection);
}

void MediaControlService::restoreForExit() {
    m_worker->restoreForExit();
}

void MediaControlService::flush() {
    QMetaObject::invokeMethod(
        m_worker, [] {}, Qt::BlockingQueuedConnection);
}
