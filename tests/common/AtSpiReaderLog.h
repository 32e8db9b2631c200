#pragma once

// What a screen reader receives from the program under test, in order: a client of the accessibility bus
// in a thread of its own (as a reader is a process of its own) that registers for the events Orca asks
// for, so Qt's bridge sends them, and answers each object that takes the focus or shows as a reader does,
// by asking it over the bus: its name and role, and of one that takes the focus also its text (what Orca
// reads as a drop-down's choice), description and where it is on the screen. The test's thread must keep
// running its event loop meanwhile: the program answers there. Start it with `start()` through a blocking
// queued call once it lives in its thread.

#include "AtSpiClient.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMutex>
#include <QObject>
#include <QRect>
#include <QStringList>
#include <QTest>
#include <QThread>

#include <memory>

class AtSpiReaderLog : public QObject {
    Q_OBJECT
public:
    // One event as the reader got it, with what the object answered then.
    struct Heard {
        enum Kind { Focused, Shown, Asked, Activated } kind = Focused;
        QString service;
        QString path;
        QString name;
        QString role;
        QString text; // the Text interface's whole text; empty where it has none
        QString description;
        QRect extents;
        // The dialog or alert the object is in (its name and description), as a reader names it with
        // the object; empty outside one. Read for what a reader voices: a focus and a notification.
        QString dialog;
        QString dialogDescription;
    };

    QString error;

    Q_INVOKABLE bool start() {
        m_client = std::make_unique<AtSpiClient>();
        if (!m_client->connect(&error))
            return false;
        QDBusConnection bus = m_client->bus();
        if (!bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                         QStringLiteral("StateChanged"), this, SLOT(stateChanged(QDBusMessage)))) {
            error = QStringLiteral("cannot listen to StateChanged");
            return false;
        }
        // A window told as activated: a reader says its name and role ("Quillvane frame").
        if (!bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Window"),
                         QStringLiteral("Activate"), this, SLOT(activated(QDBusMessage)))) {
            error = QStringLiteral("cannot listen to window activations");
            return false;
        }
        return m_client->registerEvents(
            {"focus:", "window:activate", "window:deactivate", "object:state-changed:focused",
             "object:state-changed:showing", "object:state-changed:selected", "object:state-changed:checked",
             "object:children-changed:add", "object:children-changed:remove",
             "object:property-change:accessible-name", "object:property-change:accessible-value",
             "object:selection-changed", "object:text-changed:insert", "object:text-changed:delete",
             "object:value-changed"},
            &error);
    }

    QList<Heard> heard() const {
        QMutexLocker lock(&m_mutex);
        return m_heard;
    }
    qsizetype count() const {
        QMutexLocker lock(&m_mutex);
        return m_heard.size();
    }

    // Asks the object at `service` and `path` again, now (as a reader does when it reads it again): the
    // answers come as one more entry, of kind Asked. Call it queued, into the reader's thread.
    Q_INVOKABLE void askAgain(const QString& service, const QString& path) {
        record(Heard::Asked, {service, path});
    }

    // Sets the value of the object's Value interface, as a reader's own slider commands do; the answer
    // comes as an entry of kind Asked for the object (its name, and the rest as above).
    Q_INVOKABLE void setCurrentValue(const QString& service, const QString& path, double value) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
        call << QStringLiteral("org.a11y.atspi.Value") << QStringLiteral("CurrentValue")
             << QVariant::fromValue(QDBusVariant(value));
        m_client->bus().call(call, QDBus::Block, 5000);
        record(Heard::Asked, {service, path});
    }

signals:
    void heardOne();

private slots:
    void stateChanged(const QDBusMessage& message) {
        const QVariantList args = message.arguments();
        if (args.size() < 2 || args.at(1).toInt() != 1)
            return;
        const QString state = args.at(0).toString();
        Heard::Kind kind = Heard::Focused;
        if (state == QLatin1String("focused"))
            kind = Heard::Focused;
        else if (state == QLatin1String("showing"))
            kind = Heard::Shown;
        else
            return;
        record(kind, {message.service(), message.path()});
    }

    void activated(const QDBusMessage& message) {
        record(Heard::Activated, {message.service(), message.path()});
    }

private:
    void record(Heard::Kind kind, const AtSpiClient::Object& object) {
        Heard heard;
        heard.kind = kind;
        heard.service = object.service;
        heard.path = object.path;
        heard.name = m_client->name(object);
        heard.role = m_client->roleName(object);
        // Of an object that shows, a reader asks its name and role (a window shows hundreds at once); of
        // one that takes the focus, all it reads out.
        if (kind != Heard::Shown) {
            heard.text = m_client->text(object).value_or(QString());
            heard.description = m_client->description(object);
            heard.extents = m_client->screenExtents(object).value_or(QRect());
        }
        if (kind != Heard::Shown || heard.role == QLatin1String("notification")) {
            std::optional<AtSpiClient::Object> up = m_client->parent(object);
            for (int depth = 0; up && !up->path.isEmpty() && depth < 40; ++depth) {
                const QString role = m_client->roleName(*up);
                if (role == QLatin1String("dialog") || role == QLatin1String("alert")) {
                    heard.dialog = m_client->name(*up);
                    heard.dialogDescription = m_client->description(*up);
                    break;
                }
                if (role.isEmpty() || role == QLatin1String("application"))
                    break;
                up = m_client->parent(*up);
            }
        }
        {
            QMutexLocker lock(&m_mutex);
            m_heard.append(heard);
        }
        emit heardOne();
    }

private:
    std::unique_ptr<AtSpiClient> m_client;
    mutable QMutex m_mutex;
    QList<Heard> m_heard;
};

// A reader started in `thread` (which owns it from then on and deletes it when it finishes), once this
// program's side of the bus is up: registered with the registry and listening. Nothing, with `error`
// saying why, when the bus does not answer. Call it on the test's thread.
inline AtSpiReaderLog* startReader(QThread& thread, QString* error) {
    QAccessible::queryAccessibleInterface(qApp); // Qt's bridge starts watching for the bus
    if (AtSpiClient::busAddress(error).isEmpty())
        return nullptr;
    if (!QTest::qWaitFor([] { return QAccessible::isActive(); }, 20000)) {
        *error = QStringLiteral("Qt's accessibility bridge never came up");
        return nullptr;
    }
    auto* reader = new AtSpiReaderLog;
    reader->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, reader, &QObject::deleteLater);
    thread.start();
    bool started = false;
    QMetaObject::invokeMethod(reader, "start", Qt::BlockingQueuedConnection, Q_RETURN_ARG(bool, started));
    if (!started) {
        *error = reader->error;
        return nullptr;
    }
    return reader;
}
