/*
 * Appends lines to a log file in CP1251 with CRLF endings. Each WriteLine writes the whole line
 * and then calls fdatasync, so it returns true only after the data has been flushed to disk.
 */
#include "app/work_log.h"

#include "app/cp1251.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace karvel {

TWorkLog::~TWorkLog()
{
    Close();
}

bool TWorkLog::Open(const QString& path)
{
    // A second Open closes the file already open first, so its descriptor is not leaked.
    Close();
    const QByteArray name = QFile::encodeName(path);
    fd_ = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    return fd_ >= 0;
}

bool TWorkLog::WriteLine(const QString& line)
{
    if (fd_ < 0)
        return false;
    const QByteArray bytes = ToCp1251(line) + "\r\n";
    qsizetype done = 0;
    // write may write only part of the buffer, so the loop continues from done until every byte is
    // written.
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(fd_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        // A write interrupted by a signal is retried; any other error, or a zero-byte write, ends
        // with false.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return ::fdatasync(fd_) == 0;
}

void TWorkLog::Close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

} // namespace karvel
