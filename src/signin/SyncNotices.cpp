#include "SyncNotices.h"

#include "SyncWording.h"

#include <algorithm>

bool SyncNotices::add(const QList<Notice>& notices) {
    if (notices.isEmpty()) {
        return false;
    }
    for (Notice notice : notices) {
        // A later decision on the same entry replaces the earlier one.
        m_notices.erase(std::remove_if(m_notices.begin(), m_notices.end(),
                                       [&](const Notice& n) { return n.key == notice.key; }),
                        m_notices.end());
        notice.seen = m_fingerprint(notice.key);
        m_notices << notice;
    }
    return updateText();
}

bool SyncNotices::settleChanged() {
    const auto changed = std::remove_if(m_notices.begin(), m_notices.end(),
                                        [&](const Notice& n) { return m_fingerprint(n.key) != n.seen; });
    if (changed == m_notices.end()) {
        return false;
    }
    m_notices.erase(changed, m_notices.end());
    return updateText();
}

bool SyncNotices::dismiss() {
    m_notices.clear();
    return updateText();
}

bool SyncNotices::updateText() {
    QString text = SyncWording::noticeText(m_notices);
    if (text == m_text) {
        return false;
    }
    m_text = std::move(text);
    return true;
}
