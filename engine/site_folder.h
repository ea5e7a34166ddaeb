// The site's folder, opened once by whoever chose it. Every file of the site
// (options.hpx, prefix.hpx, postfix.hpx, the page and the temporary files
// beside them) is opened relative to it, and "inside the site" means below
// it: the run never looks at the working directory, and a folder renamed or
// moved after it was opened is still the one that is read and written.
//
// POSIX systems hold a directory descriptor. Windows holds the folder's
// handle, opened without delete sharing so that the folder cannot be renamed
// or moved while it is open (as with a working directory), and resolves
// relative names against the path that handle has.
#pragma once

class SiteFolder {
  public:
    SiteFolder() = default;
    ~SiteFolder() { Close(); }
    SiteFolder(const SiteFolder&) = delete;
    SiteFolder& operator=(const SiteFolder&) = delete;

    // Opens the folder `path` (UTF-8; a relative one from the working
    // directory, as typed), closing any folder open before. Gives 0, or 1
    // with errno set.
    int Open(const char* path);
    void Close();
    bool IsOpen() const;

#ifdef _WIN32
    void* Handle() const {
        return handle_;
    }  // a HANDLE
#else
    int Fd() const {
        return fd_;
    }
#endif

  private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};
