// The floor for a host whose open and close go to the operating system
// each time: reads a file in 2 KB pieces, opening it for every piece and
// closing it again, as the filter's record window loads the data file.
//
//   reopen_reads FILE [BYTES_PER_READ]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: reopen_reads FILE [BYTES_PER_READ]\n");
        return 2;
    }
    const size_t piece = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2048;
    static char buf[1 << 16];
    if (piece == 0 || piece > sizeof buf) {
        std::fprintf(stderr, "reopen_reads: piece size out of range\n");
        return 2;
    }
    off_t pos = 0;
    unsigned long long sum = 0;
    for (;;) {
        const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::perror(argv[1]);
            return 1;
        }
        if (lseek(fd, pos, SEEK_SET) != pos) {
            std::perror("lseek");
            return 1;
        }
        const ssize_t n = read(fd, buf, piece);
        close(fd);
        if (n < 0) {
            std::perror("read");
            return 1;
        }
        if (n == 0) {
            break;
        }
        sum += static_cast<unsigned char>(buf[0]);
        pos += n;
    }
    // Printed so that no read can be left out.
    std::printf("%lld bytes, checksum %llu\n", static_cast<long long>(pos), sum);
    return 0;
}
