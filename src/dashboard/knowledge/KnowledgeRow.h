#pragma once

#include <QString>
#include <QUuid>

// One row of a knowledge page's list.
struct KnowledgeRow {
    QUuid id;
    QString title;
    QString subtitle; // empty: a one-line row
    friend bool operator==(const KnowledgeRow&, const KnowledgeRow&) = default;
};
