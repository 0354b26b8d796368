// SPDX-License-Identifier: GPL-3.0-or-later
#include "module/filecommit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The mode the replaced file had, or what an ordinary open would give a new one.
mode_t modeFor(const QString& target, bool exists)
{
    struct stat existing;
    if (exists && ::stat(QFile::encodeName(target).constData(), &existing) == 0)
        return existing.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool copyInto(QFile& from, QFile& to, QString* error)
{
    while (!from.atEnd()) {
        const QByteArray chunk = from.read(64 * 1024);
        if (chunk.isEmpty() && from.error() != QFile::NoError) {
            *error = from.errorString();
            return false;
        }
        if (to.write(chunk) != chunk.size()) {
            *error = to.errorString();
            return false;
        }
    }
    if (!to.flush()) {
        *error = to.errorString();
        return false;
    }
    return true;
}

} // namespace

bool FileCommit::write(const QString& path, bool keepExisting, const Fill& fill, QString* error)
{
    const QFileInfo given(path);
    // A link stays a link: what is replaced (or made, for a link to nothing yet) is the file it
    // names.
    QString target = path;
    if (given.isSymLink())
        target = given.exists() ? given.canonicalFilePath() : given.symLinkTarget();
    const QFileInfo info(target);
    const bool special = info.exists() && !info.isFile();
    if (info.exists() && info.isDir()) {
        *error = QStringLiteral("it is a folder");
        return false;
    }
    // Replaced by a rename, a file the user may not write would change all the same: the rule
    // is that of writing it in place.
    if (info.isFile() &&
        ::faccessat(AT_FDCWD, QFile::encodeName(target).constData(), W_OK, AT_EACCESS) != 0) {
        *error = systemError();
        return false;
    }

    // Devices and fifos cannot be renamed over: make the content elsewhere, then write it in.
    QTemporaryFile temporary(special ? QDir::tempPath() + QStringLiteral("/vure.XXXXXX")
                                     : info.absolutePath() + QLatin1Char('/') + QLatin1Char('.') +
                                           info.fileName() + QStringLiteral(".XXXXXX"));
    if (!temporary.open()) {
        *error = temporary.errorString();
        return false;
    }
    if (keepExisting && info.isFile()) {
        QFile existing(target);
        if (!existing.open(QIODevice::ReadOnly)) {
            *error = existing.errorString();
            return false;
        }
        if (!copyInto(existing, temporary, error))
            return false;
    }
    temporary.close();
    if (!fill(temporary.fileName(), error))
        return false;

    if (special) {
        QFile source(temporary.fileName());
        if (!source.open(QIODevice::ReadOnly)) {
            *error = source.errorString();
            return false;
        }
        // Without O_NONBLOCK the open of a FIFO waits for a reader, past any signal.
        const int fd =
            ::open(QFile::encodeName(target).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            *error =
                errno == ENXIO ? QStringLiteral("it is a FIFO that nobody reads") : systemError();
            return false;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        QFile device;
        if (!device.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
            *error = device.errorString();
            ::close(fd);
            return false;
        }
        if (!copyInto(source, device, error))
            return false;
        device.close();
        if (device.error() != QFile::NoError) {
            *error = device.errorString();
            return false;
        }
        return true;
    }

    // Flushed to the disk before the rename, so that the new name never shows a torn file.
    {
        QFile written(temporary.fileName());
        if (!written.open(QIODevice::ReadWrite)) {
            *error = written.errorString();
            return false;
        }
        if (::fsync(written.handle()) != 0) {
            *error = systemError();
            return false;
        }
    }
    if (::chmod(QFile::encodeName(temporary.fileName()).constData(),
                modeFor(target, info.isFile())) != 0) {
        *error = systemError();
        return false;
    }
    if (std::rename(QFile::encodeName(temporary.fileName()).constData(),
                    QFile::encodeName(target).constData()) != 0) {
        *error = systemError();
        return false;
    }
    temporary.setAutoRemove(false);
    return true;
}
