// Where an open file lies, for the POSIX file layer: its path as the kernel
// knows it, links resolved, and whether that is inside the site folder. Used on descriptors the
// layer then reads or writes through, so that a name swapped after the check changes nothing.
#pragma once

#include <cstddef>

#include "engine/site_folder.h"

// The resolved absolute path of the open file or directory `fd` into `out`
// (`size` bytes). Gives 0, or 1 with errno set.
int DescriptorPath(int fd, char* out, std::size_t size);

// Sets `*inside` to whether the open `fd` lies in the folder of `site` or
// below, where that folder is now, and leaves its resolved path in `path`
// (`size` bytes). Gives 0, or 1 with errno set when that cannot be told.
int DescriptorInsideSite(const SiteFolder& site, int fd, char* path, std::size_t size,
                         bool* inside);
