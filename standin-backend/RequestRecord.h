#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace standin {

struct FilePart {
    std::string name;
    std::string fileName;
    std::string contentType;
    std::string content;
};

struct ReceivedRequest {
    std::string method;
    std::string path;
    std::string rawQuery; // as sent, still percent-encoded, without "?"
    std::vector<std::pair<std::string, std::string>> queryItems; // decoded, in order
    std::map<std::string, std::string> headers;                  // names lower-cased
    std::string body;                                            // raw bytes (see bodyDropped)
    std::size_t bodyBytes = 0;                                   // how many the body had as received
    std::map<std::string, std::string> formFields;               // multipart text fields
    std::optional<FilePart> file;                                // multipart file part, when present
    // The record no longer holds the body and the file part's content (see RequestRecord): both empty.
    bool bodyDropped = false;
};

// The last requests received, oldest first, for tests to inspect. It keeps at most `limit` of them, and
// their bodies up to `bodyBudget` bytes in all: past it the oldest bodies are let go (their requests stay,
// marked bodyDropped), so that a stand-in that took long recordings does not hold on to them.
class RequestRecord {
public:
    static constexpr std::size_t defaultLimit = 64;
    static constexpr std::size_t defaultBodyBudget = 16 * 1024 * 1024;

    explicit RequestRecord(std::size_t limit = defaultLimit, std::size_t bodyBudget = defaultBodyBudget)
        : m_limit(limit), m_bodyBudget(bodyBudget) {}

    // Kept as shared, so that a route can read the request while the record holds it without a copy.
    void add(std::shared_ptr<const ReceivedRequest> request);
    void clear();
    // Drops the oldest requests beyond the new limit at once; 0 keeps none.
    void setLimit(std::size_t limit);
    std::size_t limit() const;

    std::vector<ReceivedRequest> all() const;
    std::optional<ReceivedRequest> last(const std::string& path) const;

private:
    mutable std::mutex m_mutex;
    void keepWithinBodyBudgetLocked();

    std::size_t m_limit;
    std::size_t m_bodyBudget;
    std::deque<std::shared_ptr<const ReceivedRequest>> m_requests;
};

} // namespace standin
