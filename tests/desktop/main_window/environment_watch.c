/* Preloaded into the program by the desktop tests: appends a line to the file
 * named by QUORLAN_ENVIRONMENT_WATCH when the environment changes while the
 * process runs more than one thread, where a getenv on another thread could
 * read it torn. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char log_path[4096];

__attribute__((constructor)) static void read_log_path(void) {
    const char* path = getenv("QUORLAN_ENVIRONMENT_WATCH");
    if (path != NULL) strncpy(log_path, path, sizeof log_path - 1);
}

static int thread_count(void) {
    char status[4096];
    const int fd = open("/proc/self/status", O_RDONLY);
    if (fd < 0) return -1;
    const ssize_t length = read(fd, status, sizeof status - 1);
    close(fd);
    if (length <= 0) return -1;
    status[length] = '\0';
    const char* field = strstr(status, "Threads:");
    return field != NULL ? atoi(field + strlen("Threads:")) : -1;
}

static void note(const char* call, const char* name) {
    if (log_path[0] == '\0') return;
    const int threads = thread_count();
    if (threads == 1) return;
    char line[512];
    const int length = snprintf(line, sizeof line, "%s %s with %d threads\n", call, name, threads);
    const int fd = open(log_path, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0) return;
    const ssize_t written = write(fd, line, (size_t)length);
    (void)written;
    close(fd);
}

int setenv(const char* name, const char* value, int overwrite) {
    int (*next)(const char*, const char*, int);
    *(void**)&next = dlsym(RTLD_NEXT, "setenv");
    note("setenv", name);
    return next(name, value, overwrite);
}

/* Unsetting a variable that is not there changes nothing. */
int unsetenv(const char* name) {
    int (*next)(const char*);
    *(void**)&next = dlsym(RTLD_NEXT, "unsetenv");
    if (getenv(name) != NULL) note("unsetenv", name);
    return next(name);
}

int putenv(char* assignment) {
    int (*next)(char*);
    *(void**)&next = dlsym(RTLD_NEXT, "putenv");
    note("putenv", assignment);
    return next(assignment);
}
