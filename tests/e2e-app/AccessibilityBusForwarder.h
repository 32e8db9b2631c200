#pragma once

#include <QObject>
#include <QString>

// Answers a program on another session bus where the test session's accessibility bus is (Qt 6.4 finds
// it only through org.a11y.Bus on its session bus), so that its window can be read as any other.
class AccessibilityBusForwarder : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.Bus")

public:
    explicit AccessibilityBusForwarder(QString address) : m_address(std::move(address)) {}

public slots:
    QString GetAddress() { return m_address; }

private:
    QString m_address;
};
