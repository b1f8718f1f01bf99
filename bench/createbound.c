/* How fast the file system takes new files in one directory from several
 * processes: N files of SIZE bytes, each with one open, write and close, as
 * the floor writes its pages, split over JOBS processes in contiguous parts.
 *   createbound DIR N SIZE JOBS [link]   (DIR must not exist; it is left behind)
 * With "link" each file is made unnamed (O_TMPFILE), written and then named with linkat, as
 * leafpress's workers do: the directory's lock is then taken for the name alone.
 * Prints the wall time. Run with JOBS 1 and JOBS 8 on the same tmpfs: the ratio
 * bounds what parallel page writing into one directory can gain at best. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int link_names;

static int write_part(const char *dir, long first, long last, const char *page, size_t size) {
  char path[4096];
  for (long i = first; i < last; ++i) {
    snprintf(path, sizeof path, "%s/p-%07ld.html", dir, i);
    int fd = link_names ? open(dir, O_TMPFILE | O_WRONLY, 0644) : open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, page, size) != (ssize_t)size ||
        (link_names && linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) != 0) || close(fd) != 0) {
      perror(path);
      return 1;
    }
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 5 && !(argc == 6 && strcmp(argv[5], "link") == 0)) {
    fprintf(stderr, "usage: createbound DIR N SIZE JOBS [link]\n");
    return 2;
  }
  link_names = argc == 6;
  const char *dir = argv[1];
  long n = atol(argv[2]);
  size_t size = (size_t)atol(argv[3]);
  int jobs = atoi(argv[4]);
  if (n < 1 || jobs < 1 || mkdir(dir, 0755) != 0) {
    perror(dir);
    return 2;
  }
  char *page = malloc(size + 1);
  if (page == NULL) return 2;
  memset(page, 'x', size);
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  for (int j = 0; j < jobs; ++j) {
    pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) _exit(write_part(dir, n * j / jobs, n * (j + 1) / jobs, page, size));
  }
  int failed = 0, status;
  while (wait(&status) > 0) failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  clock_gettime(CLOCK_MONOTONIC, &t1);
  printf("%ld files of %zu bytes, %d processes%s: %.3f s\n", n, size, jobs, link_names ? ", linked" : "",
         (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9);
  free(page);
  return failed;
}
