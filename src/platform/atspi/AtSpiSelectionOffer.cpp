#include "AccessibleSelectionOffer.h"

#include <QAccessible>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QPointer>

namespace {

const QString kObjects = QStringLiteral("/org/a11y/atspi/accessible");
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kSelection = QStringLiteral("org.a11y.atspi.Selection");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

QList<AccessibleSelectionOffer::SelectedChildren>& sources() {
    static QList<AccessibleSelectionOffer::SelectedChildren> all;
    return all;
}

// Stands where Qt's bridge registered its objects, answers the Selection interface of the containers the
// sources know and hands every other message to the bridge, unchanged.
class SelectionFront final : public QDBusVirtualObject {
public:
    explicit SelectionFront(QDBusVirtualObject* bridge) : m_bridge(bridge) {}

    QString introspect(const QString& path) const override {
        if (!m_bridge)
            return {};
        QString xml = m_bridge->introspect(path);
        if (container(path).first)
            xml += QStringLiteral(
                "<interface name=\"org.a11y.atspi.Selection\">"
                "<property name=\"NSelectedChildren\" type=\"i\" access=\"read\"/>"
                "<method name=\"GetSelectedChild\"><arg direction=\"in\" name=\"selectedChildIndex\" "
                "type=\"i\"/><arg direction=\"out\" type=\"(so)\"/></method>"
                "<method name=\"IsChildSelected\"><arg direction=\"in\" name=\"childIndex\" type=\"i\"/>"
                "<arg direction=\"out\" type=\"b\"/></method>"
                "</interface>");
        return xml;
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (const auto [face, selected] = container(message.path()); face) {
            if (answer(face, *selected, message, connection))
                return true;
        }
        return m_bridge && m_bridge->handleMessage(message, connection);
    }

private:
    // The container at `path` and its selected children, or nothing.
    static std::pair<QAccessibleInterface*, std::optional<QList<int>>> container(const QString& path) {
        if (!path.startsWith(kObjects + QLatin1Char('/')))
            return {};
        bool ok = false;
        const uint id = path.mid(kObjects.size() + 1).toUInt(&ok);
        QAccessibleInterface* face = ok ? QAccessible::accessibleInterface(id) : nullptr;
        if (!face || !face->isValid())
            return {};
        for (const AccessibleSelectionOffer::SelectedChildren source : std::as_const(sources())) {
            if (std::optional<QList<int>> selected = source(face))
                return {face, std::move(selected)};
        }
        return {};
    }

    static bool answer(QAccessibleInterface* face, const QList<int>& selected, const QDBusMessage& message,
                       const QDBusConnection& connection) {
        const QString interface = message.interface();
        const QString member = message.member();
        const QVariantList args = message.arguments();
        QDBusMessage reply;
        if (interface == kAccessible && member == QLatin1String("GetInterfaces")) {
            reply = message.createReply(QVariant(interfacesOf(face)));
        } else if (interface == kProperties && args.value(0).toString() == kSelection) {
            if (member == QLatin1String("Get") &&
                args.value(1).toString() == QLatin1String("NSelectedChildren"))
                reply = message.createReply(QVariant::fromValue(QDBusVariant(int(selected.size()))));
            else if (member == QLatin1String("GetAll"))
                reply = message.createReply(
                    QVariant(QVariantMap{{QStringLiteral("NSelectedChildren"), int(selected.size())}}));
            else
                return false;
        } else if (interface == kSelection) {
            const int n = args.value(0).toInt();
            if (member == QLatin1String("GetSelectedChild")) {
                QAccessibleInterface* child =
                    n >= 0 && n < selected.size() ? face->child(selected.at(n)) : nullptr;
                reply = message.createReply(reference(connection, child));
            } else if (member == QLatin1String("IsChildSelected")) {
                reply = message.createReply(selected.contains(n));
            } else {
                // Choosing, adding to or clearing the selection from a reader: the container's own
                // keys and actions do that (its current item is its selection).
                reply = message.createReply(false);
            }
        } else {
            return false;
        }
        return connection.send(reply);
    }

    // What Qt's bridge lists for the object, with the Selection interface added.
    static QStringList interfacesOf(QAccessibleInterface* face) {
        QStringList interfaces{kAccessible, QStringLiteral("org.a11y.atspi.Component")};
        if (face->actionInterface())
            interfaces << QStringLiteral("org.a11y.atspi.Action");
        if (face->textInterface())
            interfaces << QStringLiteral("org.a11y.atspi.Text");
        if (face->editableTextInterface())
            interfaces << QStringLiteral("org.a11y.atspi.EditableText");
        if (face->valueInterface())
            interfaces << QStringLiteral("org.a11y.atspi.Value");
        if (face->tableInterface())
            interfaces << QStringLiteral("org.a11y.atspi.Table");
        interfaces << kSelection;
        return interfaces;
    }

    // An object reference as AT-SPI passes them: the bus name and the object's path (the null object's
    // when there is none).
    static QVariant reference(const QDBusConnection& connection, QAccessibleInterface* child) {
        QDBusArgument argument;
        argument.beginStructure();
        argument << (child ? connection.baseService() : QString());
        argument << QDBusObjectPath(child ? kObjects + QLatin1Char('/') +
                                                QString::number(QAccessible::uniqueId(child))
                                          : QStringLiteral("/org/a11y/atspi/null"));
        argument.endStructure();
        return QVariant::fromValue(argument);
    }

    QPointer<QDBusVirtualObject> m_bridge;
};

} // namespace

namespace AccessibleSelectionOffer {

bool offer(SelectedChildren selected) {
    if (selected && !sources().contains(selected))
        sources().append(selected);
    static bool inPlace = false;
    if (inPlace)
        return true;
    // Qt's bridge registers its objects on a connection of its own to the accessibility bus, once the
    // bus is found (after the application starts, when accessibility is first asked for).
    QDBusConnection bus(QStringLiteral("a11y"));
    if (!bus.isConnected())
        return false;
    auto* bridge = qobject_cast<QDBusVirtualObject*>(bus.objectRegisteredAt(kObjects));
    if (!bridge)
        return false;
    auto* front = new SelectionFront(bridge);
    front->setParent(bridge);
    bus.unregisterObject(kObjects, QDBusConnection::UnregisterTree);
    if (!bus.registerVirtualObject(kObjects, front, QDBusConnection::SubPath)) {
        // Put back as it was.
        bus.registerVirtualObject(kObjects, bridge, QDBusConnection::SubPath);
        delete front;
        return false;
    }
    inPlace = true;
    return true;
}

} // namespace AccessibleSelectionOffer
