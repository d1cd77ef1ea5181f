/* Preloaded into the program by a test: every thread it asks for is refused
   as a system out of threads refuses one (EAGAIN), and each refusal adds a
   line to the file VX_REFUSED_THREADS names, so that the test can tell that
   every thread refused was said. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg) {
    (void)thread, (void)attr, (void)start, (void)arg;
    const char *log = getenv("VX_REFUSED_THREADS");
    if (log) {
        const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ssize_t written = write(fd, "refused\n", 8);
            (void)written;
            close(fd);
        }
    }
    return EAGAIN;
}
