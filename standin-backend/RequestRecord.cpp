/*
 * Keeps a bounded, mutex-guarded record of received requests, oldest first. add drops the oldest
 * entries to keep within the count limit. It then swaps the oldest requests still holding body or
 * file bytes for copies without them, until the bytes held fit the body budget. Readers get copies
 * taken under the lock.
 */
#include "RequestRecord.h"

namespace standin {
namespace {

// Both the raw body and an uploaded file's content count against the body budget.
std::size_t heldBytes(const ReceivedRequest& request) {
    return request.body.size() + (request.file ? request.file->content.size() : 0);
}

// The request without its body and its file's content (copied without them).
std::shared_ptr<const ReceivedRequest> withoutBody(const ReceivedRequest& request) {
    auto out = std::make_shared<ReceivedRequest>();
    out->method = request.method;
    out->path = request.path;
    out->rawQuery = request.rawQuery;
    out->queryItems = request.queryItems;
    out->headers = request.headers;
    out->bodyBytes = request.bodyBytes;
    out->formFields = request.formFields;
    if (request.file)
        out->file = FilePart{request.file->name, request.file->fileName, request.file->contentType, {}};
    out->bodyDropped = true;
    return out;
}

} // namespace

void RequestRecord::add(std::shared_ptr<const ReceivedRequest> request) {
    std::lock_guard lock(m_mutex);
    // A limit of zero records nothing.
    if (m_limit == 0)
        return;
    while (m_requests.size() >= m_limit)
        m_requests.pop_front();
    m_requests.push_back(std::move(request));
    keepWithinBodyBudgetLocked();
}

// Strips from the oldest entry forward, skipping any that hold no bytes. For example, with a
// budget of 10 and bodies of 6, 5 and 4 (15 in all), only the first is stripped, leaving 9.
void RequestRecord::keepWithinBodyBudgetLocked() {
    std::size_t held = 0;
    for (const auto& request : m_requests)
        held += heldBytes(*request);
    for (auto& request : m_requests) {
        if (held <= m_bodyBudget)
            break;
        const std::size_t bytes = heldBytes(*request);
        if (bytes == 0)
            continue;
        // The stored request is const, so a bodiless copy takes its slot, and holders of the old
        // pointer keep the full request.
        request = withoutBody(*request);
        held -= bytes;
    }
}

void RequestRecord::clear() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

void RequestRecord::setLimit(std::size_t limit) {
    std::lock_guard lock(m_mutex);
    m_limit = limit;
    // Lowering the limit drops the oldest entries; raising it removes nothing.
    while (m_requests.size() > m_limit)
        m_requests.pop_front();
}

std::size_t RequestRecord::limit() const {
    std::lock_guard lock(m_mutex);
    return m_limit;
}

std::vector<ReceivedRequest> RequestRecord::all() const {
    std::lock_guard lock(m_mutex);
    std::vector<ReceivedRequest> out;
    out.reserve(m_requests.size());
    for (const auto& request : m_requests)
        out.push_back(*request);
    return out;
}

std::optional<ReceivedRequest> RequestRecord::last(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    // Walks from the newest entry back, so the most recent request with exactly this path is
    // returned.
    for (auto it = m_requests.rbegin(); it != m_requests.rend(); ++it) {
        if ((*it)->path == path)
            return **it;
    }
    return std::nullopt;
}

} // namespace standin
