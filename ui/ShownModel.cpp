/*
 * Fills a stamp from one stat call; an empty path or failed call returns the default, Exists
 * false.
 */
#include "ui/ShownModel.h"

#include <QFile>

#include <sys/stat.h>

TFileStamp TFileStamp::Of(const QString& path) {
    struct stat st {};
    TFileStamp stamp;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return stamp;
    stamp.Exists = true;
    stamp.Bytes = st.st_size;
    // Whole nanoseconds in 64 bits: 2 s and 5 ns give 2000000005.
    stamp.Modified = qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    stamp.Inode = st.st_ino;
    return stamp;
}
