#include "RetryLine.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

class RetryLineAccessible final : public QAccessibleWidget {
public:
    explicit RetryLineAccessible(RetryLine* line) : QAccessibleWidget(line, QAccessible::Notification) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) {
            return static_cast<const RetryLine*>(widget())->text();
        }
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* retryLineInterface(const QString& className, QObject* object) {
    if (className == QLatin1String("RetryLine") && object && object->isWidgetType()) {
        return new RetryLineAccessible(static_cast<RetryLine*>(object));
    }
    return nullptr;
}

void announce(QWidget* widget, QAccessible::Event kind) {
    QAccessibleEvent event(widget, kind);
    QAccessible::updateAccessibility(&event);
}

} // namespace

RetryLine::RetryLine(QWidget* parent) : ElidedLabel(2, parent) {
    static const bool installed = [] {
        QAccessible::installFactory(retryLineInterface);
        return true;
    }();
    Q_UNUSED(installed);
}

void RetryLine::present(const std::optional<QString>& line) {
    const QString text = line.value_or(QString());
    const bool changed = text != this->text();
    const bool wasShowing = isVisible();
    setText(text);
    if (changed) {
        announce(this, QAccessible::NameChanged);
    }
    setVisible(line.has_value());
    // Becoming visible raises the notification by itself; a new line in a line already shown is raised here.
    if (changed && wasShowing && isVisible()) {
        announce(this, QAccessible::ObjectShow);
    }
}
