/*
 * Gives RetryLine an accessibility interface that reports it as a status bar named by its whole
 * text, registers that interface once as a factory, and shows or hides the line from an optional
 * string.
 */
#include "RetryLine.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

class RetryLineAccessible final : public QAccessibleWidget {
public:
    explicit RetryLineAccessible(RetryLine* line) : QAccessibleWidget(line, QAccessible::StatusBar) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) {
            // The name is the label's full text(), not whatever part of it is drawn.
            return static_cast<const RetryLine*>(widget())->text();
        }
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* retryLineInterface(const QString& className, QObject* object) {
    // Qt asks every installed factory for every object, so any other class gets null here and is
    // left to the other factories.
    if (className == QLatin1String("RetryLine") && object && object->isWidgetType()) {
        return new RetryLineAccessible(static_cast<RetryLine*>(object));
    }
    return nullptr;
}

} // namespace

RetryLine::RetryLine(QWidget* parent) : ElidedLabel(kMaxLines, parent) {
    // A function-local static is initialised once, so the factory is installed only once however
    // many lines are built.
    static const bool installed = [] {
        QAccessible::installFactory(retryLineInterface);
        return true;
    }();
    Q_UNUSED(installed);
}

void RetryLine::present(const std::optional<QString>& line) {
    const QString text = line.value_or(QString());
    // NameChanged is sent only when the text really changes.
    if (text != this->text()) {
        setText(text);
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
    // An empty string still shows the line; only nullopt hides it.
    setVisible(line.has_value());
}
