#pragma once

#include <QMimeData>

// Text we leave on the clipboard for the user to paste (a retried dictation whose window is gone).
//
// It is offered with the hint clipboard managers honour for passwords (`x-kde-passwordManagerHint` =
// "secret"), so a dictation does not stay in their history. (A paste's own text never goes on the
// clipboard through the toolkit: see SelectionOffer.)
class ClipboardPayload : public QMimeData {
    Q_OBJECT

public:
    static inline const QString secretHintFormat = QStringLiteral("x-kde-passwordManagerHint");

    explicit ClipboardPayload(const QString& text);
};
