#include "BackgroundFileWriter.h"

#include <QMetaObject>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace {

struct Job {
    QString path;
    AtomicFile::Mode mode;
    BackgroundFileWriter::Make make;
    struct Listener {
        QObject* context;
        BackgroundFileWriter::Done done;
    };
    QList<Listener> listeners;
};

// The writing thread and its queue, made on first use and never destroyed (a process on its way out
// waits for it with waitUntilWritten() instead: a thread joined from a static destructor may already have
// lost what it uses).
class Writer {
public:
    static Writer& instance() {
        static Writer* writer = new Writer;
        return *writer;
    }

    void submit(Job job) {
        {
            std::lock_guard lock(m_mutex);
            for (Job& waiting : m_queue) {
                if (waiting.path == job.path) {
                    // The newer content replaces the waiting one; everyone who waited is told.
                    waiting.mode = job.mode;
                    waiting.make = std::move(job.make);
                    waiting.listeners += job.listeners;
                    return;
                }
            }
            m_queue.push_back(std::move(job));
        }
        m_wake.notify_all();
    }

    void waitUntilWritten() {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_queue.empty() && !m_busy; });
    }

private:
    Writer() : m_thread([this] { run(); }) { m_thread.detach(); }

    void run() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_queue.empty(); });
                job = std::move(m_queue.front());
                m_queue.pop_front();
                m_busy = true;
            }
            bool written = false;
            QString error;
            try {
                written = AtomicFile::replace(job.path, job.make(), &error, job.mode);
            } catch (const std::exception& failure) {
                error = QString::fromUtf8(failure.what());
            }
            job.make = nullptr; // the data it holds goes here, off the main thread
            for (const Job::Listener& listener : std::as_const(job.listeners)) {
                if (listener.context && listener.done) {
                    QMetaObject::invokeMethod(
                        listener.context, [done = listener.done, written, error] { done(written, error); },
                        Qt::QueuedConnection);
                }
            }
            {
                std::lock_guard lock(m_mutex);
                m_busy = false;
                if (m_queue.empty()) {
                    m_idle.notify_all();
                }
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_queue;
    bool m_busy = false;
    std::thread m_thread;
};

} // namespace

namespace BackgroundFileWriter {

void submit(const QString& path, AtomicFile::Mode mode, Make make, QObject* context, Done done) {
    Job job{path, mode, std::move(make), {}};
    job.listeners.append({context, std::move(done)});
    Writer::instance().submit(std::move(job));
}

void waitUntilWritten() {
    Writer::instance().waitUntilWritten();
}

} // namespace BackgroundFileWriter
