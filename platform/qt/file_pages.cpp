// Pages of files that a one-off piece of work mapped into the program. A menu or a box runs
// some 4 MiB of the toolkit's widget, text and image code, HarfBuzz and FreeType, and the font
// list reads fontconfig's cache files; all of it would stay counted in the program's resident
// memory for the rest of a day spent waiting. None of these pages was ever written: taken out
// of the program's page tables they stay in the system's page cache, shared with every other
// program that reads those files, and the next call that needs them maps them again from
// there. Faulted back one by one they would cost the next menu a few milliseconds, so the
// pages of code that were in use are mapped again in one go as the next menu or box opens.
#include "qt/host.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace rt {

namespace {

// Since Linux 5.14: maps the pages of a range that the page cache holds, without faults.
constexpr int PopulateRead = 22;

// The runs of code pages given back that were in use, to be mapped again.
std::vector<std::pair<unsigned long, unsigned long>> givenBack;

// The runs of pages of the range mapped in the program's page tables.
void AddMappedRuns(int pagemap, unsigned long start, unsigned long end,
                   std::vector<std::pair<unsigned long, unsigned long>>& runs)
{
    const unsigned long page = static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
    std::vector<uint64_t> entries((end - start) / page);
    const ssize_t wanted = static_cast<ssize_t>(entries.size() * sizeof(uint64_t));
    if (pread(pagemap, entries.data(), wanted, static_cast<off_t>(start / page * sizeof(uint64_t))) != wanted)
        return;
    constexpr uint64_t Present = uint64_t(1) << 63;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!(entries[i] & Present))
            continue;
        const unsigned long at = start + i * page;
        if (!runs.empty() && runs.back().first + runs.back().second == at)
            runs.back().second += page;
        else
            runs.emplace_back(at, page);
    }
}

std::string_view FileName(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Takes out of the program's page tables every mapping of a file that the test picks by its
// permissions and path, and whose every page is still the file's own: a page written once (by
// a loader relocating code, a debugger's breakpoint) lives nowhere else.
void GiveBack(const std::function<bool(std::string_view permissions, std::string_view path)>& picks,
              bool keepRuns)
{
    std::FILE* maps = std::fopen("/proc/self/smaps", "re");
    if (!maps)
        return;
    struct Mapping {
        unsigned long start = 0, end = 0;
        bool picked = false;
        bool clean = true;
    };
    std::vector<std::pair<unsigned long, unsigned long>> ranges;
    Mapping mapping;
    const auto close = [&] {
        if (mapping.picked && mapping.clean)
            ranges.emplace_back(mapping.start, mapping.end);
        mapping = {};
    };
    char line[4096];
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long start = 0, end = 0;
        char permissions[8] = {};
        int pathAt = 0;
        if (std::sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &start, &end, permissions, &pathAt) >= 3 &&
            pathAt > 0) {
            close();
            std::string_view path(line + pathAt);
            while (!path.empty() && (path.back() == '\n' || path.back() == ' '))
                path.remove_suffix(1);
            mapping.start = start;
            mapping.end = end;
            mapping.picked = !path.empty() && path.front() == '/' && picks(permissions, path);
            continue;
        }
        unsigned long kib = 0;
        if ((std::sscanf(line, "Private_Dirty: %lu kB", &kib) == 1 ||
             std::sscanf(line, "Anonymous: %lu kB", &kib) == 1 ||
             std::sscanf(line, "Swap: %lu kB", &kib) == 1) &&
            kib > 0)
            mapping.clean = false;
    }
    close();
    std::fclose(maps);
    const int pagemap = keepRuns ? open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC) : -1;
    for (const auto& [start, end] : ranges) {
        if (pagemap >= 0)
            AddMappedRuns(pagemap, start, end, givenBack);
        madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
    }
    if (pagemap >= 0)
        ::close(pagemap);
}

} // namespace

void GiveBackCodePages(std::initializer_list<std::string_view> libraries)
{
    GiveBack([&](std::string_view permissions, std::string_view path) {
        if (permissions != "r-xp")
            return false;
        for (std::string_view library : libraries) {
            if (library.back() == '/' ? path.find(library) != std::string_view::npos
                                      : FileName(path).substr(0, library.size()) == library)
                return true;
        }
        return false;
    }, true);
}

void TakeBackCodePages()
{
    // A kernel without it maps them as they run.
    for (const auto& [start, length] : givenBack)
        madvise(reinterpret_cast<void*>(start), length, PopulateRead);
    givenBack.clear();
}

void GiveBackFontCachePages()
{
    // fontconfig maps each folder's cache file read-only, named "<hash>-<arch>.cache-<n>".
    GiveBack([](std::string_view permissions, std::string_view path) {
        return permissions.substr(0, 2) == "r-" && FileName(path).find(".cache-") != std::string_view::npos;
    }, false);
}

} // namespace rt
