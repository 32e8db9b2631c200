// The interfaces a screen reader is handed for the dashboard's widgets live exactly as long as their
// widgets: roles set as rows are built and rebuilt leave none behind, and the one a reader holds for a
// widget stays that widget's when its role changes. No accessibility bus: Qt's cache of interfaces is
// read directly, by id, as the bridge reads it for a reader's every question.

#include "DashboardAccessible.h"
#include "DashboardLook.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include <climits>
#include <memory>

namespace {

// Every interface Qt holds, by id: what a reader can reach by an object path. Ids are handed out upward
// from INT_MAX + 1 (a freed one is taken again first), so a short program's all lie near the start.
QList<QAccessible::Id> interfacesHeld() {
    QList<QAccessible::Id> ids;
    const QAccessible::Id first = QAccessible::Id(INT_MAX) + 1;
    for (QAccessible::Id id = first; id < first + 20000; ++id) {
        if (QAccessible::accessibleInterface(id))
            ids << id;
    }
    return ids;
}

// The ways the dashboard gives its widgets a role, each on a widget of the kind it is used on.
enum class Made {
    SubjectOnTextButton,
    RoleOnPrimaryButton,
    SubjectOnNamedToolButton,
    HeadingOnLabel,
    ListItemRenamed,
    ComboByLabel
};

QWidget* make(Made made, QWidget* parent) {
    switch (made) {
    case Made::SubjectOnTextButton: {
        // Named by QPushButton's constructor (its text), then given a subject as a settings row does.
        auto* button = new DashboardSecondaryButton(QStringLiteral("Change"), Qt::blue, parent);
        DashboardAccessible::setSubject(button, QStringLiteral("Dictation Shortcut"));
        return button;
    }
    case Made::RoleOnPrimaryButton: {
        auto* button = new DashboardPrimaryButton(QStringLiteral("Choose"), parent);
        DashboardAccessible::setRole(button, QAccessible::RadioButton);
        DashboardAccessible::setChecked(button, true);
        return button;
    }
    case Made::SubjectOnNamedToolButton: {
        // Named after its construction, asked about by a reader, then given a subject: a snippet row's
        // Edit button.
        auto* button = new QToolButton(parent);
        button->setAccessibleName(QStringLiteral("Edit"));
        QAccessible::queryAccessibleInterface(button);
        DashboardAccessible::setSubject(button, QStringLiteral("addr"));
        return button;
    }
    case Made::HeadingOnLabel: {
        auto* label = new QLabel(QStringLiteral("Snippets"), parent);
        DashboardAccessible::markHeading(label);
        return label;
    }
    case Made::ListItemRenamed: {
        auto* row = new QWidget(parent);
        DashboardAccessible::markListItem(row, QStringLiteral("addr, 1 Main St"));
        QAccessible::queryAccessibleInterface(row);
        DashboardAccessible::markListItem(row, QStringLiteral("addr, 2 Main St"));
        return row;
    }
    case Made::ComboByLabel: {
        auto* combo = new QComboBox(parent);
        combo->addItems({QStringLiteral("System Default"), QStringLiteral("USB Microphone")});
        QAccessible::queryAccessibleInterface(combo);
        DashboardAccessible::nameByLabel(combo, QStringLiteral("Microphone"));
        return combo;
    }
    }
    return nullptr;
}

} // namespace

Q_DECLARE_METATYPE(Made)

class TestDashboardAccessible : public QObject {
    Q_OBJECT

private slots:
    void interfacesGoWithTheirWidgets_data() {
        QTest::addColumn<Made>("made");
        QTest::addColumn<QAccessible::Role>("role");
        QTest::addColumn<QString>("name");
        QTest::newRow("subject on a button named by its constructor")
            << Made::SubjectOnTextButton << QAccessible::Button
            << QStringLiteral("Change Dictation Shortcut");
        QTest::newRow("role on a button named by its constructor")
            << Made::RoleOnPrimaryButton << QAccessible::RadioButton << QStringLiteral("Choose");
        QTest::newRow("subject on a tool button named before")
            << Made::SubjectOnNamedToolButton << QAccessible::Button << QStringLiteral("Edit addr");
        QTest::newRow("heading on a label")
            << Made::HeadingOnLabel << QAccessible::Heading << QStringLiteral("Snippets");
        QTest::newRow("list item renamed")
            << Made::ListItemRenamed << QAccessible::ListItem << QStringLiteral("addr, 2 Main St");
        QTest::newRow("drop-down named by its label")
            << Made::ComboByLabel << QAccessible::ComboBox << QStringLiteral("Microphone");
    }
    // Built, asked about, deleted: the widget answers with its role and name while it lives, and nothing
    // of it is left in the cache after (the interfaces of a list's rows, made and dropped as it is
    // rebuilt, would otherwise pile up with every rebuild).
    void interfacesGoWithTheirWidgets() {
        QFETCH(Made, made);
        QFETCH(QAccessible::Role, role);
        QFETCH(QString, name);
        auto parent = std::make_unique<QWidget>();
        QAccessible::queryAccessibleInterface(parent.get());
        const QList<QAccessible::Id> before = interfacesHeld();
        for (int round = 0; round < 3; ++round) {
            QPointer<QWidget> widget = make(made, parent.get());
            widget->show();
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
            QVERIFY(face && face->isValid());
            QCOMPARE(face->role(), role);
            QCOMPARE(face->text(QAccessible::Name), name);
            delete widget;
            QCOMPARE(interfacesHeld(), before);
        }
    }

    // A role that changes (a row made a list item, then a button) changes on the interface a reader was
    // already given: the same object, under the same path, with the new role.
    void aRoleChangesOnTheInterfaceHeld() {
        QWidget row;
        DashboardAccessible::setRole(&row, QAccessible::ListItem);
        QAccessibleInterface* held = QAccessible::queryAccessibleInterface(&row);
        const QAccessible::Id id = QAccessible::uniqueId(held);
        const QList<QAccessible::Id> before = interfacesHeld();
        DashboardAccessible::setRole(&row, QAccessible::Button);
        QCOMPARE(interfacesHeld(), before);
        QCOMPARE(QAccessible::accessibleInterface(id), held);
        QCOMPARE(held->object(), &row);
        QCOMPARE(held->role(), QAccessible::Button);
        QCOMPARE(QAccessible::queryAccessibleInterface(&row), held);
    }
};

QTEST_MAIN(TestDashboardAccessible)
#include "tst_dashboard_accessible.moc"
