/*
 * Writes three input files into a temporary directory, then points the process's current directory
 * and HOME at it until destruction. Both settings are process-wide, so overlapping sites must be
 * destroyed in reverse order of creation. NewEntry reads news.html back and cuts off the prefix
 * and postfix kept from construction.
 */
#include "site.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <cstdlib>

Site::Site(const QByteArray& options, const QByteArray& prefix, const QByteArray& postfix)
    : previousDir_(QDir::currentPath()),
      previousHome_(qgetenv("HOME")),
      postfix_(postfix),
      prefix_(prefix) {
    Write(QStringLiteral("options.hpx"), options);
    Write(QStringLiteral("prefix.hpx"), prefix);
    Write(QStringLiteral("postfix.hpx"), postfix);
    QDir::setCurrent(dir_.path());
    qputenv("HOME", dir_.path().toLocal8Bit());
}

// Leaves the directory first: dir_ is destroyed after this body and deletes the tree.
Site::~Site() {
    QDir::setCurrent(previousDir_);
    qputenv("HOME", previousHome_);
}

QByteArray Site::Read(const QString& name) const {
    QFile file(dir_.filePath(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray bytes = file.readAll();
    // Keeps an empty file distinct from one that cannot be opened, which gives null.
    if (bytes.isNull()) bytes = QByteArray("");
    return bytes;
}

void Site::Write(const QString& name, const QByteArray& bytes) const {
    QFile file(dir_.filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        qFatal("cannot write %s", qPrintable(file.fileName()));
    }
}

void Site::Remove(const QString& name) const {
    QFile::remove(dir_.filePath(name));
}

QStringList Site::Contents() const {
    QStringList names;
    QDirIterator it(dir_.path(),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(dir_.path());
    while (it.hasNext()) names.append(base.relativeFilePath(it.next()));
    names.sort();
    return names;
}

QByteArray Site::NewEntry() const {
    const QByteArray page = Read(QStringLiteral("news.html"));
    // The size test stops both ends from sharing bytes: with prefix "ab" and postfix "bc", the
    // page "abc" matches both, but 3 < 4 rejects it.
    if (!page.startsWith(prefix_) || !page.endsWith(postfix_) ||
        page.size() < prefix_.size() + postfix_.size()) {
        return {};
    }
    return page.mid(prefix_.size(), page.size() - prefix_.size() - postfix_.size());
}
