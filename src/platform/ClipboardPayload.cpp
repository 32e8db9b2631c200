/*
 * Sets the text, then marks it secret for clipboard managers' history.
 */
#include "ClipboardPayload.h"

ClipboardPayload::ClipboardPayload(const QString& text) {
    setText(text);
    setData(secretHintFormat, QByteArrayLiteral("secret"));
}
