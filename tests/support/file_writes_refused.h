#pragma once
// While one lives, every write of this process to a regular file fails as on a disk that
// takes nothing more: the soft limit of a file's size is 0, so the kernel refuses each
// write with EFBIG (and sends SIGXFSZ, which is ignored meanwhile). Unlike the permissions
// of a file or a folder, the limit binds root as well, and it needs no file system of its
// own. Pipes and sockets are no files: the bus and the output of a test under ctest go
// on. A failure printed meanwhile into a file is lost, so a test looks at its results
// once the writes are taken again.

#include <sys/resource.h>

#include <csignal>

namespace karvel::test {

class TFileWritesRefused {
public:
    TFileWritesRefused()
    {
        ok_ = ::getrlimit(RLIMIT_FSIZE, &before_) == 0;
        if (!ok_)
            return;
        signal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit none = before_;
        none.rlim_cur = 0;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &none) == 0;
    }
    ~TFileWritesRefused()
    {
        if (ok_)
            ::setrlimit(RLIMIT_FSIZE, &before_);
        if (signal_ != SIG_ERR)
            std::signal(SIGXFSZ, signal_);
    }
    TFileWritesRefused(const TFileWritesRefused&) = delete;
    TFileWritesRefused& operator=(const TFileWritesRefused&) = delete;

    // The limit was set: writes are refused.
    bool Ok() const { return ok_; }

private:
    rlimit before_ {};
    void (*signal_)(int) = SIG_ERR;
    bool ok_ = false;
};

} // namespace karvel::test
