// A child for the inheritance tests:  fd_list_child <file>
// Writes the descriptors it was started with to <file>, one a line as
// "<fd> <target>" (what /proc/self/fd/<fd> points at: "socket:[N]", "pipe:[N]",
// a path), then a line to its standard output: exit code 0 only when both went out.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    std::string listing;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return 3;
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        char target[512];
        const ssize_t n = readlink(link.c_str(), target, sizeof target);
        listing += entry->d_name;
        listing += ' ';
        if (n > 0) listing.append(target, size_t(n));
        listing += '\n';
    }
    closedir(dir);
    std::FILE* out = std::fopen(argv[1], "we");
    if (!out) return 4;
    const bool written = std::fputs(listing.c_str(), out) >= 0;
    if (std::fclose(out) != 0 || !written) return 4;
    if (std::puts("listed") < 0 || std::fflush(stdout) != 0) return 5;
    return 0;
}
