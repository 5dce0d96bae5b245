/* The few POSIX calls the C tests' own folders need, from the Windows C
 * library's names; nothing elsewhere. */
#pragma once
#ifdef _WIN32
#include <direct.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <windows.h>
#define mkdir(path, mode) _mkdir(path)
static inline char *mkdtemp(char *name) {
    return _mktemp(name) != NULL && _mkdir(name) == 0 ? name : NULL;
}
static inline void remove_tree(const char *path) {
    DIR *d = opendir(path);
    struct dirent *e;
    char child[1024];
    struct stat st;
    while (d != NULL && (e = readdir(d)) != NULL) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        snprintf(child, sizeof child, "%s/%s", path, e->d_name);
        if (stat(child, &st) == 0 && S_ISDIR(st.st_mode)) {
            remove_tree(child);
        } else {
            remove(child);
        }
    }
    if (d != NULL) closedir(d);
    _rmdir(path);
}
#endif
