/*
 * Turns each received HTTP request into a recorded ReceivedRequest and an answer. capture copies
 * the method, path, query and headers, takes over the body and parses it as a multipart form.
 * dispatch records the request first. Then, under one mutex, it waits out any delay and hold set
 * for the path and picks a missing-endpoint status or the next scripted answer; only when none
 * applies does it fall back to the route table. The test-facing setters change the same maps under
 * that mutex and wake waiting dispatches through the condition variable, and interrupt makes
 * waiting and later dispatches answer 503 until resume.
 */
#include "Router.h"

#include "Multipart.h"
#include "TextUtil.h"

#include <optional>
#include <stdexcept>

namespace standin {

Incoming Router::capture(HttpRequest& request) {
    auto shared = std::make_shared<ReceivedRequest>();
    std::optional<std::string> multipartError;
    ReceivedRequest& rec = *shared;
    rec.method = request.method;
    rec.path = request.path;
    rec.rawQuery = request.rawQuery;
    rec.queryItems = parseQuery(rec.rawQuery);
    for (const auto& [name, value] : request.headers) {
        // Names are lower-cased so a lookup such as "content-type" matches any spelling, and a
        // repeated header is joined into one value: "Accept: a" then "accept: b" gives "a, b".
        auto [it, inserted] = rec.headers.emplace(toLower(name), value);
        if (!inserted)
            it->second += ", " + value;
    }
    // The body is moved, not copied, so the caller's HttpRequest is left with a moved-from body.
    rec.body = std::move(request.body);
    // Kept apart from body so the size is still known after RequestRecord lets the body go.
    rec.bodyBytes = rec.body.size();

    const auto contentType = rec.headers.find("content-type");
    // Every request is parsed here, but a failure only sets multipartError for the route to look
    // at; it never answers the request by itself.
    if (contentType == rec.headers.end() || !startsWithNoCase(contentType->second, "multipart/form-data")) {
        multipartError = "expected a multipart/form-data body";
    } else if (auto boundary = multipartBoundary(contentType->second); !boundary) {
        multipartError = "multipart body without a boundary";
    } else {
        try {
            for (MultipartPart& part : parseMultipart(rec.body, *boundary)) {
                // Only one file part is kept. The first file-like part wins, unless a later part
                // named "audio" replaces a first one that was not "audio": parts "img" (with a
                // file name) then "audio" keep "audio", and "audio" then "img" keep "audio" too.
                const bool isFile = part.fileName.has_value() || part.name == "audio";
                if (isFile) {
                    if (!rec.file || (rec.file->name != "audio" && part.name == "audio"))
                        rec.file = FilePart{part.name, part.fileName.value_or(std::string()),
                                            part.contentType, std::move(part.content)};
                } else {
                    // A repeated field name keeps its last value.
                    rec.formFields[part.name] = std::move(part.content);
                }
            }
        } catch (const HttpError& e) {
            multipartError = e.message;
            // Anything gathered before the malformed part is thrown away, so a route sees the
            // whole form or none of it.
            rec.formFields.clear();
            rec.file.reset();
        }
    }
    return Incoming(std::move(shared), std::move(multipartError));
}

// The parse result is discarded and no route runs; only the record keeps the request.
void Router::recordRefused(HttpRequest& request) {
    m_record.add(capture(request).shared);
}

HttpResponse Router::dispatch(HttpRequest& request) {
    Incoming in = capture(request);
    in.clientGone = request.clientGone;
    // Recorded before any delay or hold, so a test can see a request whose answer is still held.
    m_record.add(in.shared);
    const std::string& path = in.rec.path;

    std::optional<ScriptedResponse> scripted;
    int missingStatus = 0;
    {
        std::unique_lock lock(m_mutex);
        const auto delay = m_delays.find(path);
        if (delay != m_delays.end()) {
            const auto until = std::chrono::steady_clock::now() + delay->second;
            // The predicate only checks m_interrupted, so releaseAnswers or a spurious wakeup does
            // not cut a delay short; the full delay runs unless interrupt() is called.
            m_wake.wait_until(lock, until, [this] { return m_interrupted; });
        }
        // The hold is checked after the delay, and the lock is released while waiting so the
        // setters can run.
        m_wake.wait(lock, [this, &path] { return m_interrupted || !m_held.contains(path); });
        // Checked after both waits, so an interrupt during either ends in 503.
        if (m_interrupted)
            return HttpResponse::text(503, "stand-in backend is stopping");
        // A missing status takes precedence, and the script queue for that path is then left
        // untouched; each scripted answer is used once, oldest first.
        if (const auto m = m_missing.find(path); m != m_missing.end())
            missingStatus = m->second;
        else if (auto s = m_scripts.find(path); s != m_scripts.end() && !s->second.empty()) {
            scripted = std::move(s->second.front());
            s->second.pop_front();
        }
    }

    if (missingStatus == 404)
        return HttpResponse::text(404, "not found: " + path);
    if (missingStatus == 405)
        return HttpResponse::text(405, "method not allowed: " + in.rec.method + " " + path);
    // A scripted answer skips the route table entirely, so it works for paths that have no route,
    // and it carries no extra headers.
    if (scripted)
        return HttpResponse{scripted->status, scripted->contentType, scripted->body, {}};

    const RouteTable::Match route = m_routes.find(in.rec.method, path);
    if (!route.pathKnown)
        return HttpResponse::text(404, "not found: " + path);
    if (!route.handler) {
        HttpResponse res = HttpResponse::text(405, "method not allowed: " + in.rec.method + " " + path);
        res.headers.emplace_back("Allow", route.allow);
        return res;
    }
    try {
        // An HttpError becomes a short text answer; any other exception, ClientGone included,
        // leaves dispatch.
        return (*route.handler)(in);
    } catch (const HttpError& e) {
        return HttpResponse::text(e.status, e.message);
    }
}

void Router::scriptNext(const std::string& path, ScriptedResponse response) {
    std::lock_guard lock(m_mutex);
    m_scripts[path].push_back(std::move(response));
}

void Router::setDelay(const std::string& path, std::chrono::milliseconds delay) {
    std::lock_guard lock(m_mutex);
    // Zero or a negative delay clears the path's delay.
    if (delay.count() <= 0)
        m_delays.erase(path);
    else
        m_delays[path] = delay;
}

void Router::holdAnswers(const std::string& path) {
    std::lock_guard lock(m_mutex);
    m_held.insert(path);
}

void Router::releaseAnswers(const std::string& path) {
    {
        std::lock_guard lock(m_mutex);
        m_held.erase(path);
    }
    // Notified after the lock is released. notify_all is needed because requests for any path wait
    // on the same condition variable, and each rechecks its own predicate.
    m_wake.notify_all();
}

void Router::setMissing(const std::string& path, int status) {
    // Checked before locking; 0 removes the path's missing status.
    if (status != 0 && status != 404 && status != 405)
        throw std::invalid_argument("setMissing takes 404, 405 or 0, not " + std::to_string(status));
    std::lock_guard lock(m_mutex);
    if (status == 0)
        m_missing.erase(path);
    else
        m_missing[path] = status;
}

void Router::clearScripts() {
    {
        std::lock_guard lock(m_mutex);
        m_scripts.clear();
        m_delays.clear();
        m_held.clear();
        m_missing.clear();
    }
    // Clearing m_held and waking the waiters lets every held request go on.
    m_wake.notify_all();
}

void Router::interrupt() {
    {
        std::lock_guard lock(m_mutex);
        m_interrupted = true;
    }
    m_wake.notify_all();
}

void Router::resume() {
    std::lock_guard lock(m_mutex);
    // Nothing is notified: clearing the flag only lets waiters keep waiting, so no wakeup is
    // needed.
    m_interrupted = false;
}

} // namespace standin
