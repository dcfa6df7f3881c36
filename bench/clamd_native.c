/* A native client of the scanning daemon, the baseline that Torscan32 under
 * Wine is measured against (bodyscan_bench starts it): one session
 * (IDSESSION) with Nagle's algorithm off; COUNT times, each OBJECT file sent
 * as one INSTREAM of one chunk and its reply read whole (the engine sends an
 * RTF body's bytes and then its text, so the benchmark gives both). Writes
 * the microseconds the scans took to OUT; the benchmark waits for that file.
 *   clamd_native PORT COUNT OUT OBJECT... */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

struct request {
    char* bytes;
    size_t size;
};

static int load(const char* path, struct request* r)
{
    FILE* f = fopen(path, "rb");
    if (!f) return 0;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    r->bytes = malloc((size_t)size + 18);
    memcpy(r->bytes, "zINSTREAM", 10);
    r->bytes[10] = (char)(size >> 24), r->bytes[11] = (char)(size >> 16);
    r->bytes[12] = (char)(size >> 8), r->bytes[13] = (char)size;
    size_t got = fread(r->bytes + 14, 1, (size_t)size, f);
    fclose(f);
    memset(r->bytes + 14 + size, 0, 4);
    r->size = (size_t)size + 18;
    return got == (size_t)size;
}

static int all(int s, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t k = send(s, p, n, 0);
        if (k <= 0) return 0;
        p += k;
        n -= (size_t)k;
    }
    return 1;
}

int main(int argc, char** argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: clamd_native PORT COUNT OUT OBJECT...\n");
        return 2;
    }
    long count = atol(argv[2]);
    int objects = argc - 4;
    struct request* reqs = calloc((size_t)objects, sizeof *reqs);
    for (int i = 0; i < objects; ++i)
        if (!load(argv[4 + i], &reqs[i])) {
            fprintf(stderr, "clamd_native: cannot read %s\n", argv[4 + i]);
            return 2;
        }
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {0};
    a.sin_family = AF_INET;
    a.sin_port = htons((unsigned short)atoi(argv[1]));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int on = 1;
    if (s < 0 || connect(s, (struct sockaddr*)&a, sizeof a) != 0) return 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (!all(s, "zIDSESSION", 11)) return 1;
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (long i = 0; i < count; ++i)
        for (int j = 0; j < objects; ++j) {
            if (!all(s, reqs[j].bytes, reqs[j].size)) return 1;
            char reply[512];
            size_t got = 0;
            for (;;) {
                ssize_t k = recv(s, reply + got, sizeof reply - 1 - got, 0);
                if (k <= 0) return 1;
                got += (size_t)k;
                if (memchr(reply, 0, got)) break;
                if (got >= sizeof reply - 1) return 1;
            }
            if (!strstr(reply, "stream: OK")) {
                fprintf(stderr, "clamd_native: %s\n", reply);
                return 1;
            }
        }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    all(s, "zEND", 5);
    close(s);
    /* Written aside and renamed, so the benchmark never reads half of it. */
    char tmp[4096];
    snprintf(tmp, sizeof tmp, "%s.tmp", argv[3]);
    FILE* f = fopen(tmp, "w");
    if (!f) return 1;
    fprintf(f, "%lld\n", (long long)(t1.tv_sec - t0.tv_sec) * 1000000 + (t1.tv_nsec - t0.tv_nsec) / 1000);
    fclose(f);
    return rename(tmp, argv[3]) == 0 ? 0 : 1;
}
