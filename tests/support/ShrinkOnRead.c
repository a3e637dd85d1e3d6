/* Preloaded into a program by tests: cuts the file named by
 * VEXILO_TEST_SHRINK_PATH (its canonical path) down to VEXILO_TEST_SHRINK_TO
 * bytes at the program's first read of it, once the program has opened it
 * and taken its length: the moment at which a file shrinking under a reader
 * does the most harm. A reader that maps the file meets the cut just after
 * the map is made, one that reads with pread just before its first read. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static int cutDone;

/* The next definition of `name` after this library's, as a function pointer
 * (dlsym answers an object pointer, which ISO C does not convert). */
static void next(const char* name, void* function, size_t size) {
  void* found = dlsym(RTLD_NEXT, name);
  memcpy(function, &found, size);
}

static void cutIfTarget(int fd) {
  if (cutDone || fd < 0) {
    return;
  }
  const char* path = getenv("VEXILO_TEST_SHRINK_PATH");
  const char* size = getenv("VEXILO_TEST_SHRINK_TO");
  if (path == NULL || size == NULL) {
    return;
  }
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t length = readlink(link, target, sizeof target - 1);
  if (length < 0) {
    return;
  }
  target[length] = '\0';
  if (strcmp(target, path) != 0) {
    return;
  }
  cutDone = 1;
  if (truncate(path, strtoll(size, NULL, 10)) != 0) {
    perror("ShrinkOnRead: truncate");
    abort();
  }
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  ssize_t (*real)(int, void*, size_t, off_t);
  next("pread", &real, sizeof real);
  cutIfTarget(fd);
  return real(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
  ssize_t (*real)(int, void*, size_t, off64_t);
  next("pread64", &real, sizeof real);
  cutIfTarget(fd);
  return real(fd, buffer, count, offset);
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  void* (*real)(void*, size_t, int, int, int, off_t);
  next("mmap", &real, sizeof real);
  void* mapped = real(address, length, protection, flags, fd, offset);
  if (mapped != MAP_FAILED) {
    cutIfTarget(fd);
  }
  return mapped;
}

void* mmap64(void* address, size_t length, int protection, int flags, int fd, off64_t offset) {
  void* (*real)(void*, size_t, int, int, int, off64_t);
  next("mmap64", &real, sizeof real);
  void* mapped = real(address, length, protection, flags, fd, offset);
  if (mapped != MAP_FAILED) {
    cutIfTarget(fd);
  }
  return mapped;
}
