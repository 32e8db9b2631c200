#pragma once

#include <QMimeData>

// Text we put on the clipboard (or the PRIMARY selection) for a paste. On X11 the pasting window pulls
// the data from us when it pastes; this object counts those requests, so the user's clipboard is put back
// only after the target has fetched our text.
//
// It is offered with the hint clipboard managers honour for passwords (`x-kde-passwordManagerHint` =
// "secret"), so a dictation does not stay in their history. Reading that hint is not a fetch.
class ClipboardPayload : public QMimeData {
    Q_OBJECT

public:
    static inline const QString secretHintFormat = QStringLiteral("x-kde-passwordManagerHint");

    explicit ClipboardPayload(const QString& text);

    int fetchCount() const { return m_fetchCount; }
    // Counts a fetch of the same text from elsewhere (the PRIMARY selection's twin of this payload).
    void noteFetch() {
        ++m_fetchCount;
        emit fetched();
    }

signals:
    void fetched();

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    mutable int m_fetchCount = 0;
};
