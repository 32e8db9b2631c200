// quillvane-standin-backend: runs the stand-in backend on a loopback address until SIGINT or SIGTERM.

#include "StandinBackend.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <pthread.h>

namespace {

// Used when no --port is given, and printed in the usage text.
constexpr int kDefaultPort = 8787;
// Beside the app for hours, the stand-in keeps only a few requests for inspection.
constexpr std::size_t kDefaultRecordLimit = 16;

// Printed to standard output for --help, which then exits 0, and to standard error after an
// unknown argument, which then exits 2.
void printUsage(std::FILE* to) {
    std::fprintf(
        to,
        "Usage: quillvane-standin-backend [--host 127.0.0.1] [--port N] [--record-limit N] "
        "[--transcript TEXT] [--session-token TOKEN] [--refuse-sign-in REASON] [--timing]\n"
        "Answers the desktop client's backend endpoints on a loopback address (default port %d).\n"
        "--record-limit: how many of the last requests are kept in memory (default %zu).\n"
        "--transcript: every transcription answers this text instead of recognising the speech.\n"
        "--session-token: for tests that restart the stand-in: accepts this session token, issued by "
        "an earlier run, as an open session (repeatable).\n"
        "--refuse-sign-in: every sign-in is refused (403) with REASON; open sessions stay usable.\n"
        "--timing: a line on standard output for each answered request: \"answered METHOD PATH "
        "head_read_ns=N body_read_ns=N answered_ns=N\" (CLOCK_MONOTONIC), when its head and its body had "
        "been read and its answer written.\n",
        kDefaultPort, kDefaultRecordLimit);
}

// Accepts only 1 to 9 ASCII digits, with no sign or blanks, so std::stol can neither throw nor
// overflow: nine digits stay below 10^9. The value is stored even when it is above max. For
// example, "65536" with max 65535 sets value to 65536 and returns false. The caller then exits, so
// the stored value is never used.
bool parseNumber(const std::string& text, long max, long& value) {
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    value = std::stol(text);
    return value <= max;
}

} // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    long port = kDefaultPort;
    long recordLimit = static_cast<long>(kDefaultRecordLimit);
    std::string transcript;
    std::vector<std::string> sessionTokens;
    std::string signInRefusal;
    bool timing = false;

    // Each option takes its value either as "--name=value" or as the next argument.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        // Only arguments that start with "--" are split, and only at their first '=', so a value
        // may itself contain '='. "--timing=1" keeps a value, so it is not taken as --timing and
        // is reported as unknown below.
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        // "--help=anything" still prints the help, because the part after '=' has already been cut
        // off.
        if (arg == "--help" || arg == "-h") {
            printUsage(stdout);
            return 0;
        }
        if (arg == "--timing" && !hasValue) {
            timing = true;
            continue;
        }
        if (arg != "--host" && arg != "--port" && arg != "--record-limit" && arg != "--transcript" &&
            arg != "--session-token" && arg != "--refuse-sign-in") {
            std::fprintf(stderr, "quillvane-standin-backend: unknown argument \"%s\"\n", argv[i]);
            printUsage(stderr);
            return 2;
        }
        // The next argument is taken as the value even when it starts with "--". For example,
        // "--host --port" makes "--port" the host, which the loopback check then refuses.
        if (!hasValue) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "quillvane-standin-backend: %s needs a value\n", arg.c_str());
                return 2;
            }
            value = argv[++i];
        }
        if (arg == "--host") {
            host = value;
        } else if (arg == "--transcript") {
            transcript = value;
        } else if (arg == "--refuse-sign-in") {
            signInRefusal = value;
        } else if (arg == "--session-token") {
            // An empty transcript or refusal is accepted and has a meaning of its own: the
            // placeholder transcript, or sign-ins admitted. An empty token has no such meaning.
            if (value.empty()) {
                std::fprintf(stderr, "quillvane-standin-backend: --session-token needs a non-empty token\n");
                return 2;
            }
            sessionTokens.push_back(value);
        } else if (arg == "--port" && !parseNumber(value, 65535, port)) {
            std::fprintf(stderr, "quillvane-standin-backend: invalid port \"%s\"\n", value.c_str());
            return 2;
        } else if (arg == "--record-limit" && !parseNumber(value, 100000, recordLimit)) {
            std::fprintf(stderr, "quillvane-standin-backend: invalid record limit \"%s\"\n", value.c_str());
            return 2;
        }
    }

    // Block the stop signals before any server thread exists, so that only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // start() refuses such a host as well, but checking here reports it as a usage error with exit
    // status 2 instead of 1.
    if (!standin::StandinBackend::isLoopbackHost(host)) {
        std::fprintf(stderr,
                     "quillvane-standin-backend: refusing to listen on \"%s\": only loopback addresses "
                     "(127.x.x.x, localhost, ::1) are allowed\n",
                     host.c_str());
        return 2;
    }

    // Request bodies of up to 32 MiB come and go: keep every large buffer in its own mapping, so that
    // freeing it hands the memory back instead of leaving it in a thread's heap.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);

    // The session limit and the budget for recorded bodies keep the defaults declared in
    // StandinBackend::Options.
    standin::StandinBackend::Options options;
    options.recordLimit = static_cast<std::size_t>(recordLimit);
    // Each line is flushed at once, so a process reading standard output through a pipe sees every
    // answer as it happens.
    if (timing) {
        options.server.onAnswered = [](const standin::HttpRequest& request,
                                       std::chrono::steady_clock::time_point bodyRead,
                                       std::chrono::steady_clock::time_point answered) {
            // Converts a time point to its nanosecond count from the clock's epoch, so the three
            // printed values can be subtracted from one another.
            const auto ns = [](std::chrono::steady_clock::time_point at) {
                return static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
            };
            std::printf("answered %s %s head_read_ns=%lld body_read_ns=%lld answered_ns=%lld\n",
                        request.method.c_str(), request.path.c_str(), ns(request.headReadAt), ns(bodyRead),
                        ns(answered));
            std::fflush(stdout);
        };
    }
    standin::StandinBackend backend(options);
    // These are applied before start(), so the very first request already sees them. The empty
    // defaults are passed on too, and they select the placeholder transcript and admit sign-ins.
    backend.setTranscript(transcript);
    for (const std::string& token : sessionTokens)
        backend.adoptSession(token);
    backend.refuseSignIns(signInRefusal);
    // A failure to bind exits with 1, which tells it apart from the argument errors above.
    try {
        backend.start(host, static_cast<int>(port));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillvane-standin-backend: %s\n", e.what());
        return 1;
    }

    // Prints the bound port, so a caller that passed --port 0 learns which port was chosen.
    std::printf("Stand-in backend listening on %s\n", backend.baseUrl().c_str());
    std::fflush(stdout);

    int received = 0;
    // The main thread blocks here until SIGINT or SIGTERM arrives. The signal number stored in
    // received is not used.
    sigwait(&stopSignals, &received);
    // Connections close at once; a route still busy (recognising a long clip) is not waited for past a
    // second.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::_Exit(0);
    }).detach();
    // stop() closes the connections. Returning then destroys the backend normally.
    backend.stop();
    return 0;
}
