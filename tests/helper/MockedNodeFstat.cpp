// Preloaded beside umockdev for the helper's tests. umockdev answers stat by name
// for the nodes of its mocked /dev, but fstat on a descriptor opened there shows
// the plain file underneath. The helper checks what it opened with fstat, so this
// answers fstat for such a descriptor with what umockdev's stat says of the node's
// /dev name; every other descriptor gets the real fstat.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The /dev name of a descriptor opened in the mocked tree, into `name`.
int MockedNodeName(int fd, char* name, size_t size) {
    const char* root = getenv("UMOCKDEV_DIR");
    if (root == nullptr) {
        return 0;
    }
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length < 0) {
        return 0;
    }
    target[length] = '\0';
    const size_t rootLength = strlen(root);
    if (strncmp(target, root, rootLength) != 0 || strncmp(target + rootLength, "/dev/", 5) != 0) {
        return 0;
    }
    snprintf(name, size, "%s", target + rootLength);
    return 1;
}

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fstat(int fd, struct stat* status) {
    char name[PATH_MAX];
    if (MockedNodeName(fd, name, sizeof name)) {
        return stat(name, status);
    }
    return Next<int (*)(int, struct stat*)>("fstat")(fd, status);
}

extern "C" int fstat64(int fd, struct stat64* status) {
    char name[PATH_MAX];
    if (MockedNodeName(fd, name, sizeof name)) {
        return stat64(name, status);
    }
    return Next<int (*)(int, struct stat64*)>("fstat64")(fd, status);
}
