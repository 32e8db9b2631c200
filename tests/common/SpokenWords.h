#pragma once

#include <QString>
#include <QStringList>

// The words of a text, lower case, without punctuation: what a recognised sentence is compared by.
inline QStringList words(const QString& text) {
    QString letters;
    for (const QChar c : text.toLower()) {
        letters += c.isLetterOrNumber() ? c : QLatin1Char(' ');
    }
    return letters.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}
