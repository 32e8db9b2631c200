// What a terminal target of bench_real_dictation runs: copies what it reads from the terminal to DATA and,
// for each read, writes a line "<CLOCK_MONOTONIC ns> <bytes>" to TIMES, so that the benchmark knows when
// the text reached the target's own program, not when the app said it had sent it.
// Usage: arrival_probe DATA TIMES (the terminal in raw mode without echo, as `stty raw -echo` leaves it).

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: arrival_probe DATA TIMES\n");
        return 2;
    }
    const int data = ::open(argv[1], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    const int times = ::open(argv[2], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (data < 0 || times < 0) {
        std::perror("arrival_probe");
        return 1;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return 0;
        }
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        char line[64];
        const int length =
            std::snprintf(line, sizeof line, "%lld %zd\n",
                          static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, got);
        // Times first: the benchmark waits for the data, then reads when it came.
        if (::write(times, line, size_t(length)) != length || ::write(data, buffer, size_t(got)) != got) {
            return 1;
        }
    }
}
