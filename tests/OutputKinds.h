#pragma once
// Things that may stand where a program is told to write its output, for the
// tests that the companion programs write only where a file may go.

#include <QDir>
#include <QFile>
#include <QString>
#include <QTest>

#include <memory>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

// The kinds, as rows of a test's table: the kind, and the reason a program
// gives for refusing it (empty: it writes there).
inline void AddOutputKindRows() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a regular file") << "file"
                                    << "";
    QTest::newRow("a link to a file: written through") << "link"
                                                       << "";
    QTest::newRow("a link to no file") << "dangling"
                                       << "it is a symbolic link to no file";
    QTest::newRow("a folder") << "folder"
                              << "it is a folder, not a file";
    QTest::newRow("a FIFO") << "fifo"
                            << "it is a FIFO, not a regular file";
    QTest::newRow("a socket") << "socket"
                              << "it is a socket, not a regular file";
    QTest::newRow("a device") << "device"
                              << "it is a device, not a regular file";
}

// Makes a thing of `kind` at `path` (a link's file is `path` + ".target");
// false where this system will not make one (a device node without the
// privilege). The socket stays bound while the returned holder lives.
inline bool MakeOutputKind(const QString& kind, const QString& path, std::shared_ptr<int>& holder) {
    const QByteArray name = QFile::encodeName(path);
    if (kind == "file" || kind == "link") {
        QFile file(kind == "link" ? path + ".target" : path);
        if (!file.open(QIODevice::WriteOnly) || file.write("earlier") != 7)
            return false;
        return kind == "file" ||
               ::symlink(QFile::encodeName(QFileInfo(path).fileName() + ".target").constData(),
                         name.constData()) == 0;
    }
    if (kind == "dangling")
        return ::symlink("nowhere", name.constData()) == 0;
    if (kind == "folder")
        return QDir().mkdir(path);
    if (kind == "fifo")
        return ::mkfifo(name.constData(), 0600) == 0;
    if (kind == "device") // the numbers of /dev/null, made in the test's own folder
        return ::mknod(name.constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    if (kind == "socket") {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (fd < 0 || std::size_t(name.size()) >= sizeof address.sun_path)
            return false;
        std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
        holder.reset(new int(fd), [](int* p) {
            ::close(*p);
            delete p;
        });
        return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    return false;
}

// The file type of what is at `path`, links not followed (S_IFREG, ...); 0 for nothing.
inline mode_t KindAt(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}
