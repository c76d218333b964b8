/*
 * Explains in the user's words why a path cannot be listed as a folder, or returns an empty string
 * when stat, which follows symbolic links, finds a directory.
 */
#include "os/linux/FolderCheck.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "os/linux/FileKinds.h"

namespace kxt::os::linux_impl {

std::string NotAFolder(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        const int error = errno;
        if (error == ENOENT) {
            return "no such folder: " + path;
        }
        return path + ": " + std::strerror(error);
    }
    if (S_ISDIR(status.st_mode)) {
        return {};
    }
    // KindOf has no case for a regular file, so that one is named here.
    const std::string kind = S_ISREG(status.st_mode) ? "a file" : KindOf(status.st_mode);
    return path + " is " + kind + ", not a folder";
}

}  // namespace kxt::os::linux_impl
